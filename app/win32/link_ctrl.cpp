// The link control of the dialog templates (window class "MfcLink"): its text drawn as a
// link, a hand cursor over it, reachable with the Tab key, and opened with the shell's
// default action on a click, the Enter key or the space bar. Its properties arrive as the
// dialog's control-initialisation data: tagged texts such as <MFCLink_Url>...</MFCLink_Url>.
// The address and its prefix are used; our dialog asks for no tooltip, so none is shown.
#include "app/win32/framework.h"

#include <shellapi.h>

#include <string>
#include <string_view>

namespace {

constexpr const wchar_t* kClassName = L"MfcLink";
// The message that carries a control's initialisation data from the dialog template.
constexpr UINT kInitMessage = 0x037C;
// Links are blue the world over; the system's hot-light colour is not on every theme.
constexpr COLORREF kLinkColour = RGB(0, 102, 204);

// One link control's state, made at WM_NCCREATE and deleted at WM_NCDESTROY; its handlers.
class CLinkCtrl {
public:
    explicit CLinkCtrl(HWND hWnd) : m_hWnd(hWnd) { SetFont(nullptr); }
    ~CLinkCtrl() {
        if (m_hLinkFont != nullptr)
            DeleteObject(m_hLinkFont);
    }
    CLinkCtrl(const CLinkCtrl&) = delete;
    CLinkCtrl& operator=(const CLinkCtrl&) = delete;

    // Returns true when it handled the message, with its result in lResult (0 unless set);
    // false leaves it to the default window procedure.
    bool OnMessage(UINT nMessage, WPARAM wParam, LPARAM lParam, LRESULT& lResult);

private:
    void OnInitData(std::string_view strData);
    void SetFont(HFONT hFont);
    void Paint();
    void Invalidate() { InvalidateRect(m_hWnd, nullptr, TRUE); }
    // Which keys the control takes from the dialog: Enter too, when it brings one.
    static LRESULT OnGetDlgCode(const MSG* pMsg);
    void OnButtonDown();
    void OnButtonUp(LPARAM lParam);
    void Open() const;

