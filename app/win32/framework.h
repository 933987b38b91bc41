// A small window framework: the least this program needs of an application framework.
// An application object whose InitInstance runs the program, modal dialogs with a table of
// message handlers, text exchange between fields and controls, the application message box,
// and the link control's window class. Everything runs on the one user-interface thread.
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

    // Registers with the restart manager when m_dwRestartManagerSupportFlags asks for it.
    // Returns TRUE. Derived classes call it from their own InitInstance.
    virtual BOOL InitInstance();

    // The application's name: the executable's base name ("Corvanel" for Corvanel.exe).
    const wchar_t* AppName() const { return m_strAppName.c_str(); }

    DWORD m_dwRestartManagerSupportFlags = 0;
    CDialogEx* m_pMainWnd = nullptr;

private:
    std::wstring m_strAppName;
};

CWinApp* AfxGetApp();

// Shows szText with one OK button and an exclamation icon, captioned with the application's
// name and owned by the main window when there is one. Returns the button pressed.
int AfxMessageBox(const wchar_t* szText, UINT nType = MB_OK | MB_ICONEXCLAMATION);

// One direction of a text exchange between a dialog's fields and its controls.
struct CDataExchange {
    CDialogEx* m_pDlgWnd;
    BOOL m_bSaveAndValidate; // TRUE: controls to fields; FALSE: fields to controls
};

// Moves strValue to or from the text of control nIDC.
void DDX_Text(CDataExchange* pDX, int nIDC, std::wstring& strValue);

// A modal dialog on a template of the program's resources.
class CDialogEx {
public:
    // A message handler: returns true when it handled the message, with its result in
    // lResult; false leaves the message to the dialog's default processing.
    using Handler = bool (*)(CDialogEx& dlg, WPARAM wParam, LPARAM lParam, LRESULT& lResult);
    struct MessageMapEntry {
        UINT nMessage;
        Handler pfnHandler;
    };

    explicit CDialogEx(UINT nIDTemplate, HWND hParent = nullptr);
    virtual ~CDialogEx();
    CDialogEx(const CDialogEx&) = delete;
    CDialogEx& operator=(const CDialogEx&) = delete;

    // Creates the dialog and runs its modal loop until EndDialog. Returns the value passed
    // to EndDialog, or -1 when the dialog could not be created.
    INT_PTR DoModal();
    void EndDialog(INT_PTR nResult);

    // FALSE copies the fields into the controls, TRUE the controls into the fields.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    HWND GetSafeHwnd() const { return m_hWnd; }

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    // Applies the template's control-initialisation data, centres the dialog and copies the
    // fields into the controls. Returns TRUE: the focus goes to the first tab stop.
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    // The derived class's handlers, looked at before the dialog's default processing.
    virtual const MessageMapEntry* GetMessageMap(std::size_t& nCount) const;

    void OnDestroy() {}
    HWND m_hWnd = nullptr;

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam);
    bool Dispatch(UINT nMessage, WPARAM wParam, LPARAM lParam, LRESULT& lResult);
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
