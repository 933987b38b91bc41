// What the program shows the user: the status line, the key log, start-up failures and the
// state of the simulator link.
// Implemented by the Windows dialog, the Linux console view and the tests' view.
#pragma once

// Replaces the status line ("Connect to ...", "Connected from ...").
void SetStatusText(const char* szText);

// Adds one key name, as cut from the request, to the key log.
void AppendKeyLog(const char* szName);

// Reports that listening could not start: szWhat is "socket() failed" or "bind() failed",
// nError the platform's error code.
void ShowStartupError(const char* szWhat, int nError);

// Reports a change of the simulator link, e.g. "L connected, R no-screen": each CDU's side
// and its state as LinkStateName (sim/sim_link.h) writes it. Called only when the text
// changes.
void ShowLinkState(const char* szText);