    HWND m_hWnd;
    std::wstring m_strUrl;
    std::wstring m_strUrlPrefix;
    HFONT m_hFont = nullptr;
    HFONT m_hLinkFont = nullptr; // the dialog's font, underlined
    bool m_bPressed = false;
};

CLinkCtrl* LinkOf(HWND hWnd) {
    return reinterpret_cast<CLinkCtrl*>(GetWindowLongPtrW(hWnd, 0));
}

// The text between <szTag> and </szTag>; false when the tag is absent.
bool TaggedValue(std::string_view strData, std::string_view strTag, std::string& strValue) {
    std::string strOpen;
    strOpen.append("<").append(strTag).append(">");
    std::string strClose;
    strClose.append("</").append(strTag).append(">");
    std::size_t nBegin = strData.find(strOpen);
    if (nBegin == std::string_view::npos)
        return false;
    nBegin += strOpen.size();
    std::size_t nEnd = strData.find(strClose, nBegin);
    if (nEnd == std::string_view::npos)
        return false;
    strValue.assign(strData.substr(nBegin, nEnd - nBegin));
    return true;
}

bool CLinkCtrl::OnMessage(UINT nMessage, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
    switch (nMessage) {
    case kInitMessage:
        OnInitData(std::string_view(reinterpret_cast<const char*>(lParam), wParam));
        return true;
    case WM_SETFONT:
        SetFont(reinterpret_cast<HFONT>(wParam));
        if (LOWORD(lParam))
            Invalidate();
        return true;
    case WM_GETFONT:
        lResult = reinterpret_cast<LRESULT>(m_hFont);
        return true;
    case WM_PAINT:
        Paint();
        return true;
    case WM_ERASEBKGND:
        lResult = 1; // Paint fills the background
        return true;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        Invalidate();
        return true;
    case WM_SETCURSOR:
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        lResult = TRUE;
        return true;
    case WM_GETDLGCODE:
        lResult = OnGetDlgCode(reinterpret_cast<const MSG*>(lParam));
        return true;
    case WM_KEYDOWN:
        if (wParam != VK_RETURN)
            return false;
        Open();
        return true;
    case WM_CHAR:
        if (wParam != L' ')
            return false;
        Open();
        return true;
    case WM_LBUTTONDOWN:
        OnButtonDown();
        return true;
    case WM_LBUTTONUP:
        OnButtonUp(lParam);
        return true;
    case WM_CAPTURECHANGED:
        m_bPressed = false;
        return true;
    case WM_SETTEXT:
        lResult = DefWindowProcW(m_hWnd, nMessage, wParam, lParam);
        Invalidate();
        return true;
    default:
        return false;
    }
}

void CLinkCtrl::OnInitData(std::string_view strData) {
    std::string strValue;
    if (TaggedValue(strData, "MFCLink_Url", strValue))
        m_strUrl = Widen(strValue);
    if (TaggedValue(strData, "MFCLink_UrlPrefix", strValue))
        m_strUrlPrefix = Widen(strValue);
}

void CLinkCtrl::SetFont(HFONT hFont) {
    if (m_hLinkFont != nullptr)
        DeleteObject(m_hLinkFont);
    m_hFont = hFont;
    LOGFONTW lf{};
    HGDIOBJ hBase =
        hFont != nullptr ? static_cast<HGDIOBJ>(hFont) : GetStockObject(DEFAULT_GUI_FONT);
    GetObjectW(hBase, sizeof lf, &lf);
    lf.lfUnderline = TRUE;
    m_hLinkFont = CreateFontIndirectW(&lf);
}

void CLinkCtrl::Paint() {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(m_hWnd, &ps);
    RECT rcClient;
    GetClientRect(m_hWnd, &rcClient);

    // The parent's background brush, so the control blends into the dialog.
    HBRUSH hBrush = reinterpret_cast<HBRUSH>(SendMessageW(GetParent(m_hWnd), WM_CTLCOLORSTATIC,
                                                          reinterpret_cast<WPARAM>(hdc),
                                                          reinterpret_cast<LPARAM>(m_hWnd)));
    FillRect(hdc, &rcClient, hBrush != nullptr ? hBrush : GetSysColorBrush(COLOR_BTNFACE));

    std::wstring strText = WindowText(m_hWnd);
    HGDIOBJ hOld = SelectObject(hdc, m_hLinkFont);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, kLinkColour);
    RECT rcText = rcClient;
    DrawTextW(hdc, strText.c_str(), static_cast<int>(strText.size()), &rcText,
              DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    DrawTextW(hdc, strText.c_str(), static_cast<int>(strText.size()), &rcText,
              DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    if (GetFocus() == m_hWnd) {
        InflateRect(&rcText, 1, 1);
        IntersectRect(&rcText, &rcText, &rcClient);
        DrawFocusRect(hdc, &rcText);
    }
    SelectObject(hdc, hOld);
    EndPaint(m_hWnd, &ps);
}

LRESULT CLinkCtrl::OnGetDlgCode(const MSG* pMsg) {
    // The Enter key opens the link instead of pressing the dialog's default button.
    if (pMsg != nullptr && pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_RETURN)
        return DLGC_WANTMESSAGE;
    return DLGC_WANTCHARS;
}

void CLinkCtrl::OnButtonDown() {
    SetFocus(m_hWnd);
    SetCapture(m_hWnd);
    m_bPressed = true;
}

// A click opens the link only when the button comes up over the control.
void CLinkCtrl::OnButtonUp(LPARAM lParam) {
    if (!m_bPressed)
        return;
    m_bPressed = false;
    ReleaseCapture();
    POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    RECT rc;
    GetClientRect(m_hWnd, &rc);
    if (PtInRect(&rc, pt))
        Open();
}

void CLinkCtrl::Open() const {
    std::wstring strTarget = m_strUrl.empty() ? WindowText(m_hWnd) : m_strUrl;
    if (strTarget.empty())
        return;
    strTarget.insert(0, m_strUrlPrefix);
    ShellExecuteW(GetParent(m_hWnd), L"open", strTarget.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

LRESULT CALLBACK LinkProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam) {
    if (nMessage == WM_NCCREATE)
        SetWindowLongPtrW(hWnd, 0, reinterpret_cast<LONG_PTR>(new CLinkCtrl(hWnd)));
    CLinkCtrl* pLink = LinkOf(hWnd);
    if (nMessage == WM_NCDESTROY && pLink != nullptr) {
        SetWindowLongPtrW(hWnd, 0, 0);
        delete pLink;
        pLink = nullptr;
    }
    LRESULT lResult = 0;
    if (pLink != nullptr && pLink->OnMessage(nMessage, wParam, lParam, lResult))
        return lResult;
    return DefWindowProcW(hWnd, nMessage, wParam, lParam);
}

} // namespace

bool RegisterLinkControl(HINSTANCE hInstance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = LinkProc;
    wc.cbWndExtra = sizeof(CLinkCtrl*);
    wc.hInstance = hInstance;
    wc.hCursor = LoadCursorW(nullptr, IDC_HAND);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0;
}
