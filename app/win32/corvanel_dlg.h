// The main dialog: where to connect, who is connected and the last keys pressed. Its window
// receives the socket notifications that drive the keypad server.
#pragma once

#include "app/win32/framework.h"
#include "app/win32/resource.h"
#include "server/server_limits.h"
#include "sim/client/protocol_transport.h"

#include <string>

class CCorvanelDlg : public CDialogEx {
public:
    CCorvanelDlg();

    HICON m_hIcon;
    std::wstring m_strStatus; // shown in IDC_STATUS
    std::wstring m_strKeyLog; // shown in IDC_KEYLOG
    // Set before DoModal from the command line (app/options.h). Where to listen: an empty
    // address listens on every address of the computer.
    std::string m_strAddress;
    int m_nPort = kDefaultPort;
    // The simulator on another PC (--simulator), reached over the network only; otherwise
    // the client library, and without one the simulator this PC has.
    bool m_bRemoteSimulator = false;
    ProtocolEndpoint m_remoteSimulator;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    bool OnMessage(UINT nMessage, WPARAM wParam, LPARAM lParam, LRESULT& lResult) override;

private:
    // Our system menu items (About, the QR code); false for the system's own.
    bool OnSysCommand(UINT nID);
    // Paints the minimised window's icon; false when the dialog paints itself.
    bool OnPaint();
    // Stops serving and closes the simulator session as the window goes.
    void OnDestroy();
    // Places "(Donate at", the link and ")" as one centred line by their texts' widths.
    void LayoutDonateLine();
};

// The main dialog, set while it initialises and never cleared; the keypad server reaches the
// status line and the key log through it.
extern CCorvanelDlg* g_pMainDlg;
