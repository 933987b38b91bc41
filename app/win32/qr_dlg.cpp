#include "app/win32/qr_dlg.h"

#include <algorithm>
#include <string>

#include "app/cdu_address.h"
#include "app/link_text.h"
#include "server/keypad_server.h"

namespace {

// The window's one timer.
constexpr UINT_PTR kLinkTimer = 1;

} // namespace

CQrCodeDlg::CQrCodeDlg() : CDialogEx(IDD_QRCODE) {}

bool CQrCodeDlg::OnMessage(UINT nMessage, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
    switch (nMessage) {
    case WM_DRAWITEM:
        lResult = TRUE;
        return OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    case WM_TIMER:
        if (wParam != kLinkTimer)
            return false;
        ReadLink();
        return true;
    default:
        return CDialogEx::OnMessage(nMessage, wParam, lParam, lResult);
    }
}

void CQrCodeDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_QR_ADDRESS, m_strAddress);
    DDX_Text(pDX, IDC_QR_OTHERS, m_strOthers);
    DDX_Text(pDX, IDC_QR_LINK, m_strLink);
}

BOOL CQrCodeDlg::OnInitDialog() {
    ReadServer();
    m_strLink = LinkWords();
    if (HDC hdc = GetDC(m_hWnd)) {
        int nDpi = GetDeviceCaps(hdc, LOGPIXELSX);
        ReleaseDC(m_hWnd, hdc);
        m_nModulePixels = std::max(kQrMinModulePixels, MulDiv(kQrModulePixels, nDpi, kQrBaseDpi));
    }
    Layout();
    CDialogEx::OnInitDialog();
    // The focus goes to OK rather than to the first tab stop, the other addresses, which
    // would show them all selected.
    if (HWND hOk = GetDlgItem(m_hWnd, IDOK))
        SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hOk), TRUE);
    // The timer goes with the window.
    SetTimer(m_hWnd, kLinkTimer, kQrLinkRefreshMs, nullptr);
    return FALSE;
}

std::wstring CQrCodeDlg::LinkWords() {
    std::string str = DescribeCduLink(CduSide::Left) + "\n" + DescribeCduLink(CduSide::Right);
    std::string strLines;
    for (char c : str) {
        if (c == '\n')
            strLines += '\r';
        strLines += c;
    }
    return WidenUtf8(strLines);
}

void CQrCodeDlg::ReadLink() {
    std::wstring strLink = LinkWords();
    if (strLink == m_strLink)
        return;
    m_strLink = std::move(strLink);
    SetDlgItemTextW(m_hWnd, IDC_QR_LINK, m_strLink.c_str());
}

void CQrCodeDlg::ReadServer() {
    const KeypadServer* pServer = KeypadServer::GetInstance();
    const std::vector<std::string>& vecAll = pServer->Addresses();
    m_code = QrCode();
    m_strOthers.clear();
    if (!pServer->IsListening() || pServer->ShownAddress()[0] == '\0') {
        m_strAddress = LoadResourceString(IDS_QR_NOT_LISTENING);
        return;
    }
    std::string strUrl = CduPageUrl(pServer->ShownAddress(), pServer->Port());
    QrEncoding qr = EncodeQr(strUrl);
    if (qr.outcome == QrOutcome::Ok)
        m_code = std::move(qr.code);
    m_strAddress = Widen(strUrl);
    // The shown address comes first in the list; everything after it is another way in.
    for (std::size_t i = 0; i < vecAll.size(); ++i) {
        if (vecAll[i] == pServer->ShownAddress())
            continue;
        if (!m_strOthers.empty())
            m_strOthers += L"\r\n";
        m_strOthers += Widen(CduPageUrl(vecAll[i], pServer->Port()));
    }
    if (m_strOthers.empty())
        m_strOthers = LoadResourceString(IDS_QR_NO_OTHERS);
}

