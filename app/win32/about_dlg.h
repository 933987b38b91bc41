// The About box: name, version and a line about the program; OK, Escape or the close box
// end it.
#pragma once

#include "app/win32/framework.h"
#include "app/win32/resource.h"

class CAboutDlg : public CDialogEx {
public:
    CAboutDlg() : CDialogEx(IDD_ABOUTBOX) {}
};
