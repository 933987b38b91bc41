// A view for tests: remembers the status line, the key log and start-up errors.
#pragma once

#include <string>
#include <vector>

namespace TestView {
void Reset();
const std::string& Status();
const std::wstring& KeyLog();
std::string KeyLogText(); // the key log narrowed to ASCII
const std::vector<std::string>& StartupErrors();
} // namespace TestView
