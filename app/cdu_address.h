// The CDU page's address as a phone opens it, shown by both programs as text and as a QR code.
#pragma once

#include <string>
#include <string_view>

// "http://ADDRESS:PORT/cdu": the CDU page at one address of this computer (dotted IPv4
// text) and the port the server listens on.
std::string CduPageUrl(std::string_view strAddress, int nPort);
