# shellcheck shell=bash
# --- The Windows program's options: where it listens, a value it cannot use, --help --------
# Takes only the copies' helpers; no copy holds the port here (35-close-first closed the
# first). The one parser of both programs is checked value by value by the unit tests under
# Wine; here is what a user of Corvanel.exe sees. Nothing here looks a name up.
OPT_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
start_args options "$APP" --port "$OPT_PORT" --address 127.0.0.1
OPT_PID=$COPY_PID
OPT_MAIN=$(wait_main)
if [[ -n $OPT_MAIN ]]; then
    check "--port $OPT_PORT --address 127.0.0.1: the status line says where it listens" \
        test "$(probe text "$OPT_MAIN" 1004)" = \
        "Connect to \"127.0.0.1:$OPT_PORT\" with your mobile device."
    check "... a key on that port gets its 200" \
        grep -qx 'Button EXEC pressed' \
        <<<"$("${CURL[@]}" "http://127.0.0.1:$OPT_PORT/PB_EXEC?" 2>>"$WORK/curl.log")"
    check "... nothing listens on port $PORT" port_free
    check "... and the restart it registers keeps both options" \
        grep -qF "RegisterApplicationRestart (L\"--port $OPT_PORT --address 127.0.0.1\",0)" \
        "$WORK/options.out"
    check "... and that copy ends on a close message" close_copy "$OPT_MAIN" "$OPT_PID"
else
    fail "--port $OPT_PORT --address 127.0.0.1: the program did not start"
fi

# opt_box LABEL TEXT... : the copy started last shows a message box holding every TEXT, no
# dialog of its own, and ends after OK.
opt_box() {
    local label=$1 box
    shift
    box=$(wait_box)
    if [[ -z $box ]]; then
        fail "$label: no message box"
        return
    fi
    check "$label: a message box says so" has_all "$(probe children "$box")" "$@"
    check "... and no dialog of the program's own" \
        test -z "$(probe dialogs | awk -F'\t' '$3 == "main"')"
    probe command "$box" 1
    check "... and after OK the program ends" wait_exit "$COPY_PID"
}
start_args bad-port "$APP" --port 65536
opt_box "--port 65536" "'65536' is not a port number from 0 to 65535." \
    "--port N" "Corvanel closes now."
start_args bad-address "$APP" --address 127.1
opt_box "--address 127.1" "'127.1' is not an IPv4 address (four numbers from 0 to 255"
start_args linux-only "$APP" --quiet
opt_box "--quiet, the Linux program's" "unknown option '--quiet'"
start_args help "$APP" --help
opt_box "--help" "Usage: Corvanel.exe" "--address A" "--port N" "--simulator HOST:PORT"
