#include "app/win32/corvanel_dlg.h"

#include <winsock2.h>

#include "app/win32/about_dlg.h"
#include "app/win32/qr_dlg.h"
#include "app/win32/socket_events_win32.h"
#include "server/keypad_server.h"
#include "sim/client/sim_client_program.h"
#include "sim/sim_link.h"

CCorvanelDlg* g_pMainDlg = nullptr;

namespace {

// The version of WinSock the program asks for: 2.2.
constexpr WORD kWinSockVersion = 0x0202;

} // namespace

CCorvanelDlg::CCorvanelDlg()
    : CDialogEx(IDD_MAIN_DIALOG),
      m_hIcon(
          static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                        IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED))) {}

const CDialogEx::MessageMapEntry CCorvanelDlg::kMessageMap[] = {
    {WM_SYSCOMMAND,
     [](CDialogEx& dlg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
         bool bHandled = false;
         static_cast<CCorvanelDlg&>(dlg).OnSysCommand(static_cast<UINT>(wParam), lParam, bHandled);
         lResult = 0;
         return bHandled;
     }},
    {WM_PAINT,
     [](CDialogEx& dlg, WPARAM, LPARAM, LRESULT& lResult) {
         lResult = 0;
         return static_cast<CCorvanelDlg&>(dlg).OnPaint();
     }},
    {WM_QUERYDRAGICON,
     [](CDialogEx& dlg, WPARAM, LPARAM, LRESULT& lResult) {
         lResult = reinterpret_cast<LRESULT>(static_cast<CCorvanelDlg&>(dlg).OnQueryDragIcon());
         return true;
     }},
    {WM_DESTROY,
     [](CDialogEx& dlg, WPARAM, LPARAM, LRESULT& lResult) {
         static_cast<CCorvanelDlg&>(dlg).OnDestroy();
         lResult = 0;
         return true;
     }},
    {WM_KEYPAD_SOCKET,
     [](CDialogEx& dlg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
         lResult = static_cast<CCorvanelDlg&>(dlg).OnKeypadSocket(wParam, lParam);
         return true;
     }},
};

const CDialogEx::MessageMapEntry* CCorvanelDlg::GetMessageMap(std::size_t& nCount) const {
    nCount = std::size(kMessageMap);
    return kMessageMap;
}

void CCorvanelDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_STATUS, m_strStatus);
    DDX_Text(pDX, IDC_KEYLOG, m_strKeyLog);
}

BOOL CCorvanelDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();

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
    pServer->StartListening();

    static const SimClientBackend* const kBackends[] = {&kLibraryBackend};
    SimClientUseBackends(kBackends, std::size(kBackends));
    // The simulator's messages reach the pages as soon as a backend announces them.
    SimClientSetArrivalHandler(KeypadServer::OnSimulator);
    SimLink::Open();
    return TRUE;
}

void CCorvanelDlg::OnSysCommand(UINT nID, LPARAM, bool& bHandled) {
    bHandled = false;
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
        bHandled = true;
    } else if ((nID & 0xFFF0) == IDM_QRCODE) {
        CQrCodeDlg dlgQrCode;
        dlgQrCode.DoModal();
        bHandled = true;
    }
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
    CDialogEx::OnDestroy();
    KeypadServer::GetInstance()->StopListening();
    WSACleanup();
    SimLink::Close();
}

LRESULT CCorvanelDlg::OnKeypadSocket(WPARAM wParam, LPARAM lParam) {
    HandleSocketMessage(wParam, lParam);
    return 0;
}
