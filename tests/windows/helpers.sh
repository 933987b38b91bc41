# shellcheck shell=bash
# What the sections of tests/windows/run share: starting and closing copies of the program,
# reading its windows through probe.exe, its HTTP paths, the calls a session makes (as the
# recording library and as the fake simulator write them) and the fake simulators. Sourced
# by run after Wine and the display are up; every name here may be used by any section.

# Windows paths of our files, through Wine's Z: drive.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# set_dpi N: the screen's dots per inch for programs started from now on. 96 (100 %) for
# every check but the ones that change it, also after a run that was cut short.
set_dpi() {
    timeout 30 wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" \
        /f >/dev/null 2>&1
}

probe() { timeout 30 wine "$WORK/probe.exe" "$@" 2>>"$WORK/probe.log"; }

# port_free: nothing listens on 127.0.0.1:PORT.
port_free() { ! (exec 9<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }

# --- Copies of the program ------------------------------------------------------------------
# start_copy NAME LOG [FOLDER [CURRENT]]: starts Corvanel.exe from FOLDER (default: the one
# with the stand-in beside it) with CURRENT as its current folder (default: WORK), the
# stand-in writing to LOG; sets COPY_PID.
start_copy() {
    (cd "${4:-$WORK}" && CORVANEL_SIM_LOG=$(winpath "$2") exec wine "${3:-$APP}/Corvanel.exe") \
        >"$WORK/$1.out" 2>&1 &
    COPY_PID=$!
    PIDS+=("$COPY_PID")
}

# start_args NAME FOLDER [ARGS...]: starts Corvanel.exe from FOLDER with ARGS; sets COPY_PID.
# Wine writes what the program gives the debugger (its protocol client's log) to
# WORK/NAME.out, and its note of the restart registration, which it does not carry out.
start_args() {
    local name=$1 folder=$2
    shift 2
    (cd "$WORK" && WINEDEBUG=-all,+debugstr,fixme+process exec wine "$folder/Corvanel.exe" "$@") \
        >"$WORK/$name.out" 2>&1 &
    COPY_PID=$!
    PIDS+=("$COPY_PID")
}

# wait_main: the handle of the program's main dialog once one is open (empty when none comes
# within WAIT_MS).
wait_main() { probe wait-dialogs main 1 "$WAIT_MS" | head -n1 | cut -f1; }

# open_copy NAME LOG [FOLDER [CURRENT]]: start_copy, then waits for its dialog; sets COPY_PID
# and COPY_MAIN (empty when the dialog did not open).
open_copy() {
    start_copy "$@"
    # shellcheck disable=SC2034 # for the sections
    COPY_MAIN=$(wait_main)
}

# wait_exit PID: true when the process ends within WAIT_S.
wait_exit() {
    local i
    for ((i = 0; i < WAIT_S * 10; i++)); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}

# close_copy HWND PID: sends the dialog a close message; true when the copy then ends.
close_copy() {
    probe close "$1"
    wait_exit "$2"
}

# from_menu HWND ITEM TITLE: picks ITEM of the dialog's system menu; prints the handle of the
# window titled TITLE it opens (empty when none comes within WAIT_MS).
from_menu() {
    probe syscommand "$1" "$2"
    probe wait-title "$3" "$WAIT_MS" | head -n1 | cut -f1
}
# qr_window HWND: opens the dialog's QR code window; prints its handle (or nothing).
qr_window() { from_menu "$1" 0x20 "Corvanel - QR code"; }

# ok_closes HWND: presses the window's OK; true when it goes within WAIT_MS.
ok_closes() {
    probe command "$1" 1
    probe wait-gone "$1" "$WAIT_MS"
}

# wait_box: the handle of a message box captioned "Corvanel" once one is open (empty when
# none comes within WAIT_S).
wait_box() {
    local box=
    for _ in $(seq $((WAIT_S * 2))); do
        box=$(probe dialogs | awk -F'\t' '$2 == "Corvanel" && $3 == "other" { print $1; exit }')
        [[ -n $box ]] && break
        sleep 0.5
    done
    echo "$box"
}

# session_handle LOG: the handle of the first session the stand-in recorded in LOG.
session_handle() { sed -n '1s/.* handle=//p' "$1" 2>/dev/null; }

# just_session LOG: LOG holds a session's set-up on its open's handle and nothing more (what
# it should hold is left in LOG.expected).
just_session() {
    session_calls recorder "$(session_handle "$1")" >"$1.expected"
    cmp -s "$1" "$1.expected"
}

# ends_closing HWND PID LOG COUNT [HANDLE]: the copy ends on a close message, its LOG holds
# COUNT closes and (given HANDLE) the last call closes HANDLE.
ends_closing() {
    close_copy "$1" "$2" || return 1
    [[ $(grep -c '^close' "$3") == "$4" ]] || return 1
    [[ -z ${5:-} || $(tail -n1 "$3") == "close handle=$5" ]]
}

# --- Windows and the screen -----------------------------------------------------------------
has_icon() { # reads probe children output: true when a static control shows an icon
    local class style
    while IFS=$'\t' read -r _ class style _; do
        [[ $class == Static ]] && (((style & 0x1F) == 0x3)) && return 0
    done
    return 1
}

# qr_pixels HWND MODULE_PX: the QR code window's code, as the screen shows it, is crisp, has
# its quiet zone and modules of MODULE_PX pixels; prints what was found.
qr_pixels() {
    local rect size
    rect=$(probe item-rect "$1" 1010) || { echo "no code control"; return 1; }
    size=${rect%%+*}
    import -window root -crop "$rect" +repage -depth 8 gray:- 2>>"$WORK/import.log" |
        python3 "$HERE/qr_modules.py" "${size%x*}" "${size#*x}" "$2"
}

# donate_line HWND DPI: the main dialog's donate line, as the screen shows it, reads
# "(Donate at https://...)" as one centred line; prints what was found.
donate_line() {
    local client link rest
    if ! client=$(probe client-rect "$1") || ! link=$(probe item-rect "$1" 1001); then
        echo "no client area or no link"
        return 1
    fi
    local width=${client%%x*} height client_y=${client##*+} link_h link_y=${link##*+}
    rest=${client#*x}
    height=${rest%%+*}
    rest=${link#*x}
    link_h=${rest%%+*}
    import -window root -crop "$client" +repage -depth 8 rgb:- 2>>"$WORK/import.log" |
        python3 "$HERE/donate_line.py" "$width" "$height" $((link_y - client_y)) \
            $((link_y - client_y + link_h)) "$2"
}

screenshot() { # screenshot HWND NAME FILE: the window's part of the virtual screen
    local rect
    rect=$(probe rect "$1")
    if [[ -n $rect ]] && import -window root -crop "$rect" +repage "$3" 2>>"$WORK/import.log"; then
        pass "screenshot of the $2 written to $3"
    else
        fail "screenshot of the $2 ($3)"
    fi
}

# --- The program's HTTP paths ---------------------------------------------------------------
BASE=http://127.0.0.1:$PORT
CURL=(curl --silent --show-error --max-time 10)

# keys_answered N: sends GET /PB_EXEC? N times over one kept-alive connection where the
# server allows; prints one status code a line.
keys_answered() {
    local urls=() i
    for ((i = 0; i < $1; i++)); do
        urls+=(--output /dev/null "$BASE/PB_EXEC?")
    done
    "${CURL[@]}" --write-out '%{http_code}\n' "${urls[@]}" 2>>"$WORK/curl.log"
}

# cdu_key SIDE NAME SEQ: the answer's body, then its status code on a line of its own.
cdu_key() {
    "${CURL[@]}" --write-out '\n%{http_code}' "$BASE/cdu/key?side=$1&name=$2&page=wine&seq=$3" \
        2>>"$WORK/curl.log"
}

# cdu_screen SIDE: the body of GET /cdu/screen?side=SIDE ("" without an answer).
cdu_screen() { "${CURL[@]}" "$BASE/cdu/screen?side=$1" 2>>"$WORK/curl.log"; }

# screen_is SIDE LINK blank|test JSON: the JSON is that side's screen with that link (or
# either of "a|b"), blank and unpowered or the test screen; prints what differs.
screen_is() { python3 "$HERE/cdu_screen.py" check "$1" "$2" "$3" <<<"$4"; }

# link_is SIDE LINK: /cdu/screen?side=SIDE reads LINK.
link_is() {
    python3 -c 'import json, sys; sys.exit(json.loads(sys.argv[1])["link"] != sys.argv[2])' \
        "$(cdu_screen "$1")" "$2"
}

# --- Waiting and matching -------------------------------------------------------------------
# wait_line PATTERN FILE: true when a line matching PATTERN appears in FILE within WAIT_S.
wait_line() {
    local i
    for ((i = 0; i < WAIT_S * 10; i++)); do
        grep -q "$1" "$2" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# eventually COMMAND...: true once the command succeeds within WAIT_S.
eventually() {
    local i
    for ((i = 0; i < WAIT_S * 10; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# has_all TEXT PART...: TEXT holds every PART.
has_all() {
    local text=$1 part
    shift
    for part; do
        [[ $text == *"$part"* ]] || return 1
    done
}

now_ms() { date +%s%3N; }

# --- A session's calls, as the recording library (recorder HANDLE) or the fake simulator
# (fake) writes them ----------------------------------------------------------------------
# map_calls STYLE HANDLE FIRST_EVENT FIRST_ID: one CDU's 69 mappings, client events
# FIRST_EVENT.. for #FIRST_ID.. in order.
map_calls() {
    local n
    for ((n = 0; n < 69; n++)); do
        if [[ $1 == fake ]]; then
            printf 'map %d #%05d\n' $(($3 + n)) $(($4 + n))
        else
            printf 'map handle=%s event=%d name="#%05d"\n' "$2" $(($3 + n)) $(($4 + n))
        fi
    done
}

# session_calls STYLE [HANDLE]: a session's set-up: the open, the left CDU's 69 mappings, then
# the screens asked for: the four area names, one definition of the whole 1009-byte screen,
# each area requested when set and only when changed. The fake also notes the connection.
session_calls() {
    local style=$1 handle=${2:-} n area
    if [[ $style == fake ]]; then
        echo connected
        echo "open 6 Corvanel"
    else
        # The program gives the library its event handle, which it signals when messages wait.
        echo "open name=\"Corvanel\" hwnd=0 message=0 event=given config=0 result=ok handle=$handle"
    fi
    map_calls "$style" "$handle" 1 70166
    n=0
    for area in PMDG_NG3_CDU_0 PMDG_NG3_CDU_1 PMDG_NGX_CDU_0 PMDG_NGX_CDU_1; do
        n=$((n + 1))
        if [[ $style == fake ]]; then
            echo "mapdata $n $area"
        else
            echo "mapdata handle=$handle name=\"$area\" id=$n"
        fi
    done
    if [[ $style == fake ]]; then
        echo "define 1 0 1009 0 0xffffffff"
    else
        echo "define handle=$handle define=1 offset=0 size=1009 epsilon=0 datum=0xffffffff"
    fi
    for n in 1 2 3 4; do
        if [[ $style == fake ]]; then
            echo "request $n $n 1 3 1 0 0 0"
        else
            echo "request handle=$handle data=$n request=$n define=1 period=3 flags=1 origin=0 interval=0 limit=0"
        fi
    done
}

# press_calls STYLE HANDLE EVENT: a key's client event pressed and released (EXEC is 23 on
# the left CDU).
press_calls() {
    local data
    for data in 0x20000000 0x00020000; do
        if [[ $1 == fake ]]; then
            echo "transmit 0 $3 $data 1 16"
        else
            echo "transmit handle=$2 object=0 event=$3 data=$data group=1 flags=16"
        fi
    done
}

# --- The fake simulators --------------------------------------------------------------------
# Windows programs too, under the same Wine: corvanel_fakesim_tcp.exe on 127.0.0.1 and
# corvanel_fakesim.exe on the simulator's named pipe. Each takes commands through a FIFO and
# writes the calls it receives, one line each, to a file.
# fake_start NAME EXE [ARGS...]: starts a fake; its answers go to WORK/NAME.fake, its calls to
# WORK/NAME.calls. Sets FAKE_PID, FAKE_FD, FAKE_OUT and FAKE_CALLS.
fake_start() {
    local name=$1 exe=$2
    shift 2
    FAKE_OUT=$WORK/$name.fake
    FAKE_CALLS=$WORK/$name.calls
    rm -f "$WORK/$name.in" "$FAKE_OUT" "$FAKE_CALLS"
    mkfifo "$WORK/$name.in"
    wine "$exe" --log "$(winpath "$FAKE_CALLS")" --timeout 600 "$@" <"$WORK/$name.in" \
        >"$FAKE_OUT" 2>&1 &
    FAKE_PID=$!
    PIDS+=("$FAKE_PID")
    exec {FAKE_FD}>"$WORK/$name.in"
}
# fake_do COMMAND: one command to the fake; true when it answers "ok".
fake_do() {
    local verb=${1%% *} before i
    before=$(grep -c "^\(ok\|error\) $verb" "$FAKE_OUT")
    echo "$1" >&"$FAKE_FD"
    for ((i = 0; i < WAIT_S * 10; i++)); do
        if (($(grep -c "^\(ok\|error\) $verb" "$FAKE_OUT") > before)); then
            grep "^\(ok\|error\) $verb" "$FAKE_OUT" | tail -n1 | grep -q '^ok'
            return
        fi
        sleep 0.1
    done
    return 1
}
fake_stop() {
    echo exit >&"$FAKE_FD"
    exec {FAKE_FD}>&-
    wait_exit "$FAKE_PID" || kill "$FAKE_PID" 2>/dev/null
}
# fake_calls_from N: the fake's lines after its first N (without Windows' line ends).
fake_calls_from() { tail -n +$(($1 + 1)) "$FAKE_CALLS" 2>/dev/null | tr -d '\r'; }
fake_call_count() { tr -d '\r' <"$FAKE_CALLS" 2>/dev/null | wc -l; }
# wait_calls N PATTERN COUNT: true when COUNT lines matching PATTERN follow the first N.
wait_calls() {
    local i
    for ((i = 0; i < WAIT_S * 10; i++)); do
        (($(fake_calls_from "$1" | grep -c -- "$2") >= $3)) && return 0
        sleep 0.1
    done
    return 1
}
# logged NAME LINE: the copy NAME (started with start_args) gave the debugger LINE (after
# "Corvanel: "), as Wine quotes it.
logged() {
    local line=${2//\\/\\\\}
    grep -qF "OutputDebugStringA \"Corvanel: ${line//\"/\\\"}" "$WORK/$1.out"
}
