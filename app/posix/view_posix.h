// The Linux program's view: status line, key log and simulator calls as console lines.
#pragma once

#include <string>

// Quiet: print the first status line only (where to connect), nothing per event.
void ConsoleSetQuiet(bool bQuiet);
