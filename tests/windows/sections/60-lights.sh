# shellcheck shell=bash
# --- The lights, for each simulator the stand-in can play ----------------------------------
# The stand-in answers each session's open as that simulator and publishes its 737's data
# area: the ten light bytes at that generation's place, 0x5a everywhere else (no light byte
# can be that). The program must ask for that area at that place, and /cdu/screen show the
# lights and the simulator's name.
LIGHTS_FILE=$WORK/lights.bin
# write_lights NAME...: the light bytes with the named ones lit (EXEC-L, MSG-R, ...), put in
# place whole, so the stand-in never reads them half-written.
write_lights() {
    python3 "$HERE/cdu_screen.py" lights "$LIGHTS_FILE.part" "$@" && mv "$LIGHTS_FILE.part" "$LIGHTS_FILE"
}
# expected_lights HANDLE SIMULATOR AREA:OFFSET...: the open answer handed out, then for each
# area its name, a definition of the ten bytes at its offset and a request, after the
# screens' ids.
expected_lights() {
    local handle=$1 n=0 place
    echo "dispatch handle=$handle kind=2 simulator=$2"
    shift 2
    for place in "$@"; do
        n=$((n + 1))
        echo "mapdata handle=$handle name=\"${place%:*}\" id=$((4 + n))"
        echo "define handle=$handle define=$((1 + n)) offset=${place#*:} size=10 epsilon=0 datum=0xffffffff"
        echo "request handle=$handle data=$((4 + n)) request=$((4 + n)) define=$((1 + n)) period=3 flags=1 origin=0 interval=0 limit=0"
    done
}
# lights_are SIDE SIMULATOR LIT: /cdu/screen of that side shows that name and those lights
# (within WAIT_S); prints what differs.
lights_are() {
    local i out
    for ((i = 0; i < WAIT_S * 10; i++)); do
        out=$(cdu_screen "$1" | python3 "$HERE/cdu_screen.py" lights-check "$1" "$2" "$3") && return 0
        sleep 0.1
    done
    echo "$out"
    return 1
}
screen_seq() { cdu_screen "$1" | python3 -c 'import json, sys; print(json.load(sys.stdin)["seq"])'; }
for entry in "fsx|Microsoft Flight Simulator X|PMDG_NGX_Data:377" \
    "p3d|Lockheed Martin® Prepar3D® v4|PMDG_NG3_Data:385 PMDG_NGX_Data:377" \
    "msfs2020|KittyHawk|PMDG_NG3_Data:543" "msfs2024|SunRise|PMDG_NG3_Data:543"; do
    IFS='|' read -r GEN SIM_NAME PLACES <<<"$entry"
    LOGL=$WORK/calls-lights-$GEN.txt
    write_lights EXEC-L MSG-L OFST-R
    CORVANEL_SIM_SIMULATOR=$GEN CORVANEL_SIM_LIGHTS=$(winpath "$LIGHTS_FILE") \
        open_copy "lights-$GEN" "$LOGL"
    LIGHTS_PID=$COPY_PID
    LIGHTS_MAIN=$COPY_MAIN
    if [[ -z $LIGHTS_MAIN ]]; then
        fail "$GEN: the copy for the lights did not start"
        continue
    fi
    wait_line '^dispatch .* kind=16 ' "$LOGL"
    HANDLEL=$(session_handle "$LOGL")
    {
        session_calls recorder "$HANDLEL"
        # shellcheck disable=SC2086 # PLACES is a list of words
        expected_lights "$HANDLEL" "$GEN" $PLACES
        echo "dispatch handle=$HANDLEL kind=16 request=5 size=52"
    } >"$WORK/expected-lights-$GEN.txt"
    check "$GEN: the open answered as \"$SIM_NAME\", the program asks for the lights at ${PLACES// /, } and takes them" \
        cmp -s "$LOGL" "$WORK/expected-lights-$GEN.txt"
    check "... /cdu/screen?side=L names \"$SIM_NAME\" and has EXEC and MSG lit" \
        lights_are L "$SIM_NAME" exec,msg
    check "... side=R has OFST lit" lights_are R "$SIM_NAME" ofst
    SEQ_LIT=$(screen_seq L)
    write_lights MSG-L OFST-R
    check "... EXEC goes out when the 737 puts it out" lights_are L "$SIM_NAME" msg
    check "... and the left side's seq grew ($SEQ_LIT, then $(screen_seq L))" \
        test "$(screen_seq L)" -gt "${SEQ_LIT:-0}"
    check "... and that copy ends on a close message" close_copy "$LIGHTS_MAIN" "$LIGHTS_PID"
done
rm -f "$LIGHTS_FILE"

