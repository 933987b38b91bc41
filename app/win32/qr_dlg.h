// The QR code window: the CDU page's address (the server's shown address) as a QR code for a
// phone's camera and as text, the computer's other addresses for when the phone cannot reach
// that one, and each CDU's link to the simulator in words (app/link_text.h): the place where
// a Windows user sees the whole connection. It reads the addresses once, when it opens: the
// server chooses them when it starts listening and keeps them while it listens. The link's
// words it reads again every kQrLinkRefreshMs. OK, Escape or the close box end it. It runs
// modally; its loop keeps dispatching the main window's socket notifications and timer.
#pragma once

#include "app/qr_code.h"
#include "app/win32/framework.h"
#include "app/win32/resource.h"

#include <string>

// The side of one module at 96 DPI, in pixels: a typical address (version 3, 29 modules
// and the quiet zone) comes to 185 pixels, about 5 cm, which a phone reads from arm's length.
constexpr int kQrModulePixels = 5;
// The fewest pixels per module drawn whatever the DPI: smaller modules blur together in a
// phone camera's picture of a screen.
constexpr int kQrMinModulePixels = 3;
// The least height of the box with each CDU's link, in dialog units (about five lines), when
// the window has to give up height to fit the screen: the box scrolls, so the rest of its
// words stay a scroll away.
constexpr int kQrMinLinkHeightDlu = 42;
// The DPI at which Windows draws at 100%: kQrModulePixels is scaled from it.
constexpr int kQrBaseDpi = 96;
// How often the window reads the link's state again: a change (the simulator started, a
// screen that came) shows within half a second, at the cost of a few string compares.
constexpr UINT kQrLinkRefreshMs = 500;

class CQrCodeDlg : public CDialogEx {
public:
    CQrCodeDlg();

    std::wstring m_strAddress; // shown in IDC_QR_ADDRESS: the page's address, or why none
    std::wstring m_strOthers;  // shown in IDC_QR_OTHERS: the other addresses, one a line
    std::wstring m_strLink;    // shown in IDC_QR_LINK: each CDU's link, in words

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    // Reads the addresses from the server, encodes the code, sizes the window around it and
    // gives OK the focus. Returns FALSE: the focus is set.
    BOOL OnInitDialog() override;
    bool OnMessage(UINT nMessage, WPARAM wParam, LPARAM lParam, LRESULT& lResult) override;

private:
    // Draws the code, quiet zone included, in whole pixels per module. False for any
    // control but the code's.
    bool OnDrawItem(const DRAWITEMSTRUCT& item) const;
    // Fills the code and both texts from the keypad server's shown address, port and
    // addresses; without a listening server, the text says so and there is no code.
    void ReadServer();
    // Gives the code's control the code's size (none without a code), centres it, widens the
    // window when the code is wider than it, and moves the controls below by the difference.
    // A window taller than the screen's work area gives up the height of the link's box (down
    // to kQrMinLinkHeightDlu), then module pixels (down to kQrMinModulePixels).
    void Layout();
    // Reads each CDU's link again; writes the control only when its words changed, so a
    // reader's scrolling or selection is left alone otherwise.
    void ReadLink();
    // Both CDUs' links in words, a line each (more for one without its screen).
    static std::wstring LinkWords();

    QrCode m_code; // empty when there is no address to show
    int m_nModulePixels = kQrMinModulePixels;
};
