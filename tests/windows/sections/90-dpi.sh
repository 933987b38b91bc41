# shellcheck shell=bash
# --- A screen of 120 DPI (125 %): the modules grow with it --------------------------------
set_dpi 120
open_copy dpi "$WORK/calls-dpi.txt"
DPI_PID=$COPY_PID
DPI_MAIN=$COPY_MAIN
DPI_QR=
if [[ -n $DPI_MAIN ]]; then
    DPI_QR=$(qr_window "$DPI_MAIN")
fi
if [[ -n $DPI_QR ]]; then
    # 5 pixels a module at 96 DPI, so 6.25 at 120: whole pixels only, 6.
    QR_PIXELS=$(qr_pixels "$DPI_QR" 6)
    check "at 120 DPI the code is drawn crisp with larger modules: $QR_PIXELS" test $? = 0
    screenshot "$DPI_QR" "QR code window at 120 DPI" "$WORK/corvanel-qr-120dpi.png"
    QR_TEXT=$(timeout 30 zbarimg --nodbus --raw -q "$WORK/corvanel-qr-120dpi.png" 2>>"$WORK/zbarimg.log")
    check "... and reads \"$PAGE_URL\" (read: \"$QR_TEXT\")" test "$QR_TEXT" = "$PAGE_URL"
    ok_closes "$DPI_QR"
    check "... and that copy ends on a close message" close_copy "$DPI_MAIN" "$DPI_PID"
else
    fail "at 120 DPI the QR code window did not open"
fi
set_dpi 96

# --- A screen of 144 DPI (150 %): the donate line is laid out for the larger font ----------
set_dpi 144
open_copy dpi144 "$WORK/calls-dpi144.txt"
DPI144_PID=$COPY_PID
DPI144_MAIN=$COPY_MAIN
if [[ -n $DPI144_MAIN ]]; then
    screenshot "$DPI144_MAIN" "main dialog at 144 DPI" "$BUILD/corvanel-dialog-144dpi.png"
    DONATE=$(donate_line "$DPI144_MAIN" 144)
    check "at 144 DPI the donate line still reads as one centred line: $DONATE" test $? = 0
    check "... and that copy ends on a close message" close_copy "$DPI144_MAIN" "$DPI144_PID"
else
    fail "at 144 DPI the main dialog did not open"
fi
set_dpi 96
