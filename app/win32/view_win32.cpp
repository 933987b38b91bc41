// The keypad server's view in the Windows program: the main dialog's status line and key
// log, and the application message box for start-up failures.
#include <windows.h>

#include <string>
#include <string_view>

#include "app/key_log.h"
#include "app/win32/corvanel_dlg.h"
#include "platform/socket.h"
#include "server/keypad_view.h"
#include "sim/link_report.h"

void SetStatusText(const char* szText) {
    if (g_pMainDlg == nullptr)
        return;
    g_pMainDlg->m_strStatus = Widen(szText);
    g_pMainDlg->UpdateData(FALSE);
}

void AppendKeyLog(const char* szName) {
    if (g_pMainDlg == nullptr)
        return;
    KeyLogAppend(g_pMainDlg->m_strKeyLog, Widen(szName));
    g_pMainDlg->UpdateData(FALSE);
}

// The dialog shows no link state: the QR code window reads it by itself (qr_dlg.h), and the
// page shows it.
void ShowLinkState(const char*) {}

// The failure's fixed text stands first, as users have always seen it; below it where the
// program tried to listen, the system's reason and what to do.
void ShowStartupError(const StartupError& error) {
    std::string strText = std::string(error.szWhat) + "\n\nCorvanel cannot listen on " +
                          error.strWhere + ": " + SocketErrorText(error.nError) + ".";
    if (!error.strAdvice.empty())
        strText += "\n\n" + error.strAdvice;
    AfxMessageBox(Widen(strText).c_str());
}
