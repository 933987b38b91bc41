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

struct LinkState {
    std::wstring strUrl;
    std::wstring strUrlPrefix;
    HFONT hFont = nullptr;
    HFONT hLinkFont = nullptr; // the dialog's font, underlined
    bool bPressed = false;
};

LinkState* StateOf(HWND hWnd) {
    return reinterpret_cast<LinkState*>(GetWindowLongPtrW(hWnd, 0));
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

std::wstring WindowText(HWND hWnd) {
    int n = GetWindowTextLengthW(hWnd);
    std::wstring str(static_cast<std::size_t>(n) + 1, L'\0');
    n = GetWindowTextW(hWnd, str.data(), n + 1);
    str.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    return str;
}

void OpenLink(HWND hWnd, const LinkState& state) {
    std::wstring strTarget = state.strUrl.empty() ? WindowText(hWnd) : state.strUrl;
    if (strTarget.empty())
        return;
    strTarget.insert(0, state.strUrlPrefix);
    ShellExecuteW(GetParent(hWnd), L"open", strTarget.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void SetLinkFont(LinkState& state, HFONT hFont) {
    if (state.hLinkFont != nullptr)
        DeleteObject(state.hLinkFont);
    state.hFont = hFont;
    LOGFONTW lf{};
    HGDIOBJ hBase =
        hFont != nullptr ? static_cast<HGDIOBJ>(hFont) : GetStockObject(DEFAULT_GUI_FONT);
    GetObjectW(hBase, sizeof lf, &lf);
    lf.lfUnderline = TRUE;
    state.hLinkFont = CreateFontIndirectW(&lf);
}

void Paint(HWND hWnd, const LinkState& state) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hWnd, &ps);
    RECT rcClient;
    GetClientRect(hWnd, &rcClient);

    // The parent's background brush, so the control blends into the dialog.
    HBRUSH hBrush = reinterpret_cast<HBRUSH>(SendMessageW(GetParent(hWnd), WM_CTLCOLORSTATIC,
                                                          reinterpret_cast<WPARAM>(hdc),
                                                          reinterpret_cast<LPARAM>(hWnd)));
    FillRect(hdc, &rcClient, hBrush != nullptr ? hBrush : GetSysColorBrush(COLOR_BTNFACE));

    std::wstring strText = WindowText(hWnd);
    HGDIOBJ hOld = SelectObject(hdc, state.hLinkFont);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, kLinkColour);
    RECT rcText = rcClient;
    DrawTextW(hdc, strText.c_str(), static_cast<int>(strText.size()), &rcText,
              DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    DrawTextW(hdc, strText.c_str(), static_cast<int>(strText.size()), &rcText,
              DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    if (GetFocus() == hWnd) {
        InflateRect(&rcText, 1, 1);
        IntersectRect(&rcText, &rcText, &rcClient);
        DrawFocusRect(hdc, &rcText);
    }
    SelectObject(hdc, hOld);
    EndPaint(hWnd, &ps);
}

LRESULT CALLBACK LinkProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam) {
    LinkState* pState = StateOf(hWnd);
    switch (nMessage) {
    case WM_NCCREATE:
        pState = new LinkState;
        SetWindowLongPtrW(hWnd, 0, reinterpret_cast<LONG_PTR>(pState));
        SetLinkFont(*pState, nullptr);
        break;
    case WM_NCDESTROY:
        if (pState != nullptr) {
            if (pState->hLinkFont != nullptr)
                DeleteObject(pState->hLinkFont);
            delete pState;
            SetWindowLongPtrW(hWnd, 0, 0);
        }
        break;
    default:
        break;
    }
    if (pState == nullptr)
        return DefWindowProcW(hWnd, nMessage, wParam, lParam);

    switch (nMessage) {
    case kInitMessage: {
        std::string_view strData(reinterpret_cast<const char*>(lParam), wParam);
        std::string strValue;
        if (TaggedValue(strData, "MFCLink_Url", strValue))
            pState->strUrl = Widen(strValue);
        if (TaggedValue(strData, "MFCLink_UrlPrefix", strValue))
            pState->strUrlPrefix = Widen(strValue);
        return 0;
    }
    case WM_SETFONT:
        SetLinkFont(*pState, reinterpret_cast<HFONT>(wParam));
        if (LOWORD(lParam))
            InvalidateRect(hWnd, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(pState->hFont);
    case WM_PAINT:
        Paint(hWnd, *pState);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        InvalidateRect(hWnd, nullptr, TRUE);
        return 0;
    case WM_SETCURSOR:
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
    case WM_GETDLGCODE: {
        // The Enter key opens the link instead of pressing the dialog's default button.
        const MSG* pMsg = reinterpret_cast<const MSG*>(lParam);
        if (pMsg != nullptr && pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_RETURN)
            return DLGC_WANTMESSAGE;
        return DLGC_WANTCHARS;
    }
    case WM_KEYDOWN:
        if (wParam == VK_RETURN) {
            OpenLink(hWnd, *pState);
            return 0;
        }
        break;
    case WM_CHAR:
        if (wParam == L' ') {
            OpenLink(hWnd, *pState);
            return 0;
        }
        break;
    case WM_LBUTTONDOWN:
        SetFocus(hWnd);
        SetCapture(hWnd);
        pState->bPressed = true;
        return 0;
    case WM_LBUTTONUP:
        if (pState->bPressed) {
            pState->bPressed = false;
            ReleaseCapture();
            POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            RECT rc;
            GetClientRect(hWnd, &rc);
            if (PtInRect(&rc, pt))
                OpenLink(hWnd, *pState);
        }
        return 0;
    case WM_CAPTURECHANGED:
        pState->bPressed = false;
        return 0;
    case WM_SETTEXT: {
        LRESULT lResult = DefWindowProcW(hWnd, nMessage, wParam, lParam);
        InvalidateRect(hWnd, nullptr, TRUE);
        return lResult;
    }
    default:
        break;
    }
    return DefWindowProcW(hWnd, nMessage, wParam, lParam);
}

} // namespace

bool RegisterLinkControl(HINSTANCE hInstance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = LinkProc;
    wc.cbWndExtra = sizeof(LinkState*);
    wc.hInstance = hInstance;
    wc.hCursor = LoadCursorW(nullptr, IDC_HAND);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0;
}
