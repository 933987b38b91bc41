// What the keypad server shows the user: the status line, the key log and start-up failures.
// Implemented by the Windows dialog, the Linux console view and the tests' view (which also
// implement what the simulator link reports, sim/link_report.h).
#pragma once

// Replaces the status line ("Connect to ...", "Connected from ...").
void SetStatusText(const char* szText);

// Adds one key name, as cut from the request, to the key log.
void AppendKeyLog(const char* szName);

// Reports that listening could not start: szWhat is "socket() failed" or "bind() failed",
// nError the platform's error code.
void ShowStartupError(const char* szWhat, int nError);
