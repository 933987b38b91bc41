#include "app/win32/corvanel_app.h"

#include <commctrl.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "app/simulator_address.h"
#include "app/win32/corvanel_dlg.h"
#include "platform/socket.h"

CCorvanelApp theApp;

namespace {

constexpr const char* kUsage =
    "Corvanel.exe takes one option:\n"
    "    --simulator HOST:PORT\n"
    "a simulator on another PC: its IPv4 address (or name) and the port its SimConnect "
    "listens on.\n\n"
    "Corvanel closes now.";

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

// The simulator the command line names (--simulator HOST:PORT or --simulator=HOST:PORT), with
// its host looked up, into *pEndpoint; *pbGiven says whether there was one. False, with the
// reason in *pstrError, when the line cannot be used.
bool ReadSimulatorOption(bool* pbGiven, ProtocolEndpoint* pEndpoint, std::string* pstrError) {
    std::vector<std::string> vecArgs = Arguments();
    std::string strValue;
    *pbGiven = false;
    for (std::size_t i = 0; i < vecArgs.size(); ++i) {
        const std::string& strArg = vecArgs[i];
        if (strArg == "--simulator") {
            if (i + 1 >= vecArgs.size()) {
                *pstrError = "option '--simulator' needs a value";
                return false;
            }
            strValue = vecArgs[++i];
        } else if (strArg.rfind("--simulator=", 0) == 0) {
            strValue = strArg.substr(std::string("--simulator=").size());
        } else {
            *pstrError = "unknown option '" + strArg + "'";
            return false;
        }
        *pbGiven = true;
    }
    if (!*pbGiven)
        return true;
    SimulatorAddress simulator = ParseSimulatorAddress(strValue);
    if (simulator.outcome != SimulatorAddressOutcome::Ok) {
        *pstrError = SimulatorAddressError(strValue);
        return false;
    }
    // Looked up once, now, as the Linux program does; WinSock for as long as that takes.
    WSADATA wsaData;
    if (WSAStartup(kWinSockVersion, &wsaData) != 0) {
        *pstrError = "WSAStartup failed!";
        return false;
    }
    std::uint32_t nAddress = 0;
    bool bFound = ResolveSimulatorHost(simulator.strHost, &nAddress, pstrError);
    WSACleanup();
    if (!bFound)
        return false;
    *pEndpoint = TcpEndpoint(nAddress, simulator.nPort);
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

    CCorvanelDlg dlg;
    // A command line that cannot be used ends the program: going on with the simulator on
    // this PC instead would look as if the other PC did not answer.
    std::string strError;
    if (!ReadSimulatorOption(&dlg.m_bRemoteSimulator, &dlg.m_remoteSimulator, &strError)) {
        AfxMessageBox(Widen(strError + ".\n\n" + kUsage).c_str(), MB_OK | MB_ICONERROR);
        return FALSE;
    }

    CWinApp::InitInstance();

    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}
