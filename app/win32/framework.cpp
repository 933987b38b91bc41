// The application object, the modal dialog base, fields into controls and the message box.
#include "app/win32/framework.h"

#include "app/win32/resource.h"
#include "platform/win32/module_path.h"

#include <algorithm>
#include <cstring>

namespace {

CWinApp* g_pApp = nullptr;

std::wstring ExecutableBaseName() {
    std::wstring strName = ModulePath();
    std::size_t nSlash = strName.find_last_of(L"\\/");
    if (nSlash != std::wstring::npos)
        strName.erase(0, nSlash + 1);
    std::size_t nDot = strName.find_last_of(L'.');
    if (nDot != std::wstring::npos && nDot > 0)
        strName.erase(nDot);
    return strName;
}

} // namespace

CWinApp::CWinApp() : m_strAppName(ExecutableBaseName()) {
    g_pApp = this;
}

CWinApp::~CWinApp() {
    if (g_pApp == this)
        g_pApp = nullptr;
}

BOOL CWinApp::InitInstance() {
    // A restart gets the arguments of this start. Its result changes nothing the user can
    // see, so a failure (arguments longer than a restart may carry) is not reported.
    if (m_dwRestartManagerSupportFlags & AFX_RESTART_MANAGER_SUPPORT_RESTART)
        RegisterApplicationRestart(m_lpCmdLine, 0);
    return TRUE;
}

CWinApp* AfxGetApp() {
    return g_pApp;
}

int AfxMessageBox(const wchar_t* szText, UINT nType) {
    HWND hOwner = nullptr;
    const wchar_t* szCaption = L"";
    if (CWinApp* pApp = AfxGetApp()) {
        szCaption = pApp->AppName();
        if (pApp->m_pMainWnd != nullptr)
            hOwner = pApp->m_pMainWnd->GetSafeHwnd();
    }
    return MessageBoxW(hOwner, szText, szCaption, nType);
}

void DDX_Text(CDataExchange* pDX, int nIDC, const std::wstring& strValue) {
    if (HWND hCtrl = GetDlgItem(pDX->m_pDlgWnd->GetSafeHwnd(), nIDC))
        SetWindowTextW(hCtrl, strValue.c_str());
}

std::wstring WindowText(HWND hWnd) {
    int nLength = GetWindowTextLengthW(hWnd);
    std::wstring strText(static_cast<std::size_t>(nLength) + 1, L'\0');
    int nCopied = GetWindowTextW(hWnd, strText.data(), nLength + 1);
    strText.resize(static_cast<std::size_t>(std::max(nCopied, 0)));
    return strText;
}

RECT ChildRect(HWND hDlg, HWND hChild) {
    RECT rc{};
    GetWindowRect(hChild, &rc);
    MapWindowPoints(nullptr, hDlg, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

CDialogEx::CDialogEx(UINT nIDTemplate, HWND hParent)
    : m_nIDTemplate(nIDTemplate), m_hParent(hParent) {}

CDialogEx::~CDialogEx() = default;

INT_PTR CDialogEx::DoModal() {
    // Without a parent of its own, a dialog belongs to the main window (unless it is it).
    HWND hParent = m_hParent;
    if (hParent == nullptr && AfxGetApp() != nullptr && AfxGetApp()->m_pMainWnd != nullptr &&
        AfxGetApp()->m_pMainWnd != this)
        hParent = AfxGetApp()->m_pMainWnd->GetSafeHwnd();
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_nIDTemplate), hParent,
                           &CDialogEx::DialogProc, reinterpret_cast<LPARAM>(this));
}

void CDialogEx::EndDialog(INT_PTR nResult) {
    ::EndDialog(m_hWnd, nResult);
    // A menu of this thread may still be tracked, such as the system menu after one Esc
    // (the title stays selected until a second Esc). Its loop runs inside the dialog's and
    // dispatches the message that ended the dialog; left running, it would keep the hidden
    // dialog's loop from ever returning, and the program serving.
    EndMenu();
}

BOOL CDialogEx::UpdateData(BOOL bSaveAndValidate) {
    if (m_hWnd == nullptr || bSaveAndValidate)
        return FALSE;
    CDataExchange dx{this};
    DoDataExchange(&dx);
    return TRUE;
}

void CDialogEx::DoDataExchange(CDataExchange*) {}

BOOL CDialogEx::OnInitDialog() {
    ExecuteDialogInit();
    CenterWindow();
    UpdateData(FALSE);
    return TRUE;
}

void CDialogEx::OnOK() {
    EndDialog(IDOK);
}

void CDialogEx::OnCancel() {
    EndDialog(IDCANCEL);
}

bool CDialogEx::OnMessage(UINT nMessage, WPARAM wParam, LPARAM, LRESULT&) {
    if (nMessage != WM_COMMAND || HIWORD(wParam) != BN_CLICKED)
        return false;
    switch (LOWORD(wParam)) {
    case IDOK:
        OnOK();
        return true;
    case IDCANCEL:
        OnCancel();
        return true;
    default:
        return false;
    }
}

