# shellcheck shell=bash
# --- The QR code window, with a key sent while it is open -----------------------------------
# On the first copy. The code is read back from the screen's pixels: what a phone's camera
# would see.
QR=$(qr_window "$MAIN")
if [[ -n $QR ]]; then
    pass "the QR code window opened from the system menu"
    check "it shows the CDU page's address as text ($PAGE_URL)" \
        test "$(probe text "$QR" 1011)" = "$PAGE_URL"
    # The other addresses vary with the machine: one CDU page address a line, never the
    # shown one, or the note that there are none.
    QR_OTHERS=$(probe text "$QR" 1012 | tr -d '\r')
    echo "  other addresses: ${QR_OTHERS//$'\n'/, }"
    check "... and the other addresses, each as the page's address, without the shown one" \
        python3 -c '
import ipaddress, re, sys
lines, shown = sys.argv[1].split("\n"), sys.argv[2]
if lines == ["(none: this is the computer\x27s only address)"]:
    sys.exit(0)
for line in lines:
    m = re.fullmatch(r"http://([0-9.]+):8001/cdu", line)
    if not m or m.group(1) == shown:
        sys.exit(1)
    ipaddress.IPv4Address(m.group(1))
' "$QR_OTHERS" "$SHOWN_ADDRESS"
    check "... and OK" test "$(probe children "$QR" | awk -F'\t' '$2 == "Button" { print $1 ":" $4 }' | tr '\n' '|')" = "1:OK|"
    QR_LINK=$(probe text "$QR" 1013 | tr -d '\r')
    echo "  the link, in the window: ${QR_LINK//$'\n'/ | }"
    check "... and each CDU's link: a simulator that did not name itself, its screen awaited or not come" \
        python3 -c '
import re, sys
lines = sys.argv[1].split("\n")
left = [l for l in lines if l.startswith("Left CDU: ")]
right = [l for l in lines if l.startswith("Right CDU: ")]
ok = r"(Left|Right) CDU: connected to the simulator, (waiting for the screen\.|no screen: turn on the CDU broadcast in the 737.s options file .*)"
sys.exit(0 if len(left) == 1 and len(right) == 1 and all(re.fullmatch(ok, l) for l in left + right) else 1)
' "$QR_LINK"
    QR_PIXELS=$(qr_pixels "$QR" 5)
    check "the code is drawn crisp at 96 DPI: $QR_PIXELS" test $? = 0
    screenshot "$QR" "QR code window" "$BUILD/corvanel-qr.png"
    QR_TEXT=$(timeout 30 zbarimg --nodbus --raw -q "$BUILD/corvanel-qr.png" 2>>"$WORK/zbarimg.log")
    check "the screenshot's QR code reads \"$PAGE_URL\" (read: \"$QR_TEXT\")" \
        test "$QR_TEXT" = "$PAGE_URL"
    "${CURL[@]}" --output /dev/null "$BASE/PB_DEL?" 2>>"$WORK/curl.log"
    check "a key sent while the QR code window is open reaches the key log" \
        test "$(probe text "$MAIN" 1007)" = "EXEC CLR DEL "
    check "the QR code window closes with OK" ok_closes "$QR"
else
    fail "the QR code window did not open from the system menu"
fi

