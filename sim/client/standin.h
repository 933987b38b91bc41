// The built-in simulator stand-in of the Linux program: it accepts every call and prints one
// line for each ("Simulator: ..."), so a developer sees exactly what the simulator would get.
// It also plays the aircraft's two CDUs, so the whole path of a screen can be seen without a
// simulator: it publishes their screens under the newer add-on's area names (the older
// names get nothing), as client data messages, whenever a screen changes. Each screen shows
// a title (at first "STAND-IN CDU L" / "... R"), a small cyan line under it and a scratchpad:
// letters, digits, "." and SLASH are typed into it (SPACE a space, PLUS_MINUS a "-"), up to
// 24 characters; CLR takes the last one back, DEL shows "DELETE", and any other key becomes
// the title (INIT_REF shows "INIT REF"). Their lights go out to the data area of the 737 it
// plays, read through whatever definition the client asks with: EXEC lights after a line
// select key (a change waiting) and goes out with EXEC; MSG lights when the scratchpad is
// full (24 characters) and goes out with CLR; CALL, FAIL and OFST stay out. It answers an
// open as a simulator does, naming itself kStandInName ("Corvanel stand-in"), which the link
// recognises.
#pragma once

// Where the stand-in's lines go: pfnPrint receives each line without its newline and must not
// block (the program hands it its console, app/posix/console_out.h). Until one is set, or
// with nullptr, the lines go nowhere.
using SimStandInPrinter = void (*)(const char* szLine);
void SimStandInSetPrinter(SimStandInPrinter pfnPrint);

// Quiet: accept the calls without printing (for load runs).
void SimStandInSetQuiet(bool bQuiet);

// Absent: there is no simulator; every open fails as when none runs (not as a missing
// library), and nothing is printed.
void SimStandInSetAbsent(bool bAbsent);
