# shellcheck shell=bash
# --- A second copy while the first holds the port -------------------------------------------
# Its message box and its own dialog and session, beside the first copy (MAIN).
LOG2=$WORK/calls-second.txt
start_copy second "$LOG2"
SECOND_PID=$COPY_PID
BOX=$(wait_box)
if [[ -n $BOX ]]; then
    BOX_CHILDREN=$(probe children "$BOX")
    # The box's text: "bind() failed" as its own first line, then where and what to do.
    check "the second copy shows \"bind() failed\" captioned \"Corvanel\", that line first" \
        grep -q $'\tbind() failed$' <<<"$BOX_CHILDREN"
    check "... then where it cannot listen and what to do" \
        has_all "$BOX_CHILDREN" "Corvanel cannot listen on 0.0.0.0:$PORT (every address of this computer): " \
        "Is another Corvanel running? Try --port with another port (for example --port $((PORT + 1)))."
    check "... with one button, OK" \
        test "$(awk -F'\t' '$2 == "Button" { print $4 }' <<<"$BOX_CHILDREN" | tr '\n' '|')" = "OK|"
    check "... and an icon" has_icon <<<"$BOX_CHILDREN"
    probe command "$BOX" 1
else
    fail "the second copy showed no message box"
fi
SECOND_MAIN=$(probe wait-dialogs main 2 "$WAIT_MS" | awk -F'\t' -v first="$MAIN" '$1 != first { print $1; exit }')
if [[ -n $SECOND_MAIN ]]; then
    pass "the second copy's dialog opened"
    check "its status line is empty" test -z "$(probe text "$SECOND_MAIN" 1004)"
    check "the second copy opened a session of its own, mapped the 69 events and asked for the screens" \
        just_session "$LOG2"
    QR2=$(qr_window "$SECOND_MAIN")
    if [[ -n $QR2 ]]; then
        check "its QR code window says there is no address to show, and shows no code" \
            test "$(probe text "$QR2" 1011)" = \
            "The keypad server is not listening, so there is no address to show." -a \
            "$(probe item-rect "$QR2" 1010 | cut -d+ -f1)" = 0x0
        ok_closes "$QR2"
    else
        fail "the second copy's QR code window did not open"
    fi
    check "the second copy ends on a close message" close_copy "$SECOND_MAIN" "$SECOND_PID"
else
    fail "the second copy's dialog did not open"
fi

