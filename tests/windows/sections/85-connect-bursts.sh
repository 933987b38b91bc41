# shellcheck shell=bash
# --- Bursts of connects, and an attempt to make an answered tap press again ----------------
# Bursts of 8, 12, 80 and 120 connects at once (a browser opens six, phones more), a tap on
# each: a connect the listen queue had no room for waits a second for its SYN to be sent
# again, so none may take that long. Then a phone on 127.0.0.2 has a CDU tap answered,
# another client on 127.0.0.1 taps an unknown key under 300 new page ids, presses keys under
# 300 more (far past its share of the memory of taps) and taps them all again, while the
# phone taps 8 new pages; then the phone sends the retry of its tap and the same seq with
# another key: each new page of the phone is pressed (MENU, client event 18, once each), the
# retry is answered as the first time without a press, the other key gets 409, and EXEC
# (client event 23) is pressed once. Bounded: 20 s a burst, 60 s a socket, 150 s in all.
open_copy network "$WORK/calls-network.txt"
NETWORK_PID=$COPY_PID
NETWORK_MAIN=$COPY_MAIN
if [[ -n $NETWORK_MAIN ]]; then
    CONNECTS_OUT=$(timeout 150 python3 "$HERE/../../scripts/lib/connect_burst.py" "$PORT" \
        --bursts 8,12,80,120 --limit 20 2>&1)
    CONNECTS_RC=$?
    echo "$CONNECTS_OUT"
    STALLED=$(sed -n 's/.*\bstalled=\([0-9]*\).*/\1/p' <<<"$CONNECTS_OUT")
    check "every tap of the connect bursts is answered 200" test "$CONNECTS_RC" = 0
    check "no connect of the bursts stalled a second or more (${STALLED:-no figure} stalled)" \
        test "${STALLED:-1}" = 0
    EVICT_OUT=$(timeout 150 python3 "$HERE/../../scripts/lib/tap_eviction.py" "$PORT" \
        --unknown 300 --pressing 300 --rounds 1 --phone-pages 8 --key EXEC --other CLR \
        --phone-key MENU 2>&1)
    EVICT_RC=$?
    echo "  eviction: $EVICT_OUT"
    EXEC_PRESSES=$(grep -c ' event=23 data=0x20000000 ' "$WORK/calls-network.txt")
    MENU_PRESSES=$(grep -c ' event=18 data=0x20000000 ' "$WORK/calls-network.txt")
    echo "  presses per answered tap: $EXEC_PRESSES; of the phone's 8 new pages: $MENU_PRESSES"
    check "while another client floods the memory of taps, every new page of the phone is answered 200, its retry as the first time, and the same seq with another key gets 409" \
        test "$EVICT_RC" = 0
    check "the phone's answered tap pressed EXEC once ($EXEC_PRESSES)" test "$EXEC_PRESSES" = 1
    check "each new page of the phone pressed MENU once ($MENU_PRESSES of 8)" \
        test "$MENU_PRESSES" = 8
    check "... and that copy ends on a close message" close_copy "$NETWORK_MAIN" "$NETWORK_PID"
else
    fail "the copy for the connect bursts and the taps did not start"
fi

