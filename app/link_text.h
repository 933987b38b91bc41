// The simulator link of one CDU in words, for a user looking at the program rather than at
// the page (the Windows program's QR code window): whether the simulator is there, its
// name, and whether that CDU's screen comes, or what to turn on when it does not.
#pragma once

#include <string>

#include "sim/cdu_screen.h"

// One CDU's link as the simulator link has it now, as lines apart by '\n':
//   Left CDU: no simulator library (SimConnect) found.
//   Left CDU: simulator not running: start the flight simulator on this PC.
//   Left CDU: simulator not answering: start it, and let it take network clients.
//             (when the program reaches the simulator over the network)
//   Left CDU: connected to "KittyHawk", waiting for the screen.
//   Left CDU: connected to "KittyHawk", screen arriving.
//   Left CDU: connected to "KittyHawk", no screen: turn on the CDU broadcast in ...
//   [SDK]
//   ...
// (the last with the lines of BroadcastSetupText for that simulator and side). A simulator
// that has not named itself yet is "the simulator".
std::string DescribeCduLink(CduSide side);
