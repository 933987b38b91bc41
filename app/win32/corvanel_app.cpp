#include "app/win32/corvanel_app.h"

#include <commctrl.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/simulator_address.h"
#include "app/win32/corvanel_dlg.h"
#include "platform/socket.h"

CCorvanelApp theApp;

namespace {

// The arguments after the program's name.
std::vector<std::string> Arguments() {
    int nArgs = 0;
    std::unique_ptr<LPWSTR, decltype(&LocalFree)> ppArgs(
        CommandLineToArgvW(GetCommandLineW(), &nArgs), &LocalFree);
    std::vector<std::string> vec;
    for (int i = 1; ppArgs != nullptr && i < nArgs; ++i)
        vec.push_back(Narrow(ppArgs.get()[i]));
    return vec;
}

// The simulator the options name, its host looked up, into *pEndpoint. False, with the reason
// in *pstrError, when it cannot be found.
bool ResolveSimulator(const Options& options, ProtocolEndpoint* pEndpoint, std::string* pstrError) {
    // Looked up once, now, as the Linux program does; WinSock for as long as that takes.
    WSADATA wsaData;
    if (WSAStartup(kWinSockVersion, &wsaData) != 0) {
        *pstrError = "WSAStartup failed!";
        return false;
    }
    std::uint32_t nAddress = 0;
    bool bFound = ResolveSimulatorHost(options.simulator, &nAddress, pstrError);
    WSACleanup();
    if (!bFound)
        return false;
    *pEndpoint = TcpEndpoint(nAddress, options.simulator.nPort);
    return true;
}

} // namespace

CCorvanelApp::CCorvanelApp() {
    m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART;
}

BOOL CCorvanelApp::InitInstance() {
    INITCOMMONCONTROLSEX icc{};
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&icc);

    // A command line that cannot be used ends the program: going on with the simulator on
    // this PC, or listening elsewhere than asked, would look as if the options worked.
    ParsedOptions parsed = ParseOptions(Arguments(), OptionsFor::Windows);
    std::string strError = parsed.strError;
    CCorvanelDlg dlg;
    dlg.m_strAddress = parsed.options.strAddress;
    dlg.m_nPort = parsed.options.nPort;
    dlg.m_bRemoteSimulator = parsed.options.HasSimulator();
    if (parsed.outcome == OptionsOutcome::Run && dlg.m_bRemoteSimulator &&
        !ResolveSimulator(parsed.options, &dlg.m_remoteSimulator, &strError))
        parsed.outcome = OptionsOutcome::Bad;
    if (parsed.outcome == OptionsOutcome::Exit) {
        AfxMessageBox(Widen(UsageText(OptionsFor::Windows)).c_str(), MB_OK | MB_ICONINFORMATION);
        return FALSE;
    }
    if (parsed.outcome == OptionsOutcome::Bad) {
        AfxMessageBox(
            Widen(strError + ".\n\n" + UsageText(OptionsFor::Windows) + "\nCorvanel closes now.")
                .c_str(),
            MB_OK | MB_ICONERROR);
        return FALSE;
    }

    CWinApp::InitInstance();

    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}
