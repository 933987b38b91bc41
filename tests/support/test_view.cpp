#include "tests/support/test_view.h"

#include "app/key_log.h"
#include "server/keypad_view.h"
#include "sim/link_report.h"

namespace {
std::string g_strStatus;
std::wstring g_strKeyLog;
std::vector<std::string> g_vecErrors;
std::vector<std::string> g_vecLinkStates;
} // namespace

void TestView::Reset() {
    g_strStatus.clear();
    g_strKeyLog.clear();
    g_vecErrors.clear();
    g_vecLinkStates.clear();
}
const std::string& TestView::Status() {
    return g_strStatus;
}
const std::wstring& TestView::KeyLog() {
    return g_strKeyLog;
}
std::string TestView::KeyLogText() {
    return std::string(g_strKeyLog.begin(), g_strKeyLog.end());
}
const std::vector<std::string>& TestView::StartupErrors() {
    return g_vecErrors;
}

const std::vector<std::string>& TestView::LinkStates() {
    return g_vecLinkStates;
}

void SetStatusText(const char* szText) {
    g_strStatus = szText;
}

void AppendKeyLog(const char* szName) {
    KeyLogAppend(g_strKeyLog, WidenBytes(szName));
}

void ShowStartupError(const StartupError& error) {
    g_vecErrors.push_back(std::string(error.szWhat) + " | " + error.strWhere + " | " +
                          error.strAdvice);
}

void ShowLinkState(const char* szText) {
    g_vecLinkStates.push_back(szText);
}
