# shellcheck shell=bash disable=SC2034 # what it sets is for the sections after it
# --- The first copy: its dialog, address, page and one key ----------------------------------
# It runs on through the sections up to 35-close-first, which use MAIN, FIRST_PID, LOG1 and
# HANDLE1 (its session); later ones compare with STATUS (the status line) and PAGE_URL (the
# address the QR code holds).
LOG1=$WORK/calls-first.txt
open_copy first "$LOG1"
FIRST_PID=$COPY_PID
MAIN=$COPY_MAIN
[[ -n $MAIN ]] || die "the main dialog did not appear"
pass "the main dialog appeared ($MAIN)"
check "the main dialog's caption is \"Corvanel\"" \
    test "$(probe dialogs | grep -F "$MAIN" | cut -f2)" = "Corvanel"

# The address shown is only read and compared: no traffic ever goes to it.
STATUS=$(probe text "$MAIN" 1004)
SHOWN_ADDRESS=$(sed -n 's/^Connect to "\([0-9.]*\):8001" with your mobile device\.$/\1/p' <<<"$STATUS")
if [[ -n $SHOWN_ADDRESS ]]; then
    pass "status line: $STATUS"
else
    fail "status line is not \"Connect to \\\"ADDRESS:8001\\\" with your mobile device.\": \"$STATUS\""
fi
PAGE_URL=http://$SHOWN_ADDRESS:$PORT/cdu
if [[ -n $LINUX_CORVANEL ]]; then
    # The Linux program chooses from the same adapters by the same rules. It listens on
    # every address too, on any free port, until it has said where to connect.
    "$LINUX_CORVANEL" --port 0 --no-qr >"$WORK/linux-address.out" 2>&1 &
    LINUX_PID=$!
    PIDS+=("$LINUX_PID")
    LINUX_ADDRESS=
    for _ in $(seq 50); do
        LINUX_ADDRESS=$(sed -n 's/^Connect to "\([0-9.]*\):[0-9]*" with your mobile device\.$/\1/p' \
            "$WORK/linux-address.out" 2>/dev/null)
        [[ -n $LINUX_ADDRESS ]] && break
        sleep 0.1
    done
    kill "$LINUX_PID" 2>/dev/null
    wait "$LINUX_PID" 2>/dev/null
    check "the address is the one the Linux program chooses on this machine (${LINUX_ADDRESS:-none: see $WORK/linux-address.out})" \
        test -n "$LINUX_ADDRESS" -a "$SHOWN_ADDRESS" = "$LINUX_ADDRESS"
else
    check "the address is IPv4 ($SHOWN_ADDRESS)" python3 -c \
        'import ipaddress, sys; ipaddress.IPv4Address(sys.argv[1])' "$SHOWN_ADDRESS"
fi
# Read from the kernel's socket table, without sending anything: a listening socket (state
# 0A) on 0.0.0.0 and our port.
check "it listens on every address (0.0.0.0:$PORT)" grep -q \
    " 00000000:$(printf '%04X' "$PORT") 00000000:0000 0A " /proc/net/tcp
check "the key log starts empty" test -z "$(probe text "$MAIN" 1007)"

# The dialog's controls in tab order: id, class, style and text (the fields' texts vary).
# Read-only edit fields show their border as a sunken client edge once created.
probe children "$MAIN" | awk -F'\t' -v OFS='\t' '$2 == "Edit" { $4 = "" } { print }' \
    >"$WORK/controls.txt"
printf '%s\n' $'1\tButton\t0x50010001\tClose' \
    $'-1\tStatic\t0x50020001\tFMC Controller with Mobile Devices for PMDG NGX 1.0' \
    $'-1\tStatic\t0x50020001\tWritten by the Corvanel developers' \
    $'-1\tStatic\t0x50020001\tPlease support the developer if you like this software!' \
    $'1002\tStatic\t0x50020000\t(Donate at' \
    $'1001\tMfcLink\t0x50010000\thttps://corvanel.example/' \
    $'1003\tStatic\t0x50020000\t)' \
    $'1004\tEdit\t0x50010880\t' \
    $'-1\tStatic\t0x50020001\tThanks to everyone who tested the keypad on their own phones' \
    $'1007\tEdit\t0x50010880\t' >"$WORK/controls-expected.txt"
