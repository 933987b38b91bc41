# shellcheck shell=bash
# --- The QR code window shows each CDU's link while it is open (96 and 144 DPI) ------------
# The stand-in plays the current simulator; the left CDU's screen comes only once the window
# is open, the right one's never: the window must change its words by itself. With the link's
# words it is at its longest, and at every DPI it must fit the 768-pixel screen with its OK
# button: at 192 DPI (200 %) it would be far taller, so it gives up height (the link's box,
# then module pixels) and its code must still read.
LINK_SCREEN=$WORK/link-screen.bin
# link_text HWND: the QR window's words on the link, without carriage returns.
link_text() { probe text "$1" 1013 | tr -d '\r'; }
# wait_link_text HWND TEXT: the words become TEXT within WAIT_S.
wait_link_text() {
    local i
    for ((i = 0; i < WAIT_S * 10; i++)); do
        [[ $(link_text "$1") == "$2" ]] && return 0
        sleep 0.1
    done
    return 1
}
NO_SCREEN_R=$'Right CDU: connected to "KittyHawk", no screen: turn on the CDU broadcast in 737_Options.ini (the 737\'s work folder, pmdg-aircraft-73x\\work):\n[SDK]\nEnableDataBroadcast=1\nEnableCDUBroadcast.1=1\nThen restart the simulator.'
NO_SCREEN_L=${NO_SCREEN_R//Right CDU/Left CDU}
NO_SCREEN_L=${NO_SCREEN_L//EnableCDUBroadcast.1/EnableCDUBroadcast.0}
# on_screen RECT [ABOVE]: the rectangle (WxH+X+Y) lies within the 1024 x 768 screen and is not
# empty (and below the rectangle ABOVE, when given).
on_screen() {
    python3 - "$@" <<'PY'
import re, sys
def rect(text):
    return list(map(int, re.fullmatch(r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", text).groups()))
w, h, x, y = rect(sys.argv[1])
ok = w > 0 and h > 0 and x >= 0 and y >= 0 and x + w <= 1024 and y + h <= 768
if len(sys.argv) > 2:
    aw, ah, ax, ay = rect(sys.argv[2])
    ok = ok and y >= ay + ah
sys.exit(0 if ok else 1)
PY
}
for DPI in 96 144 192; do
    set_dpi "$DPI"
    rm -f "$LINK_SCREEN"
    CORVANEL_SIM_SIMULATOR=msfs2020 CORVANEL_SIM_SCREEN=$(winpath "$LINK_SCREEN") \
        open_copy "link-$DPI" "$WORK/calls-link-$DPI.txt"
    LINK_PID=$COPY_PID
    LINK_MAIN=$COPY_MAIN
    LINK_QR=
    if [[ -n $LINK_MAIN ]]; then
        LINK_QR=$(qr_window "$LINK_MAIN")
    fi
    if [[ -z $LINK_QR ]]; then
        fail "at $DPI DPI the QR code window for the link did not open"
        [[ -n $LINK_MAIN ]] && probe close "$LINK_MAIN"
        continue
    fi
    check "$DPI DPI: the QR code window says, for each CDU, connected to \"KittyHawk\" and what to turn on once no screen has come" \
        wait_link_text "$LINK_QR" "$NO_SCREEN_L"$'\n'"$NO_SCREEN_R"
    python3 "$HERE/cdu_screen.py" write "$LINK_SCREEN.part"
    mv "$LINK_SCREEN.part" "$LINK_SCREEN"
    check "... and, while it stays open, the left CDU's screen arriving once it comes" \
        wait_link_text "$LINK_QR" $'Left CDU: connected to "KittyHawk", screen arriving.\n'"$NO_SCREEN_R"
    if [[ $DPI == 96 ]]; then
        LINK_SHOT=$BUILD/corvanel-qr-link.png
        screenshot "$LINK_QR" "QR code window with the link" "$LINK_SHOT"
    else
        LINK_SHOT=$BUILD/corvanel-qr-link-${DPI}dpi.png
        screenshot "$LINK_QR" "QR code window with the link at $DPI DPI" "$LINK_SHOT"
    fi
    LINK_READ=$(timeout 30 zbarimg --nodbus --raw -q "$LINK_SHOT" 2>>"$WORK/zbarimg.log")
    check "... its code reads as the page's address ($LINK_READ)" \
        grep -qx 'http://[0-9.]*:8001/cdu' <<<"$LINK_READ"
    LINK_RECT=$(probe rect "$LINK_QR")
    check "... the window ($LINK_RECT) within the 1024 x 768 screen" on_screen "$LINK_RECT"
    OK_RECT=$(probe item-rect "$LINK_QR" 1)
    check "... its OK button ($OK_RECT) too, below the code ($(probe item-rect "$LINK_QR" 1010))" \
        on_screen "$OK_RECT" "$(probe item-rect "$LINK_QR" 1010)"
    ok_closes "$LINK_QR"
    check "... and that copy ends on a close message" close_copy "$LINK_MAIN" "$LINK_PID"
done
set_dpi 96

