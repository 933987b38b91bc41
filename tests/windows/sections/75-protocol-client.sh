# shellcheck shell=bash
# --- Without a library: the program's own client of the protocol ---------------------------
# The fake simulators (helpers.sh): corvanel_fakesim_tcp.exe on 127.0.0.1, reached through
# --simulator, SimConnect.cfg and the registry's port, and corvanel_fakesim.exe on the
# simulator's named pipe. The copies run from the folder without a library (made in 70-library-search).
# screen_says SIDE TEXT: /cdu/screen?side=SIDE reads connected through PROTOCOL_VIA ("network"
# or "pipe") from the fake, its first line starting with TEXT.
screen_says() {
    python3 - "$1" "$2" "$FAKE_NAME" "$PROTOCOL_VIA" "$(cdu_screen "$1")" <<'PY'
import json, sys
side, text, name, via, body = sys.argv[1:]
s = json.loads(body)
ok = (s.get("side") == side and s.get("link") == "connected" and s.get("via") == via
      and s.get("simulator") == name and s["lines"][0]["text"].startswith(text))
sys.exit(0 if ok else 1)
PY
}
# protocol_way LABEL NAME FOLDER RECONNECT SHOWN [ARGS...]: a copy reaches the fake that
# runs now through one way, which its log names SHOWN; RECONNECT (yes/no) also has the fake
# quit and waits for the new session.
protocol_way() {
    local label=$1 name=$2 folder=$3 reconnect=$4 shown=$5
    shift 5
    local from taps_from stream
    PROTOCOL_VIA=network
    [[ $shown == *pipe* ]] && PROTOCOL_VIA=pipe
    from=$(fake_call_count)
    start_args "$name" "$folder" "$@"
    PROTOCOL_MAIN=$(wait_main)
    if [[ -z $PROTOCOL_MAIN ]]; then
        fail "$label: the program did not start"
        return
    fi
    wait_calls "$from" '^request 4 ' 1
    check "$label: the session opens on the fake, maps the 69 events and asks for the screens" \
        cmp -s <(fake_calls_from "$from") <(session_calls fake)
    check "$label: its log says: Simulator at $shown: connected to \"$FAKE_NAME\"" \
        eventually logged "$name" "Simulator at $shown: connected to \"$FAKE_NAME\" 11.0.282174.999 (protocol 6)"
    # The page's stream, opened before the taps; curl's time limit ends it.
    stream=$WORK/$name-events.txt
    curl --silent --no-buffer --max-time 30 "$BASE/cdu/events?side=L" >"$stream" \
        2>>"$WORK/curl.log" &
    PIDS+=("$!")
    wait_line '^data: ' "$stream"
    taps_from=$(fake_call_count)
    local answers=
    answers+=$("${CURL[@]}" --output /dev/null --write-out '%{http_code} ' "$BASE/PB_A?")
    answers+=$(cdu_key R CLR 1 | tail -n1)" "
    answers+=$("${CURL[@]}" --output /dev/null --write-out '%{http_code} ' "$BASE/PB_EXEC?")
    answers+=$(cdu_key L L1 2 | tail -n1)
    check "$label: four taps (A, R:CLR, EXEC, L1) get 200 each ($answers)" \
        test "$answers" = "200 200 200 200"
    {
        press_calls fake "" 40
        press_calls fake "" 169
        press_calls fake "" 23
        press_calls fake "" 1
    } >"$WORK/$name-taps-expected.txt"
    wait_calls "$taps_from" '^transmit ' 8
    sleep 0.2 # nothing more comes
    fake_calls_from "$taps_from" | grep -v '^map ' >"$WORK/$name-taps.txt"
    check "$label: the fake receives each tap's press and release once, in order" \
        cmp -s "$WORK/$name-taps.txt" "$WORK/$name-taps-expected.txt"
    check "$label: ... the right CDU's 69 events mapped before its first tap" \
        test "$(fake_calls_from "$taps_from" | grep -c '^map 1[0-9][0-9] #70')" = 69
    # The fake answers each press with a screen naming it: the fourth is L1's (event 1).
    check "$label: its screens reach /cdu/screen: connected via \"$PROTOCOL_VIA\" from \"$FAKE_NAME\", \"PRESS 4\"" \
        eventually screen_says L "PRESS 4"
    check "$label: ... and the stream opened before the taps" \
        wait_line "\"via\":\"$PROTOCOL_VIA\".*\"text\":\"PRESS 4 " "$stream"
    if [[ $reconnect == yes ]]; then
        local quit_from
        quit_from=$(fake_call_count)
        fake_do quit
        check "$label: the fake's quit ends the session: the connection is closed" \
            wait_calls "$quit_from" '^disconnected' 1
        check "$label: ... and /cdu/screen?side=L reads not-running" link_is L not-running
        check "$label: the program connects again by itself and sets the session up again" \
            wait_calls "$quit_from" '^request 4 ' 1
        check "$label: ... over which a tap reaches the fake" \
            test "$("${CURL[@]}" --output /dev/null --write-out '%{http_code}' "$BASE/PB_DEL?")" = 200
        check "$label: ... once" wait_calls "$quit_from" '^transmit 0 67 0x00020000 1 16$' 1
    fi
    local close_from ended
    close_from=$(fake_call_count)
    close_copy "$PROTOCOL_MAIN" "$COPY_PID"
    ended=$?
    check "$label: closing the program ends it, and its connection" \
        test "$ended" = 0 -a "$(wait_calls "$close_from" '^disconnected' 1 && echo gone)" = gone
}