check "the dialog's controls: ids, classes, styles, texts and tab order" \
    cmp -s "$WORK/controls.txt" "$WORK/controls-expected.txt"

MENU=$(probe sysmenu "$MAIN" "$(winpath "$WORK/probe_hook.dll")")
check "the system menu ends with a separator and \"&About Corvanel...\" (0x10)" \
    test "$(tail -n2 <<<"$MENU" | tr '\n' '|')" = $'-|0x10\t&About Corvanel...|'
check "... and holds \"Show &QR code...\" (0x20) in a group of its own before them" \
    test "$(tail -n4 <<<"$MENU" | head -n2 | tr '\n' '|')" = $'-|0x20\tShow &QR code...|'

# GET / against the Linux program or the page's own bytes.
"${CURL[@]}" --include --output "$WORK/page-windows.bin" "$BASE/" 2>>"$WORK/curl.log" ||
    fail "GET / got no answer"
if [[ -n $LINUX_CORVANEL ]]; then
    # Any free port; the program says which in its "Connect to" line.
    "$LINUX_CORVANEL" --address 127.0.0.1 --port 0 >"$WORK/linux.out" 2>&1 &
    LINUX_PID=$!
    PIDS+=("$LINUX_PID")
    LINUX_PORT=
    for _ in $(seq 50); do
        LINUX_PORT=$(sed -n 's/^Connect to "127\.0\.0\.1:\([0-9]*\)".*/\1/p' "$WORK/linux.out" 2>/dev/null)
        [[ -n $LINUX_PORT ]] && break
        sleep 0.1
    done
    [[ -n $LINUX_PORT ]] || fail "the Linux program did not say where it listens (see $WORK/linux.out)"
    "${CURL[@]}" --include --output "$WORK/page-linux.bin" "http://127.0.0.1:$LINUX_PORT/" \
        2>>"$WORK/curl.log"
    kill "$LINUX_PID" 2>/dev/null
    wait "$LINUX_PID" 2>/dev/null
    check "GET / answers the same bytes as the Linux program" \
        cmp -s "$WORK/page-windows.bin" "$WORK/page-linux.bin"
else
    timeout 30 wine "$WORK/page_bytes.exe" "$(winpath "$WORK/page.bin")" >/dev/null 2>&1
    PAGE_LENGTH=$(stat -c %s "$WORK/page.bin" 2>/dev/null || echo 0)
    {
        printf 'HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %08d\r\n\r\n' \
            "$PAGE_LENGTH"
        cat "$WORK/page.bin"
    } >"$WORK/page-expected.bin"
    check "GET / answers the page's header and its $PAGE_LENGTH bytes" \
        cmp -s "$WORK/page-windows.bin" "$WORK/page-expected.bin"
fi

# One key: the answer, the status line with our own port, the key log, the calls.
KEY_ANSWER=$("${CURL[@]}" --include --write-out '\n%{local_port}' "$BASE/PB_EXEC?" 2>>"$WORK/curl.log")
KEY_PORT=$(tail -n1 <<<"$KEY_ANSWER")
check "GET /PB_EXEC? gets 200 OK" \
    grep -q $'^HTTP/1.1 200 OK\r$' <<<"$KEY_ANSWER"
check "the answer's body is \"Button EXEC pressed\"" \
    grep -qx 'Button EXEC pressed' <<<"$(sed -n '$!p' <<<"$KEY_ANSWER")"
check "status line reads \"Connected from 127.0.0.1:$KEY_PORT\"" \
    test "$(probe text "$MAIN" 1004)" = "Connected from 127.0.0.1:$KEY_PORT"
check "key log reads \"EXEC \"" test "$(probe text "$MAIN" 1007)" = "EXEC "

HANDLE1=$(session_handle "$LOG1")
{
    session_calls recorder "$HANDLE1"
    press_calls recorder "$HANDLE1" 23
} >"$WORK/expected-first.txt"
check "recorded: open \"Corvanel\", 69 mappings #70166..#70234 in order, the screens asked for, EXEC pressed and released" \
    cmp -s "$LOG1" "$WORK/expected-first.txt"

screenshot "$MAIN" "main dialog" "$BUILD/corvanel-dialog.png"
DONATE=$(donate_line "$MAIN" 96)
check "the donate line reads \"(Donate at https://corvanel.example/)\" as one centred line: $DONATE" \
    test $? = 0

