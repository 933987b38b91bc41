// A view for tests: remembers the status line, the key log, start-up errors and the link's
// state lines.
#pragma once

#include <string>
#include <vector>

namespace TestView {
void Reset();
const std::string& Status();
const std::wstring& KeyLog();
std::string KeyLogText(); // the key log narrowed to ASCII
// Every start-up error since the last Reset: "WHAT | WHERE | ADVICE".
const std::vector<std::string>& StartupErrors();
// Every text ShowLinkState was given since the last Reset, in order.
const std::vector<std::string>& LinkStates();
} // namespace TestView
