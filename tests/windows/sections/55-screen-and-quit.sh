# shellcheck shell=bash
# --- A CDU screen, then the simulator's quit: the session closes and reopens a second later --
# The stand-in hands out the screen file's bytes as the left CDU's area once it appears, and
# a quit once the quit file appears. What the page is told meanwhile is read from
# /cdu/screen, and from an event stream opened before the screen comes and kept until after.
LOG8=$WORK/calls-screen.txt
SCREEN_FILE=$WORK/screen.bin
QUIT_FILE=$WORK/quit.flag
STREAM_FILE=$WORK/events-screen.txt
rm -f "$SCREEN_FILE" "$QUIT_FILE" "$STREAM_FILE"
CORVANEL_SIM_SCREEN=$(winpath "$SCREEN_FILE") CORVANEL_SIM_QUIT=$(winpath "$QUIT_FILE") \
    open_copy screen "$LOG8"
SCREEN_PID=$COPY_PID
SCREEN_MAIN=$COPY_MAIN
if [[ -n $SCREEN_MAIN ]]; then
    # The open's last recorded call asks for the screens; the library's open answer is taken
    # at the next tick, and the program waits for the screens from then: the log's time is
    # when that wait began, or a little earlier.
    ASKED_MS=$(stat -c %.3Y "$LOG8" 2>/dev/null | tr -d .)
    HANDLE8=$(session_handle "$LOG8")
    check "a copy with a screen to come opens, maps and asks for the screens, and nothing else yet" \
        just_session "$LOG8"
    # For 5 s after the open answer, a side without its screen reads connected (its screen on
    # its way), then no-screen. The state changes on the timer's tick (every 50 ms, later on a
    # busy machine), so for a second past 5 s, as measured from outside, either may be seen.
    BEFORE_MS=$(now_ms)
    WAITING_JSON=$(cdu_screen L)
    AFTER_MS=$(now_ms)
    if ((AFTER_MS - ASKED_MS < 4900)); then
        WAITING_LINK=connected
    elif ((BEFORE_MS - ASKED_MS > 6000)); then
        WAITING_LINK=no-screen
    else
        WAITING_LINK="connected|no-screen"
    fi
    check "$((AFTER_MS - ASKED_MS)) ms after asking, with no screen yet, /cdu/screen?side=L reads $WAITING_LINK, unpowered, every line blank" \
        screen_is L "$WAITING_LINK" blank "$WAITING_JSON"
    # The stream ends by itself if the screen never comes; otherwise it is ended below.
    curl --silent --no-buffer --max-time 60 "$BASE/cdu/events?side=L" >"$STREAM_FILE" \
        2>>"$WORK/curl.log" &
    STREAM_PID=$!
    PIDS+=("$STREAM_PID")
    check "an event stream opened then gets its first event" wait_line '^data: ' "$STREAM_FILE"
    # Polled until no-screen: never before 5 s have passed, and nothing else in between.
    NO_SCREEN_MS=
    WAIT_SEEN=
    for ((i = 0; i < WAIT_S * 10; i++)); do
        WAITING_JSON=$(cdu_screen L)
        AFTER_MS=$(now_ms)
        if screen_is L no-screen blank "$WAITING_JSON" >/dev/null; then
            NO_SCREEN_MS=$((AFTER_MS - ASKED_MS))
            break
        fi
        screen_is L connected blank "$WAITING_JSON" >/dev/null || WAIT_SEEN+="[$WAITING_JSON] "
        sleep 0.1
    done
    check "the side reads no-screen once the screen has been awaited 5 s (at ${NO_SCREEN_MS:-never} ms), blank and connected until then${WAIT_SEEN:+; also seen: $WAIT_SEEN}" \
        test -n "$NO_SCREEN_MS" -a -z "$WAIT_SEEN" -a "${NO_SCREEN_MS:-0}" -ge 4950
    # A screen with rows, colours, small and reverse cells and an arrow, written whole, then
    # moved into place, so it is never read half-written.
    python3 "$HERE/cdu_screen.py" write "$SCREEN_FILE.part"
    mv "$SCREEN_FILE.part" "$SCREEN_FILE"
    check "once the screen is published the program's timer takes it: recorded as handed out" \
        wait_line '^dispatch .* kind=16 ' "$LOG8"
    check "... as the client data of its request for PMDG_NG3_CDU_0, 1009 bytes in whole words" \
        test "$(grep '^dispatch' "$LOG8")" = "dispatch handle=$HANDLE8 kind=16 request=1 size=1052"
    # The screen is taken and the link's state set in one tick, before any request is read.
    SCREEN_JSON=$(cdu_screen L)
    check "/cdu/screen?side=L then reads connected, powered, with each line's text, colours, small and reverse cells as written" \
        screen_is L connected test "$SCREEN_JSON"
    check "... while side=R, which got no screen, reads no-screen, unpowered and blank" \
        screen_is R no-screen blank "$(cdu_screen R)"
    wait_line '"link":"connected"' "$STREAM_FILE"
    kill "$STREAM_PID" 2>/dev/null
    wait "$STREAM_PID" 2>/dev/null
    check "the stream opened before the screen came got an event for each change, the last with the screen" \
        python3 "$HERE/cdu_screen.py" stream L "$STREAM_FILE"
    check "... that last event being what /cdu/screen answers" \
        test "$(grep '^data: {' "$STREAM_FILE" | tail -n1)" = "data: $SCREEN_JSON"
    # A stream has no end: curl's time limit ends it, so its exit status says nothing.
    NEW_STREAM=$(curl --silent --no-buffer --max-time 3 --dump-header "$WORK/events-header.txt" \
        "$BASE/cdu/events?side=L" 2>>"$WORK/curl.log")
    check "a stream opened now (/cdu/events?side=L): an event stream whose first events are the program's time and the same screen" \
        test "$(sed -n 1,2p <<<"$NEW_STREAM")" = $'retry: 1000\nevent: time' -a \
        "$(sed -n 3p <<<"$NEW_STREAM" | grep -cx 'data: [0-9]*')" = 1 -a -z "$(sed -n 4p <<<"$NEW_STREAM")" -a \
        "$(sed -n 5p <<<"$NEW_STREAM")" = "data: $SCREEN_JSON" -a -z "$(sed -n 6p <<<"$NEW_STREAM")" -a \
        "$(grep -ic $'^Content-Type: text/event-stream\r$' "$WORK/events-header.txt")" = 1
    check "... and the time again every second (a page takes a stream silent for 4 s as lost)" \
        test "$(grep -c '^event: time$' <<<"$NEW_STREAM")" -ge 2
    touch "$QUIT_FILE"
    check "the program keeps reading: the quit is handed out" wait_line '^dispatch .* kind=3$' "$LOG8"
    check "... and the session closes on it" wait_line "^close handle=$HANDLE8\$" "$LOG8"
    CLOSED_NS=$(date +%s%N)
    check "... and /cdu/screen?side=L reads not-running again, unpowered and blank" \
        screen_is L not-running blank "$(cdu_screen L)"
    if wait_line "^open .*handle=$(printf '%#x' $((HANDLE8 + 1)))\$" "$LOG8"; then
        REOPEN_MS=$((($(date +%s%N) - CLOSED_NS) / 1000000))
        echo "  the new session opened $REOPEN_MS ms after the close was seen"
        # Only the lower bound is checked: a slow machine may take longer, never shorter. The
        # session had lasted, so the link waits its first second.
        check "the timer opens a new session, not before a second has passed" \
            test "$REOPEN_MS" -ge 900
    else
        fail "no new session was opened after the quit"
    fi
    HANDLE9=$(grep '^open' "$LOG8" | sed -n '2s/.* handle=//p')
    sleep 0.5 # the new session's mappings and requests follow its open at once
    {
        session_calls recorder "$HANDLE8"
        echo "dispatch handle=$HANDLE8 kind=16 request=1 size=1052"
        echo "dispatch handle=$HANDLE8 kind=3"
        echo "close handle=$HANDLE8"
        session_calls recorder "$HANDLE9"
    } >"$WORK/expected-screen.txt"
    check "... recorded: session, screen, quit, close, then a new session that maps and asks again" \
        cmp -s "$LOG8" "$WORK/expected-screen.txt"
    check "... and that copy ends, closing the new session once" \
        ends_closing "$SCREEN_MAIN" "$SCREEN_PID" "$LOG8" 2 "$HANDLE9"
else
    fail "the copy for the screen and the quit did not start"
fi

