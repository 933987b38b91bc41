// The built-in simulator stand-in of the Linux program: it accepts every call and prints one
// line for each ("Simulator: ..."), so a developer sees exactly what the simulator would get.
#pragma once

// Quiet: accept the calls without printing (for load runs).
void SimStandInSetQuiet(bool bQuiet);
