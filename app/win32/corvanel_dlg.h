// The main dialog: where to connect, who is connected and the last keys pressed. Its window
// receives the socket notifications that drive the keypad server.
#pragma once

#include "app/win32/framework.h"
#include "app/win32/resource.h"

#include <string>

class CCorvanelDlg : public CDialogEx {
public:
    CCorvanelDlg();

    // Hands one socket notification to the keypad server. Returns 0.
    LRESULT OnKeypadSocket(WPARAM wParam, LPARAM lParam);

    HICON m_hIcon;
    std::wstring m_strStatus; // shown in IDC_STATUS
    std::wstring m_strKeyLog; // shown in IDC_KEYLOG

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    const MessageMapEntry* GetMessageMap(std::size_t& nCount) const override;

    void OnSysCommand(UINT nID, LPARAM lParam, bool& bHandled);
    bool OnPaint();
    HICON OnQueryDragIcon() const { return m_hIcon; }
    void OnDestroy();

private:
    static const MessageMapEntry kMessageMap[];
};

// The main dialog, set while it initialises and never cleared; the keypad server reaches the
// status line and the key log through it.
extern CCorvanelDlg* g_pMainDlg;
