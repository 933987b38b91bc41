# shellcheck shell=bash
# --- Honest taps: a simulator that fails, over TCP and over the simulator's pipe -------------
# The program without a library (WORK/no-library, made in 70-library-search) reaches the
# fake simulator through --simulator (corvanel_fakesim_tcp.exe) and then through the
# simulator's pipe (corvanel_fakesim.exe), while the fake never answers, closes each
# connection at once, drops SYNs (TCP only: a full listen queue), stops reading (a 4 KiB
# receive buffer, taps at 200 a second) or goes away, and a phone taps: the taps answered
# 200 must be exactly the presses the fake received (scripts/lib/honest_taps.py, which starts
# both programs under this Wine). Bounded: 600 s for each way.
for HONEST_WAY in tcp pipe; do
    HONEST_FAKE=$BUILD/tests/fakesim/corvanel_fakesim_tcp.exe
    HONEST_ARGS=()
    if [[ $HONEST_WAY == pipe ]]; then
        HONEST_FAKE=$BUILD/tests/fakesim/corvanel_fakesim.exe
        HONEST_ARGS=(--pipe)
    fi
    HONEST_OUT=$(cd "$WORK" && timeout --kill-after=10 600 python3 \
        "$HERE/../../scripts/lib/honest_taps.py" --wine --port "$PORT" \
        --program "$WORK/no-library/Corvanel.exe" --fake "$HONEST_FAKE" "${HONEST_ARGS[@]}" 2>&1)
    HONEST_RC=$?
    while IFS= read -r HONEST_LINE; do echo "  [$HONEST_WAY] $HONEST_LINE"; done <<<"$HONEST_OUT"
    check "over the $HONEST_WAY way, every tap answered 200 reached the simulator and none refused did" \
        test "$HONEST_RC" = 0
done
