# shellcheck shell=bash
# --- A restarted simulator: the first key's transmit fails on the dead session --------------
LOG5=$WORK/calls-restart.txt
CORVANEL_SIM_FAIL_TRANSMIT=1 open_copy restart "$LOG5"
RESTART_PID=$COPY_PID
RESTART=$COPY_MAIN
if [[ -n $RESTART ]]; then
    check "after a simulator restart the first key still gets 200" \
        test "$(keys_answered 1)" = 200
    HANDLE5=$(session_handle "$LOG5")
    HANDLE6=$(grep '^open' "$LOG5" | sed -n '2s/.* handle=//p')
    {
        session_calls recorder "$HANDLE5"
        press_calls recorder "$HANDLE5" 23 | head -n1 | sed 's/$/ result=fail/'
        echo "close handle=$HANDLE5"
        session_calls recorder "$HANDLE6"
        press_calls recorder "$HANDLE6" 23
    } >"$WORK/expected-restart.txt"
    check "... recorded: the refused press, a close, a new session with 69 mappings, and the key pressed and released on it" \
        test -n "$HANDLE6" -a "$HANDLE6" != "$HANDLE5" -a \
        "$(cat "$LOG5" 2>/dev/null)" = "$(cat "$WORK/expected-restart.txt")"
    check "... and that copy ends, closing the new session once" \
        ends_closing "$RESTART" "$RESTART_PID" "$LOG5" 2 "$HANDLE6"
else
    fail "the copy for the simulator restart did not start"
fi

