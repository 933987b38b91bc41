# shellcheck shell=bash
# --- The About box, with a key sent while it is open ----------------------------------------
# On the first copy.
ABOUT=$(from_menu "$MAIN" 0x10 "About Corvanel")
if [[ -n $ABOUT ]]; then
    pass "the About box opened from the system menu"
    # An icon control's text is the icon's resource number, not text: left out.
    probe children "$ABOUT" | awk -F'\t' -v OFS='\t' '$3 == "0x50000003" { $4 = "" } { print }' \
        >"$WORK/about.txt"
    printf '%s\n' $'-1\tStatic\t0x50000003\t' \
        $'-1\tStatic\t0x50020080\tCorvanel, Version 1.0' \
        $'-1\tStatic\t0x50020000\tKeypad for the left CDU' \
        $'1\tButton\t0x50030001\tOK' >"$WORK/about-expected.txt"
    check "the About box shows the icon, name and version, second line and OK" \
        cmp -s "$WORK/about.txt" "$WORK/about-expected.txt"
    "${CURL[@]}" --output /dev/null "$BASE/PB_CLR?" 2>>"$WORK/curl.log"
    check "a key sent while the About box is open reaches the key log" \
        test "$(probe text "$MAIN" 1007)" = "EXEC CLR "
    check "... and the simulator library" \
        test "$(tail -n2 "$LOG1")" = "$(press_calls recorder "$HANDLE1" 69)"
    screenshot "$ABOUT" "About box" "$BUILD/corvanel-about.png"
    check "the About box closes with OK" ok_closes "$ABOUT"
else
    fail "the About box did not open from the system menu"
fi

