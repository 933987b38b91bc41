// The Linux program's view: the status line, the key log and the link's state as console lines.
#pragma once

#include <string>

// Quiet: print the first status line only (where to connect), nothing per event.
void ViewSetQuiet(bool bQuiet);
