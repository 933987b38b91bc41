# shellcheck shell=bash
# --- The QR code window shows each CDU's link while it is open (96 and 144 DPI) ------------
# The stand-in plays the current simulator; the left CDU's screen comes only once the window
# is open, the right one's never: the window must change its words by itself.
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
for DPI in 96 144; do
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
        screenshot "$LINK_QR" "QR code window with the link" "$BUILD/corvanel-qr-link.png"
    else
        screenshot "$LINK_QR" "QR code window with the link at $DPI DPI" "$BUILD/corvanel-qr-link-${DPI}dpi.png"
    fi
    LINK_RECT=$(probe rect "$LINK_QR")
    check "... the window ($LINK_RECT) within the 1024 x 768 screen" python3 -c '
import re, sys
w, h, x, y = map(int, re.fullmatch(r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", sys.argv[1]).groups())
sys.exit(0 if x >= 0 and y >= 0 and x + w <= 1024 and y + h <= 768 else 1)
' "$LINK_RECT"
    ok_closes "$LINK_QR"
    check "... and that copy ends on a close message" close_copy "$LINK_MAIN" "$LINK_PID"
done
set_dpi 96