INT_PTR CALLBACK CDialogEx::DialogProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam) {
    if (nMessage == WM_INITDIALOG) {
        auto* pDlg = reinterpret_cast<CDialogEx*>(lParam);
        SetWindowLongPtrW(hWnd, DWLP_USER, lParam);
        pDlg->m_hWnd = hWnd;
        return pDlg->OnInitDialog();
    }
    auto* pDlg = reinterpret_cast<CDialogEx*>(GetWindowLongPtrW(hWnd, DWLP_USER));
    if (pDlg == nullptr)
        return FALSE;

    LRESULT lResult = 0;
    bool bHandled = pDlg->OnMessage(nMessage, wParam, lParam, lResult);
    if (nMessage == WM_NCDESTROY) {
        SetWindowLongPtrW(hWnd, DWLP_USER, 0);
        pDlg->m_hWnd = nullptr;
    }
    if (!bHandled)
        return FALSE;
    // These few messages take their answer as the procedure's result; all others through
    // DWLP_MSGRESULT.
    switch (nMessage) {
    case WM_QUERYDRAGICON:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
        return static_cast<INT_PTR>(lResult);
    default:
        SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, lResult);
        return TRUE;
    }
}

// The template's control-initialisation data is a run of records (control id, message,
// length, data), ended by a zero id; each record is sent to its control as the message with
// the length and the data.
void CDialogEx::ExecuteDialogInit() {
    HMODULE hModule = GetModuleHandleW(nullptr);
    HRSRC hInfo =
        FindResourceW(hModule, MAKEINTRESOURCEW(m_nIDTemplate), MAKEINTRESOURCEW(RT_DIALOG_INIT));
    if (hInfo == nullptr)
        return;
    HGLOBAL hData = LoadResource(hModule, hInfo);
    DWORD nSize = SizeofResource(hModule, hInfo);
    const auto* p = static_cast<const unsigned char*>(LockResource(hData));
    if (p == nullptr)
        return;
    const unsigned char* pEnd = p + nSize;
    while (pEnd - p >= 2) {
        WORD nId = 0;
        std::memcpy(&nId, p, 2);
        if (nId == 0)
            break;
        if (pEnd - p < 8)
            break;
        WORD nMessage = 0;
        DWORD nLength = 0;
        std::memcpy(&nMessage, p + 2, 2);
        std::memcpy(&nLength, p + 4, 4);
        p += 8;
        if (static_cast<std::size_t>(pEnd - p) < nLength)
            break;
        SendDlgItemMessageW(m_hWnd, nId, nMessage, nLength, reinterpret_cast<LPARAM>(p));
        p += nLength;
    }
}

// Our templates ask for no position of their own: the dialog goes to the middle of its owner
// when the owner is showing, else to the middle of the screen's work area.
void CDialogEx::CenterWindow() {
    RECT rcWork{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &rcWork, 0);
    RECT rcAround = rcWork;
    HWND hOwner = GetWindow(m_hWnd, GW_OWNER);
    if (hOwner != nullptr && IsWindowVisible(hOwner) && !IsIconic(hOwner))
        GetWindowRect(hOwner, &rcAround);

    RECT rc{};
    GetWindowRect(m_hWnd, &rc);
    LONG cx = rc.right - rc.left;
    LONG cy = rc.bottom - rc.top;
    LONG x = (rcAround.left + rcAround.right - cx) / 2;
    LONG y = (rcAround.top + rcAround.bottom - cy) / 2;
    x = std::max(rcWork.left, std::min(x, rcWork.right - cx));
    y = std::max(rcWork.top, std::min(y, rcWork.bottom - cy));
    SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int) {
    RegisterLinkControl(hInstance);
    CWinApp* pApp = AfxGetApp();
    if (pApp != nullptr) {
        if (lpCmdLine != nullptr)
            pApp->m_lpCmdLine = lpCmdLine;
        pApp->InitInstance();
    }
    return 0;
}

namespace {

std::wstring WidenFrom(UINT nCodePage, std::string_view str) {
    if (str.empty())
        return {};
    int n = MultiByteToWideChar(nCodePage, 0, str.data(), static_cast<int>(str.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring strWide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(nCodePage, 0, str.data(), static_cast<int>(str.size()), strWide.data(), n);
    return strWide;
}

} // namespace

std::wstring Widen(std::string_view str) {
    return WidenFrom(CP_ACP, str);
}

std::wstring WidenUtf8(std::string_view str) {
    return WidenFrom(CP_UTF8, str);
}

std::string Narrow(std::wstring_view str) {
    if (str.empty())
        return {};
    int n = WideCharToMultiByte(CP_ACP, 0, str.data(), static_cast<int>(str.size()), nullptr, 0,
                                nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string strNarrow(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, str.data(), static_cast<int>(str.size()), strNarrow.data(), n,
                        nullptr, nullptr);
    return strNarrow;
}

std::wstring LoadResourceString(UINT nID) {
    // With a zero length, LoadString hands out a read-only pointer to the resource's own
    // text, which is not terminated: the length it returns says where it ends.
    const wchar_t* pText = nullptr;
    int n = LoadStringW(GetModuleHandleW(nullptr), nID, reinterpret_cast<LPWSTR>(&pText), 0);
    if (n <= 0 || pText == nullptr)
        return {};
    return std::wstring(pText, static_cast<std::size_t>(n));
}
