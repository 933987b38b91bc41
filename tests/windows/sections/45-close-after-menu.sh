# shellcheck shell=bash
# --- Closing after the system menu was opened and left with one Esc -------------------------
# One Esc closes the menu but leaves the title's system menu selected: the thread is still
# tracking the menu (a second Esc would end that). A close then must still end the program.
open_copy sysmenu "$WORK/calls-sysmenu.txt"
MENU_PID=$COPY_PID
MENU_MAIN=$COPY_MAIN
if [[ -n $MENU_MAIN ]]; then
    probe syscommand "$MENU_MAIN" 0xF100 32 # SC_KEYMENU with a space: Alt+Space
    MENU_OPEN=none
    for _ in $(seq 50); do
        MENU_OPEN=$(probe menu-mode "$MENU_MAIN")
        [[ $MENU_OPEN == menu ]] && break
        sleep 0.1
    done
    check "Alt+Space opens the system menu (the thread tracks a menu)" test "$MENU_OPEN" = menu
    probe key "$MENU_MAIN" 0x1B
    sleep 0.5
    check "... one Esc closes it and leaves the menu tracked" \
        test "$(probe menu-mode "$MENU_MAIN")" = menu
    close_copy "$MENU_MAIN" "$MENU_PID"
    MENU_ENDED=$?
    check "a close message then ends the program" test "$MENU_ENDED" = 0
    check "... and the port is free again" port_free
    if [[ $MENU_ENDED != 0 ]]; then # ended here, so the checks below get the port
        kill "$MENU_PID" 2>/dev/null
        wait_exit "$MENU_PID"
    fi
else
    fail "the copy for closing after the system menu did not start"
fi

