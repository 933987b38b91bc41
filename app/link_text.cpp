#include "app/link_text.h"

#include <cctype>

#include "sim/cdu_lights.h"
#include "sim/sim_link.h"

std::string DescribeCduLink(CduSide side) {
    std::string str = side == CduSide::Right ? "Right CDU: " : "Left CDU: ";
    LinkState state = SimLink::State(side);
    if (!SimLink::IsConnected()) {
        str += state == LinkState::NoLibrary ? "no simulator library (SimConnect) found."
                                             : "simulator not running.";
        return str;
    }
    const std::string& strName = SimLink::SimulatorName();
    str += strName.empty() ? "connected to the simulator" : "connected to \"" + strName + "\"";
    switch (state) {
    case LinkState::Connected:
        return str + ", screen arriving.";
    case LinkState::NoScreen: {
        // The setup's first words continue the sentence.
        std::string strSetup = BroadcastSetupText(SimLink::Kind(), side);
        if (!strSetup.empty())
            strSetup[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(strSetup[0])));
        return str + ", no screen: " + strSetup;
    }
    case LinkState::NoLibrary:
    case LinkState::NotRunning:
        break;
    }
    return str + ", waiting for the screen.";
}
