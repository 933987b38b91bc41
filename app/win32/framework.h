// A small window framework: the least this program needs of an application framework.
// An application object whose InitInstance runs the program, modal dialogs that dispatch
// their messages to short handlers, fields copied into controls, the application message
// box, and the link control's window class. Everything runs on the one user-interface thread.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

class CDialogEx;

// Restart-manager support: restart the program after a crash or an update, nothing else.
constexpr DWORD AFX_RESTART_MANAGER_SUPPORT_RESTART = 0x01;

// The process's one application object. Constructing it makes it the current application;
// wWinMain then calls InitInstance and ends the process when it returns.
class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Registers with the restart manager when m_dwRestartManagerSupportFlags asks for it, to
    // be started again with the same arguments (m_lpCmdLine). Returns TRUE. Derived classes
    // call it from their own InitInstance.
    virtual BOOL InitInstance();

    // The application's name: the executable's base name ("Corvanel" for Corvanel.exe).
    const wchar_t* AppName() const { return m_strAppName.c_str(); }

    DWORD m_dwRestartManagerSupportFlags = 0;
    CDialogEx* m_pMainWnd = nullptr;
    // The arguments the program was started with, without its own name (wWinMain's); set
    // before InitInstance.
    const wchar_t* m_lpCmdLine = L"";

private:
    std::wstring m_strAppName;
};

CWinApp* AfxGetApp();

// Shows szText with one OK button and an exclamation icon, captioned with the application's
// name and owned by the main window when there is one. Returns the button pressed.
int AfxMessageBox(const wchar_t* szText, UINT nType = MB_OK | MB_ICONEXCLAMATION);

// Copying a dialog's fields into its controls. The program reads nothing back from its
// controls, so there is no other direction.
struct CDataExchange {
    CDialogEx* m_pDlgWnd;
};

// Makes strValue the text of control nIDC (nothing when there is no such control).
void DDX_Text(CDataExchange* pDX, int nIDC, const std::wstring& strValue);

// The window's text; empty when it has none.
std::wstring WindowText(HWND hWnd);

// A control's rectangle in its dialog's client coordinates.
RECT ChildRect(HWND hDlg, HWND hChild);

// A modal dialog on a template of the program's resources.
class CDialogEx {
public:
    explicit CDialogEx(UINT nIDTemplate, HWND hParent = nullptr);
    virtual ~CDialogEx();
    CDialogEx(const CDialogEx&) = delete;
    CDialogEx& operator=(const CDialogEx&) = delete;

    // Creates the dialog and runs its modal loop until EndDialog. Returns the value passed
    // to EndDialog, or -1 when the dialog could not be created.
    INT_PTR DoModal();
    void EndDialog(INT_PTR nResult);

    // FALSE copies the fields into the controls and returns TRUE (FALSE before the dialog
    // exists). TRUE, the other direction, is refused: returns FALSE and changes nothing.
    BOOL UpdateData(BOOL bSaveAndValidate);

    HWND GetSafeHwnd() const { return m_hWnd; }

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    // Applies the template's control-initialisation data, centres the dialog and copies the
    // fields into the controls. Returns TRUE: the focus goes to the first tab stop.
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    // Every message but WM_INITDIALOG, before the dialog's default processing: returns true
    // when it handled the message, with its result in lResult (0 unless set); false leaves
    // it to the default processing. A derived class switches on the messages it handles,
    // calls a short handler for each and passes the rest to its base. This one handles OK
    // and Cancel (OnOK, OnCancel).
    virtual bool OnMessage(UINT nMessage, WPARAM wParam, LPARAM lParam, LRESULT& lResult);

    HWND m_hWnd = nullptr;

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam);
    void ExecuteDialogInit();
    void CenterWindow();

    UINT m_nIDTemplate;
    HWND m_hParent;
};

// Registers the window class "MfcLink" (the link control of the dialog templates). Returns
// false when it could not be registered.
bool RegisterLinkControl(HINSTANCE hInstance);

// The string nID of the program's string table; empty when there is none.
std::wstring LoadResourceString(UINT nID);

// 8-bit text (from the network or the resources) widened with the thread's ANSI code page,
// as it enters a window text. Empty when it cannot be converted.
std::wstring Widen(std::string_view str);
// The other way, for text from the window system (the command line) that goes to the
// program's 8-bit parts. Characters the code page lacks become '?'.
std::string Narrow(std::wstring_view str);

// UTF-8 text (the simulator link's words and names) widened for a window; a byte that is no
// UTF-8 becomes U+FFFD.
std::wstring WidenUtf8(std::string_view str);
