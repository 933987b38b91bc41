// What the simulator link reports to the user. Implemented by each program's view (the
// Windows dialog, the Linux console) and by the tests' view.
#pragma once

// Reports a change of the simulator link, e.g. "L connected, R no-screen": each CDU's side
// and its state as LinkStateName (sim/sim_link.h) writes it. Called only when the text
// changes.
void ShowLinkState(const char* szText);
