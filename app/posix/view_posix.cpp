#include "app/posix/view_posix.h"

#include <cstdio>
#include <cstring>

#include "app/key_log.h"
#include "app/posix/console_out.h"
#include "platform/socket.h"
#include "server/keypad_view.h"
#include "sim/link_report.h"

namespace {
bool g_bQuiet = false;
bool g_bShownAddress = false;
std::wstring g_strKeyLog;
std::wstring g_strKeyName; // the name being added, in a buffer reused for every key
} // namespace

void ViewSetQuiet(bool bQuiet) {
    g_bQuiet = bQuiet;
}

void SetStatusText(const char* szText) {
    if (g_bQuiet && g_bShownAddress)
        return;
    g_bShownAddress = true;
    ConsolePrintLine(szText);
}

void AppendKeyLog(const char* szName) {
    WidenBytesInto(g_strKeyName, szName);
    KeyLogAppend(g_strKeyLog, g_strKeyName);
    if (g_bQuiet)
        return;
    std::string strShown = "Key log: ";
    for (wchar_t ch : g_strKeyLog)
        strShown.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
    ConsolePrintLine(strShown.c_str());
}

void ShowLinkState(const char* szText) {
    if (g_bQuiet)
        return;
    std::string strLine = "Link: ";
    strLine += szText;
    ConsolePrintLine(strLine.c_str());
}

void ShowStartupError(const StartupError& error) {
    std::fprintf(stderr, "%s: %s: cannot listen on %s.%s%s\n", error.szWhat,
                 SocketErrorText(error.nError).c_str(), error.strWhere.c_str(),
                 error.strAdvice.empty() ? "" : " ", error.strAdvice.c_str());
    std::fflush(stderr);
}
