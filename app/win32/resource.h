// Identifiers of the program's resources and controls, shared by the resource script and
// the code.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN_DIALOG 102
#define IDD_QRCODE 103
#define IDS_QRCODE 104
#define IDS_QR_NO_OTHERS 105
#define IDS_QR_NOT_LISTENING 106
#define IDR_MAINFRAME 128

// System menu commands: below 0xF000 and multiples of 16 (the system uses the low bits).
#define IDM_ABOUTBOX 0x0010
#define IDM_QRCODE 0x0020

#define IDC_DONATE_LINK 1001
#define IDC_DONATE_BEFORE 1002
#define IDC_DONATE_AFTER 1003
#define IDC_STATUS 1004
#define IDC_KEYLOG 1007
#define IDC_QR_CODE 1010
#define IDC_QR_ADDRESS 1011
#define IDC_QR_OTHERS 1012
#define IDC_QR_LINK 1013

// Resource type of a dialog's control-initialisation data.
#define RT_DIALOG_INIT 240
