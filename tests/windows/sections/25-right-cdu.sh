# shellcheck shell=bash
# --- The right-hand CDU's keys over /cdu/key ------------------------------------------------
# The session maps the right CDU's 69 events when its first key comes, and only then: client
# event 100 + n for #(70237 + n). A tap is pressed once per page and number; a retry gets the
# first answer and presses nothing. On the first copy.
LOG1_LINES=$(wc -l <"$LOG1")
calls_since() { tail -n +$((LOG1_LINES + 1)) "$LOG1"; }
check 'GET /cdu/key?side=R&name=EXEC&page=wine&seq=1 gets 200 {"ok":true,"seq":1}' \
    test "$(cdu_key R EXEC 1)" = $'{"ok":true,"seq":1}\n200'
{
    map_calls recorder "$HANDLE1" 101 70238
    press_calls recorder "$HANDLE1" 123
} >"$WORK/expected-right.txt"
calls_since >"$WORK/calls-right.txt"
check "recorded: the right CDU's 69 mappings, client events 101..169 for #70238..#70306, then EXEC's (123) press and release" \
    cmp -s "$WORK/calls-right.txt" "$WORK/expected-right.txt"
check "... EXEC's own mapping among them: client event 123 for #70260" \
    grep -qx "map handle=$HANDLE1 event=123 name=\"#70260\"" "$WORK/calls-right.txt"
check "the key log reads \"EXEC CLR DEL R:EXEC \"" \
    test "$(probe text "$MAIN" 1007)" = "EXEC CLR DEL R:EXEC "
check "a second right-hand key (CLR, seq=2) gets 200" \
    test "$(cdu_key R CLR 2)" = $'{"ok":true,"seq":2}\n200'
press_calls recorder "$HANDLE1" 169 >>"$WORK/expected-right.txt"
check "... and maps nothing again: only CLR's (169) press and release are added" \
    cmp -s <(calls_since) "$WORK/expected-right.txt"
check "a retry of seq=1 gets the first answer again" \
    test "$(cdu_key R EXEC 1)" = $'{"ok":true,"seq":1}\n200'
check "... and presses nothing" cmp -s <(calls_since) "$WORK/expected-right.txt"
check "the key log reads \"EXEC CLR DEL R:EXEC R:CLR \": the retry is not logged" \
    test "$(probe text "$MAIN" 1007)" = "EXEC CLR DEL R:EXEC R:CLR "

