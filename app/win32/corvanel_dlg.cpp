#include "app/win32/corvanel_dlg.h"

#include "app/win32/about_dlg.h"
#include "app/win32/qr_dlg.h"
#include "app/win32/socket_events_win32.h"
#include "platform/socket.h"
#include "server/keypad_server.h"
#include "sim/client/protocol_client.h"
#include "sim/client/protocol_finder.h"
#include "sim/client/sim_client_program.h"
#include "sim/sim_link.h"

CCorvanelDlg* g_pMainDlg = nullptr;

namespace {

// The protocol client's lines (where it connects, why a session ended) go to the debugger's
// output (DebugView shows them): the dialog has no place for them, and the pages show the
// link's state.
void LogToDebugger(const char* szLine) {
    OutputDebugStringA(("Corvanel: " + std::string(szLine) + "\n").c_str());
}

} // namespace

CCorvanelDlg::CCorvanelDlg()
    : CDialogEx(IDD_MAIN_DIALOG),
      m_hIcon(
          static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                        IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED))) {}

bool CCorvanelDlg::OnMessage(UINT nMessage, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
    switch (nMessage) {
    case WM_SYSCOMMAND:
        return OnSysCommand(static_cast<UINT>(wParam));
    case WM_PAINT:
        return OnPaint();
    case WM_QUERYDRAGICON:
        lResult = reinterpret_cast<LRESULT>(m_hIcon);
        return true;
    case WM_DESTROY:
        OnDestroy();
        return true;
    case WM_KEYPAD_SOCKET:
        HandleSocketMessage(wParam, lParam);
        return true;
    case WM_KEYPAD_WAITABLE:
        HandleWaitableMessage(wParam);
        return true;
    default:
        return CDialogEx::OnMessage(nMessage, wParam, lParam, lResult);
    }
}

void CCorvanelDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_STATUS, m_strStatus);
    DDX_Text(pDX, IDC_KEYLOG, m_strKeyLog);
}

BOOL CCorvanelDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    LayoutDonateLine();

    // The system's own items, then ours, each in a group of its own: the QR code, then About
    // last.
    if (HMENU hSysMenu = GetSystemMenu(m_hWnd, FALSE)) {
        std::wstring strQrCode = LoadResourceString(IDS_QRCODE);
        if (!strQrCode.empty()) {
            AppendMenuW(hSysMenu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(hSysMenu, MF_STRING, IDM_QRCODE, strQrCode.c_str());
        }
        std::wstring strAbout = LoadResourceString(IDS_ABOUTBOX);
        if (!strAbout.empty()) {
            AppendMenuW(hSysMenu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(hSysMenu, MF_STRING, IDM_ABOUTBOX, strAbout.c_str());
        }
    }

    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    // Each step runs even when the one before it failed: without WinSock the server reports
    // its own failure, and the simulator session does not need the network.
    WSADATA wsaData;
    if (WSAStartup(kWinSockVersion, &wsaData) != 0)
        AfxMessageBox(L"WSAStartup failed!");

    g_pMainDlg = this;

    KeypadServer* pServer = KeypadServer::GetInstance();
    SetSocketNotifyWindow(m_hWnd);
    pServer->Configure(m_strAddress, m_nPort);
    pServer->StartListening();

    // With --simulator, only that simulator over the network. Otherwise the client library
    // first, as the program always did; without one, the program's own client of the
    // protocol, at whatever simulator this PC offers (sim/client/protocol_finder.h).
    if (m_bRemoteSimulator) {
        ProtocolClientSetEndpoint(m_remoteSimulator);
        static const SimClientBackend* const kRemote[] = {&kProtocolBackend};
        SimClientUseBackends(kRemote, std::size(kRemote));
    } else {
        ProtocolClientSetEndpointFinder(FindLocalSimulator);
        static const SimClientBackend* const kLocal[] = {&kLibraryBackend, &kProtocolBackend};
        SimClientUseBackends(kLocal, std::size(kLocal));
    }
    ProtocolClientSetLog(LogToDebugger);
    LocalSimulatorSetLog(LogToDebugger);
    // The simulator's messages reach the pages as soon as a backend announces them.
    SimClientSetArrivalHandler(KeypadServer::OnSimulator);
    SimLink::Open();
    return TRUE;
}

bool CCorvanelDlg::OnSysCommand(UINT nID) {
    switch (nID & 0xFFF0) {
    case IDM_ABOUTBOX: {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
        return true;
    }
    case IDM_QRCODE: {
        CQrCodeDlg dlgQrCode;
        dlgQrCode.DoModal();
        return true;
    }
    default:
        return false;
    }
}

// No width in dialog units fits every font and DPI, so the line is laid out from its texts'
// widths in the dialog's font (the link's underlined font has the same widths): a space
// between "(Donate at" and the link, ")" right behind it, centred like the lines above, all
// three on the link's top so their texts share one baseline.
void CCorvanelDlg::LayoutDonateLine() {
    HWND hBefore = GetDlgItem(m_hWnd, IDC_DONATE_BEFORE);
    HWND hLink = GetDlgItem(m_hWnd, IDC_DONATE_LINK);
    HWND hAfter = GetDlgItem(m_hWnd, IDC_DONATE_AFTER);
    if (hBefore == nullptr || hLink == nullptr || hAfter == nullptr)
        return;
    HDC hdc = GetDC(m_hWnd);
    if (hdc == nullptr)
        return;
    HGDIOBJ hOld =
        SelectObject(hdc, reinterpret_cast<HGDIOBJ>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0)));
    auto Width = [hdc](const std::wstring& str) {
        SIZE size{};
        GetTextExtentPoint32W(hdc, str.c_str(), static_cast<int>(str.size()), &size);
        return static_cast<int>(size.cx);
    };
    int cxBefore = Width(WindowText(hBefore) + L" ");
    int cxLink = Width(WindowText(hLink));
    int cxAfter = Width(WindowText(hAfter));
    SelectObject(hdc, hOld);
    ReleaseDC(m_hWnd, hdc);

    RECT rcClient{};
    GetClientRect(m_hWnd, &rcClient);
    const RECT rcLink = ChildRect(m_hWnd, hLink);
    int x = (rcClient.right - (cxBefore + cxLink + cxAfter)) / 2;
    // Each keeps its height; a static is exactly as wide as its text (the space included),
    // so it neither wraps nor covers the link.
    auto Place = [this, &rcLink](HWND hCtrl, int xLeft, int cx) {
        RECT rc = ChildRect(m_hWnd, hCtrl);
        SetWindowPos(hCtrl, nullptr, xLeft, rcLink.top, cx, rc.bottom - rc.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    };
    Place(hBefore, x, cxBefore);
    Place(hLink, x + cxBefore, cxLink);
    Place(hAfter, x + cxBefore + cxLink, cxAfter);
}

// Only the minimised window is painted here; otherwise the dialog paints itself.
bool CCorvanelDlg::OnPaint() {
    if (!IsIconic(m_hWnd))
        return false;
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(m_hWnd, &ps);
    SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
    int cxIcon = GetSystemMetrics(SM_CXICON);
    int cyIcon = GetSystemMetrics(SM_CYICON);
    RECT rc;
    GetClientRect(m_hWnd, &rc);
    int x = (rc.right - rc.left - cxIcon + 1) / 2;
    int y = (rc.bottom - rc.top - cyIcon + 1) / 2;
    DrawIcon(hdc, x, y, m_hIcon);
    EndPaint(m_hWnd, &ps);
    return true;
}

void CCorvanelDlg::OnDestroy() {
    KeypadServer::GetInstance()->StopListening();
    WSACleanup();
    SimLink::Close();
}