void CQrCodeDlg::Layout() {
    HWND hCode = GetDlgItem(m_hWnd, IDC_QR_CODE);
    HWND hLink = GetDlgItem(m_hWnd, IDC_QR_LINK);
    if (hCode == nullptr || hLink == nullptr)
        return;
    // The template's margin and the link box's least height, in pixels of this dialog's font.
    RECT rcUnits{0, 0, 7, kQrMinLinkHeightDlu};
    MapDialogRect(m_hWnd, &rcUnits);
    const int nMargin = rcUnits.right;
    const int nMinLink = rcUnits.bottom;

    RECT rcCode = ChildRect(m_hWnd, hCode);
    RECT rcLink = ChildRect(m_hWnd, hLink);
    RECT rcClient{};
    GetClientRect(m_hWnd, &rcClient);
    RECT rcWindow{};
    GetWindowRect(m_hWnd, &rcWindow);
    const int nModules = m_code.Size() > 0 ? m_code.Size() + 2 * kQrQuietZone : 0;

    // The window must fit the screen's work area with its OK button (a 768-pixel screen at
    // 150 %, say): what is too much comes off the link's box first, which scrolls, and then
    // off the modules, down to the smallest a camera still reads.
    // (CDialogEx::CenterWindow then places it within the same work area.)
    RECT rcWork{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &rcWork, 0);
    auto Excess = [&](int dy, int nLinkCut) {
        return static_cast<int>(rcWindow.bottom - rcWindow.top + dy - nLinkCut -
                                (rcWork.bottom - rcWork.top));
    };
    auto Grown = [&] {
        return nModules * m_nModulePixels - static_cast<int>(rcCode.bottom - rcCode.top);
    };
    int nLinkCut = std::clamp(Excess(Grown(), 0), 0,
                              std::max(0, static_cast<int>(rcLink.bottom - rcLink.top) - nMinLink));
    while (Excess(Grown(), nLinkCut) > 0 && m_nModulePixels > kQrMinModulePixels)
        --m_nModulePixels;

    const int nSide = nModules * m_nModulePixels;
    const int dx = std::max(0, nSide + static_cast<int>(2 * nMargin - rcClient.right));
    const int dy = Grown();
    for (HWND hChild = GetWindow(m_hWnd, GW_CHILD); hChild != nullptr;
         hChild = GetWindow(hChild, GW_HWNDNEXT)) {
        if (hChild == hCode)
            continue;
        RECT rc = ChildRect(m_hWnd, hChild);
        // Below the code everything moves by its growth; below the link's box also by what
        // the box gave up.
        int nTop = rc.top + dy - (rc.top >= rcLink.bottom ? nLinkCut : 0);
        int nHeight = rc.bottom - rc.top - (hChild == hLink ? nLinkCut : 0);
        // The button stays centred; the texts take the full new width.
        if (GetDlgCtrlID(hChild) == IDOK)
            SetWindowPos(hChild, nullptr, rc.left + dx / 2, nTop, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        else
            SetWindowPos(hChild, nullptr, rc.left, nTop, rc.right - rc.left + dx, nHeight,
                         SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SetWindowPos(hCode, nullptr, (rcClient.right + dx - nSide) / 2, rcCode.top, nSide, nSide,
                 SWP_NOZORDER | SWP_NOACTIVATE);

    SetWindowPos(m_hWnd, nullptr, 0, 0, rcWindow.right - rcWindow.left + dx,
                 rcWindow.bottom - rcWindow.top + dy - nLinkCut,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool CQrCodeDlg::OnDrawItem(const DRAWITEMSTRUCT& item) const {
    if (item.CtlID != IDC_QR_CODE)
        return false;
    // Black on white whatever the colour scheme: a reader needs the contrast, and dark
    // modules on a light ground.
    FillRect(item.hDC, &item.rcItem, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    auto hDark = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    const int n = m_nModulePixels;
    for (int y = -kQrQuietZone; y < m_code.Size() + kQrQuietZone; ++y)
        for (int x = -kQrQuietZone; x < m_code.Size() + kQrQuietZone; ++x) {
            if (!m_code.IsDark(x, y))
                continue;
            RECT rc{item.rcItem.left + (x + kQrQuietZone) * n,
                    item.rcItem.top + (y + kQrQuietZone) * n, 0, 0};
            rc.right = rc.left + n;
            rc.bottom = rc.top + n;
            FillRect(item.hDC, &rc, hDark);
        }
    return true;
}
