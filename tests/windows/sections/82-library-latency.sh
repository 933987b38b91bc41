# shellcheck shell=bash
# --- A screen leaves for the phones when the library has it, not on the next tick -----------
# The library signals the event handle the program gave its open whenever a message waits; in
# its echo mode (CORVANEL_SIM_ECHO=1) it answers each press with a screen counting the
# presses. Each tap's screen must reach the page's event stream; the time from the tap to it
# is the figure (scripts/lib/sim_latency.py), for BENCHMARKS.md, not a pass mark: the timer
# alone would give about 50 ms. Takes only the copies' helpers, so it also runs alone
# (CORVANEL_WINE_SECTIONS=82-library-latency, as scripts/bench --simulator-latency does).
# Bounded: LIBRARY_TAPS taps (200 unless set), 2 s at most each.
ECHO_LOG=$WORK/calls-echo.txt
CORVANEL_SIM_ECHO=1 open_copy echo "$ECHO_LOG"
ECHO_PID=$COPY_PID
ECHO_MAIN=$COPY_MAIN
if [[ -n $ECHO_MAIN ]]; then
    check "the program gives the library's open an event handle" \
        grep -q '^open name="Corvanel" .* event=given ' "$ECHO_LOG"
    ECHO_LOAD=$(cut -d' ' -f1-3 /proc/loadavg)
    ECHO_OUT=$(timeout 600 python3 "$HERE/../../scripts/lib/sim_latency.py" "$PORT" \
        --taps "${LIBRARY_TAPS:-200}" --label library 2>&1)
    ECHO_RC=$?
    echo "  tap to screen through the library (its event handle), load average $ECHO_LOAD at" \
        "the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end:"
    echo "  ${ECHO_OUT//$'\n'/$'\n'  }"
    check "every tap's screen, handed out by the library, reached the event stream" \
        test "$ECHO_RC" = 0
    check "... each one once, as the library's echo: $(grep -c ' press=' "$ECHO_LOG") screens" \
        test "$(grep -c ' press=' "$ECHO_LOG")" = "${LIBRARY_TAPS:-200}"
    check "... and that copy ends on a close message" close_copy "$ECHO_MAIN" "$ECHO_PID"
else
    fail "the copy for the library's screens did not start"
fi