# A --simulator value that is not HOST:PORT: a message box says so, and the program ends.
start_args bad-option "$WORK/no-library" --simulator 127.0.0.1
BAD_BOX=$(wait_box)
if [[ -n $BAD_BOX ]]; then
    check "--simulator 127.0.0.1 shows a message box: not HOST:PORT, the option's form, and that the program closes" \
        has_all "$(probe children "$BAD_BOX")" "'127.0.0.1' is not HOST:PORT" \
        "--simulator HOST:PORT" "Corvanel closes now."
    check "... and no dialog of the program's own" test -z "$(probe dialogs | awk -F'\t' '$3 == "main"')"
    probe command "$BAD_BOX" 1
    check "... and after OK the program ends" wait_exit "$COPY_PID"
else
    fail "--simulator 127.0.0.1 showed no message box"
fi

FAKE_NAME="Wine FakeSim over TCP"
fake_start fake-tcp "$BUILD/tests/fakesim/corvanel_fakesim_tcp.exe" --echo --app-name "$FAKE_NAME"
TCP_PORT=
for _ in $(seq 100); do
    TCP_PORT=$(sed -n 's/^listening \([0-9]*\).*/\1/p' "$FAKE_OUT")
    [[ -n $TCP_PORT ]] && break
    sleep 0.1
done
if [[ -n $TCP_PORT ]]; then
    pass "the fake simulator listens on 127.0.0.1:$TCP_PORT"
    protocol_way "--simulator 127.0.0.1:$TCP_PORT" simulator-option "$WORK/no-library" yes \
        "127.0.0.1:$TCP_PORT" --simulator "127.0.0.1:$TCP_PORT"
    check "--simulator 127.0.0.1:$TCP_PORT: the program registers its restart with the same arguments" \
        grep -qF "RegisterApplicationRestart (L\"--simulator 127.0.0.1:$TCP_PORT\",0)" \
        "$WORK/simulator-option.out"
    mkdir -p "$WORK/cfg"
    cp "$BUILD/app/win32/Corvanel.exe" "$WORK/cfg/"
    printf '; the simulator PC\r\n[SimConnect]\r\nProtocol=IPv4\r\nAddress=127.0.0.1\r\nPort=%s\r\n' \
        "$TCP_PORT" >"$WORK/cfg/SimConnect.cfg"
    protocol_way "SimConnect.cfg beside the program" cfg "$WORK/cfg" no \
        "127.0.0.1:$TCP_PORT (SimConnect.cfg)"
    timeout 30 wine reg add "$REG_KEY" /v SimConnect_Port_IPv4 /d "$TCP_PORT" /f >/dev/null 2>&1
    protocol_way "the registry's SimConnect_Port_IPv4" registry "$WORK/no-library" no \
        "127.0.0.1:$TCP_PORT (registry)"
    timeout 30 wine reg delete "$REG_KEY" /v SimConnect_Port_IPv4 /f >/dev/null 2>&1
else
    fail "the fake simulator did not say where it listens (see $FAKE_OUT)"
fi
fake_stop

FAKE_NAME="Wine FakeSim on the pipe"
fake_start fake-pipe "$BUILD/tests/fakesim/corvanel_fakesim.exe" --echo --app-name "$FAKE_NAME"
if wait_line '^listening .*pipe.Microsoft Flight Simulator.SimConnect' "$FAKE_OUT"; then
    pass "the fake simulator serves the simulator's pipe"
    # Beside the program, a SimConnect.cfg it cannot use: passed over, and said.
    mkdir -p "$WORK/bad-cfg"
    cp "$BUILD/app/win32/Corvanel.exe" "$WORK/bad-cfg/"
    printf '[SimConnect]\r\nProtocol=IPv4\r\nAddress=127.0.0.1\r\nPort=0\r\n' \
        >"$WORK/bad-cfg/SimConnect.cfg"
    protocol_way "the simulator's pipe" pipe "$WORK/bad-cfg" yes \
        '\\.\pipe\Microsoft Flight Simulator\SimConnect'
    check "the simulator's pipe: ... the SimConnect.cfg beside it, whose port is 0, passed over and said" \
        logged pipe "SimConnect.cfg beside the program: [SimConnect]: Port=0 is not a port from 1 to 65535; not used"
    # With the library beside the program it is used, as before, though the pipe is there.
    PIPE_FROM=$(fake_call_count)
    LOG10=$WORK/calls-library-first.txt
    open_copy library-first "$LOG10"
    LIB_PID=$COPY_PID
    LIB_MAIN=$COPY_MAIN
    if [[ -n $LIB_MAIN ]]; then
        check "with the library beside it, the library is used though the pipe is there: the session goes through it" \
            just_session "$LOG10"
        check "... /cdu/screen?side=L says \"via\":\"library\"" \
            python3 -c 'import json, sys; sys.exit(json.loads(sys.argv[1])["via"] != "library")' \
            "$(cdu_screen L)"
        close_copy "$LIB_MAIN" "$LIB_PID"
        check "... and the fake heard nothing" test -z "$(fake_calls_from "$PIPE_FROM")"
    else
        fail "the copy with the library did not start"
    fi
else
    fail "the fake simulator does not serve the pipe (see $FAKE_OUT)"
fi
fake_stop

