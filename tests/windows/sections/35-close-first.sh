# shellcheck shell=bash
# --- A tap right after a connection that a 405 ended (on the first copy) --------------------
# The 405's connection may leave a close notification queued after its handle value went to
# the next connection; that connection's tap must still be answered.
LATE_OUT=$(timeout 150 python3 "$HERE/late_close_rounds.py" 127.0.0.1 "$PORT" 50 2>&1)
LATE_RC=$?
grep '^round' <<<"$LATE_OUT" | head -n5 | sed 's/^/  /'
check "taps right after a connection a 405 ended: $(tail -n1 <<<"$LATE_OUT") rounds" \
    test "$LATE_RC" = 0

# --- Closing the first copy -----------------------------------------------------------------
check "the first copy still serves keys" \
    grep -qx 'Button EXEC pressed' <<<"$("${CURL[@]}" "$BASE/PB_EXEC?" 2>>"$WORK/curl.log")"
check "a close message ends the first copy" close_copy "$MAIN" "$FIRST_PID"
check "exactly one close was recorded, the last call, on the session's handle" \
    test "$(grep -c '^close' "$LOG1")" = 1 -a "$(tail -n1 "$LOG1")" = "close handle=$HANDLE1"
check "the port is free again" port_free

