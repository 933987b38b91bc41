// The built-in simulator stand-in of the Linux program: it accepts every call and prints one
// line for each ("Simulator: ..."), so a developer sees exactly what the simulator would get.
#pragma once

// Where the stand-in's lines go: pfnPrint receives each line without its newline and must not
// block (the program hands it its console, app/posix/console_out.h). Until one is set, or
// with nullptr, the lines go nowhere.
using SimStandInPrinter = void (*)(const char* szLine);
void SimStandInSetPrinter(SimStandInPrinter pfnPrint);

// Quiet: accept the calls without printing (for load runs).
void SimStandInSetQuiet(bool bQuiet);
