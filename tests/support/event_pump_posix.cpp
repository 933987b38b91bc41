#include "tests/support/event_pump.h"

#include <fcntl.h>

#include "app/posix/socket_events_posix.h"

bool StartEventPump() {
    return true;
}

void PumpEvents(int nTimeoutMs) {
    PollOnce(nTimeoutMs);
}

bool SetNonBlocking(SocketHandle s) {
    int nFlags = fcntl(s, F_GETFL, 0);
    return nFlags >= 0 && fcntl(s, F_SETFL, nFlags | O_NONBLOCK) == 0;
}
