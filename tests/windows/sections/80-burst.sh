# shellcheck shell=bash
# --- A burst from one pipelining client: the timer keeps running and others get turns ------
# One client pipelines 10,000 taps and reads its answers at once; meanwhile another client
# taps every 100 ms and the probe reads the key log (WM_GETTEXT) every 20 ms. WM_TIMER comes
# only when no other message waits, so the timer's work must run from the socket path too,
# and no connection may be served to its end while the others wait. The figures are the
# point; the checks allow far more than they show: only a timer that stops or one
# connection served to its end breaks them. Bounded: 120 s for the burst, then it stops.
BURST_TIMES=$WORK/dispatch-times.txt
BURST_STOP=$WORK/burst.stop
rm -f "$BURST_TIMES" "$BURST_STOP"
CORVANEL_SIM_DISPATCH_TIMES=$(winpath "$BURST_TIMES") open_copy burst "$WORK/calls-burst.txt"
BURST_PID=$COPY_PID
BURST_MAIN=$COPY_MAIN
if [[ -n $BURST_MAIN ]] && wait_line . "$BURST_TIMES"; then
    BEFORE_LINES=$(wc -l <"$BURST_TIMES")
    timeout 150 wine "$WORK/probe.exe" text-times "$BURST_MAIN" 1007 "$(winpath "$BURST_STOP")" \
        130000 >"$WORK/text-times.txt" 2>>"$WORK/probe.log" &
    TEXT_PID=$!
    PIDS+=("$TEXT_PID")
    BURST_OUT=$(timeout 150 python3 "$HERE/../../scripts/lib/burst.py" "$PORT" --taps 10000 \
        --interval 0.1 --limit 120 --stop-file "$BURST_STOP" 2>&1)
    BURST_RC=$?
    touch "$BURST_STOP" # also when the script did not get that far
    wait "$TEXT_PID"
    # The gaps from the last call before the burst to the first one after it.
    AFTER_LINES=$(wc -l <"$BURST_TIMES")
    for ((i = 0; i < WAIT_S * 10; i++)); do
        (($(wc -l <"$BURST_TIMES") > AFTER_LINES)) && break
        sleep 0.1
    done
    GAP_MS=$(awk -v a="$BEFORE_LINES" -v b=$((AFTER_LINES + 1)) \
        'NR >= a && NR <= b { if (NR > a && $1 - prev > gap) gap = $1 - prev; prev = $1 }
         END { printf "%.0f", gap }' "$BURST_TIMES")
    figure() { sed -n "s/.*\b$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
    OTHER_MS=$(figure other_slowest_ms "$BURST_OUT")
    TEXT_OUT=$(cat "$WORK/text-times.txt" 2>/dev/null)
    echo "  burst: $BURST_OUT"
    echo "  the program's calls of the dispatch function: the longest gap was $GAP_MS ms"
    echo "  WM_GETTEXT to the key log meanwhile: ${TEXT_OUT:-no answer}"
    check "a 10,000-tap burst is answered whole and in order, and every tap of another client meanwhile too" \
        test "$BURST_RC" = 0
    check "the timer's work runs throughout the burst: the longest gap between two dispatch calls, $GAP_MS ms, is under 3 s" \
        test "${GAP_MS:-99999}" -lt 3000
    check "the other client is served in turns: its slowest tap, ${OTHER_MS:-none} ms, is under 3 s" \
        test "${OTHER_MS:-99999}" -lt 3000
    check "... and that copy ends on a close message" close_copy "$BURST_MAIN" "$BURST_PID"
else
    fail "the copy for the burst did not start or never took the simulator's messages"
fi

