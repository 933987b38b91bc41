#include "app/link_text.h"

#include <cctype>
#include <string_view>

#include "sim/cdu_lights.h"
#include "sim/client/sim_client.h"
#include "sim/sim_link.h"

std::string DescribeCduLink(CduSide side) {
    std::string str = side == CduSide::Right ? "Right CDU: " : "Left CDU: ";
    LinkState state = SimLink::State(side);
    if (state == LinkState::NoLibrary)
        return str + "no simulator library (SimConnect) found.";
    if (state == LinkState::NotRunning) {
        // Over the network the simulator may run and still not take this PC's connections.
        if (std::string_view(SimClientVia()) == "network")
            return str + "simulator not answering: start it, and let it take network clients.";
        return str + "simulator not running: start the flight simulator on this PC.";
    }
    const std::string& strName = SimLink::SimulatorName();
    str += strName.empty() ? "connected to the simulator" : "connected to \"" + strName + "\"";
    if (state == LinkState::NoScreen) {
        // The setup's first words continue the sentence.
        std::string strSetup = BroadcastSetupText(SimLink::Kind(), side);
        if (!strSetup.empty())
            strSetup[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(strSetup[0])));
        return str + ", no screen: " + strSetup;
    }
    return str +
           (SimLink::Screen(side) != nullptr ? ", screen arriving." : ", waiting for the screen.");
}
