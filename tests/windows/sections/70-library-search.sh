# shellcheck shell=bash
# --- A copy without the simulator library: it starts, and keys say so ----------------------
# Then where the library is looked for. WORK/no-library, the program's folder without it,
# is left for the protocol client's checks.
mkdir -p "$WORK/no-library"
cp "$BUILD/app/win32/Corvanel.exe" "$WORK/no-library/"
open_copy no-library "$WORK/calls-none.txt" "$WORK/no-library"
LONE_PID=$COPY_PID
LONE=$COPY_MAIN
if [[ -n $LONE ]]; then
    pass "without the simulator library the program still starts"
    check "... and listens" test "$(probe text "$LONE" 1004)" = "$STATUS"
    LONE_ANSWER=$("${CURL[@]}" --include "$BASE/PB_EXEC?" 2>>"$WORK/curl.log")
    check "... and a key gets 503 \"Simulator not connected\"" \
        test "$(head -n1 <<<"$LONE_ANSWER")" = $'HTTP/1.1 503 Service Unavailable\r' -a \
        "$(tail -n1 <<<"$LONE_ANSWER")" = "Simulator not connected"
    check "... and still reaches the key log" test "$(probe text "$LONE" 1007)" = "EXEC "
    # A failed search is remembered for a while, so keys do not each search again. The
    # figure is only reported: a timed check would fail on a slow or busy machine.
    START_NS=$(date +%s%N)
    LONE_CODES=$(keys_answered 200 | sort | uniq -c | awk '{ printf "%s x %s ", $1, $2 }')
    LONE_MS=$((($(date +%s%N) - START_NS) / 1000000))
    echo "  200 keys without the library took $LONE_MS ms (all answers: $LONE_CODES)"
    check "... and 200 more keys all get 503" test "$LONE_CODES" = "200 x 503 "
    # Installed while the program runs, the library is found once the link tries again
    # (after its wait: 5 s at most) and the remembered failure has run out (2 s). Keys until
    # then are refused at once; the first one answered 200 is the first one pressed.
    cp "$BUILD/tests/windows/SimConnect.dll" "$WORK/no-library/"
    LATE_CODES=
    for _ in $(seq 40); do
        LATE_CODE=$(keys_answered 1)
        LATE_CODES+="$LATE_CODE "
        [[ $LATE_CODE == 200 ]] && break
        sleep 0.25
    done
    check "a library installed beside the program while it runs is found: a key gets 200 (answers: $LATE_CODES)" \
        test "$LATE_CODE" = 200
    HANDLE7=$(session_handle "$WORK/calls-none.txt")
    {
        session_calls recorder "$HANDLE7"
        press_calls recorder "$HANDLE7" 23
    } >"$WORK/expected-late.txt"
    check "... recorded: the session opens, maps the 69 events and carries the key" \
        cmp -s "$WORK/calls-none.txt" "$WORK/expected-late.txt"
    check "... and it ends on a close message" close_copy "$LONE" "$LONE_PID"
else
    fail "without the simulator library the program did not start"
fi
rm -f "$WORK/no-library/SimConnect.dll" # the next checks need the folder without it

# --- A library planted in the current folder is not loaded ---------------------------------
# The program's folder holds no library; the folder it is started from holds the stand-in.
mkdir -p "$WORK/planted-program" "$WORK/planted-current"
cp "$BUILD/app/win32/Corvanel.exe" "$WORK/planted-program/"
cp "$BUILD/tests/windows/SimConnect.dll" "$WORK/planted-current/"
open_copy planted "$WORK/calls-planted.txt" "$WORK/planted-program" "$WORK/planted-current"
PLANTED_PID=$COPY_PID
PLANTED=$COPY_MAIN
if [[ -n $PLANTED ]]; then
    check "a library in the current folder is not loaded: a key gets 503" \
        test "$(keys_answered 1)" = 503
    check "... and the planted library recorded no call" test ! -s "$WORK/calls-planted.txt"
    check "... and that copy ends on a close message" close_copy "$PLANTED" "$PLANTED_PID"
else
    fail "the copy started from a folder with a planted library did not start"
fi

# --- The library installed only as the side-by-side assembly: found through it ------------
SXS_NAME="amd64_microsoft.flightsimulator.simconnect _67c7c14424d61b5b_10.0.61242.0_none_deadbeef"
SXS_DIR=$WINEPREFIX/drive_c/windows/winsxs/$SXS_NAME
SXS_MANIFEST=$WINEPREFIX/drive_c/windows/winsxs/manifests/$SXS_NAME.manifest
mkdir -p "$SXS_DIR" "$(dirname "$SXS_MANIFEST")"
cp "$BUILD/tests/windows/SimConnect.dll" "$SXS_DIR/"
cat >"$SXS_MANIFEST" <<'MANIFEST'
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="Microsoft.FlightSimulator.SimConnect " version="10.0.61242.0" processorArchitecture="amd64" publicKeyToken="67c7c14424d61b5b"/>
  <file name="SimConnect.dll"/>
</assembly>
MANIFEST
LOG4=$WORK/calls-assembly.txt
open_copy assembly "$LOG4" "$WORK/no-library"
SXS_PID=$COPY_PID
SXS_MAIN=$COPY_MAIN
if [[ -n $SXS_MAIN ]]; then
    check "with the library only in the side-by-side assembly, the session opens through it" \
        just_session "$LOG4"
    check "... and that copy ends, closing its session once" \
        ends_closing "$SXS_MAIN" "$SXS_PID" "$LOG4" 1
else
    fail "with the library only in the side-by-side assembly, the program did not start"
fi
rm -rf "$SXS_DIR" "$SXS_MANIFEST"

