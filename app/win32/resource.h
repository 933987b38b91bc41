// Identifiers of the program's resources and controls, shared by the resource script and
// the code.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN_DIALOG 102
#define IDR_MAINFRAME 128

#define IDM_ABOUTBOX 0x0010

#define IDC_DONATE_LINK 1001
#define IDC_STATUS 1004
#define IDC_KEYLOG 1007

// Resource type of a dialog's control-initialisation data.
#define RT_DIALOG_INIT 240
