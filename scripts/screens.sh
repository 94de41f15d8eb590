#!/usr/bin/env bash
# Pictures of every window the client has, each in a typical state: one PNG per window in OUTDIR.
#   scripts/screens.sh OUTDIR [SHOT...]
# Builds nothing: takes the built client ($CORVEL_BIN, else build/release/corvel, else
# build/test/corvel) and the demo-store generator of the tests ($CORVEL_DEMO_STORE, else
# build/test/tests/tools/demo_store, else build/release/tests/tools/demo_store), writes a demo
# store into a temporary folder and starts the client on it under a virtual screen of its own
# (Xvfb, 1280x800) with openbox. Without SHOT names every shot is taken; `--list` names them.
# Needs Xvfb, openbox, xdotool, xprop (x11-utils) and ImageMagick's import; with trayer (a
# system tray) the tray shot shows the client's tray icon too.
#
# A shot is a function shot_NAME that brings its window up, waits for it by title and calls
# `snap NAME`; add one for each new window (and to the shots list below).
set -Eeuo pipefail
# The time limit of the whole run: past it, timeout ends this script and everything it started
# (the clean-up below still runs).
limit=${SCREENS_TIME_LIMIT:-300}
if [ -z "${SCREENS_TIMED:-}" ]; then
    SCREENS_TIMED=1 exec timeout "$limit" "$0" "$@"
fi
cd "$(dirname "$0")/.."
src=$(pwd)

shots=(first_run main_window main_window_preview main_window_no_pane main_window_narrow
       multiple_starts profile_broken read_plain read_html read_attachments server_view address_book
       address_notebook_general address_notebook_address address_notebook_notes group_notebook
       address_book_settings address_search account_notebook compose_new compose_reply
       compose_mailto main_window_drag about progress tray help_main help_read print_dialog
       print_setup tray_new_mail compose_spell settings_notebook filter_builder find_window
       search_results compose_attach_drop compose_ext_spell)
wait_s=60 # seconds for one window (a loaded machine is slow)

die() { echo "screens: $*" >&2; exit 1; }

if [ "${1:-}" = "--list" ]; then printf '%s\n' "${shots[@]}"; exit 0; fi
[ $# -ge 1 ] || die "usage: scripts/screens.sh OUTDIR [SHOT...] (--list names the shots)"
out=$1
shift
[ $# -eq 0 ] || shots=("$@")

client=${CORVEL_BIN:-}
if [ -z "$client" ]; then
    for c in build/release/corvel build/test/corvel; do [ -x "$c" ] && { client=$src/$c; break; }; done
fi
[ -n "$client" ] && [ -x "$client" ] || die "no built client: build one (./build.sh run or ./build.sh test) or set CORVEL_BIN"
# The compositions open through the main window's keys; the reply and the forward act on the
# first Inbox messages through the composition driver of the tests (the client with a stand-in for
# choosing a message in the list).
composer=${CORVEL_COMPOSER:-}
if [ -z "$composer" ]; then
    for c in build/test/tests/tools/compose_driver build/release/tests/tools/compose_driver; do
        [ -x "$c" ] && { composer=$src/$c; break; }
    done
fi
generator=${CORVEL_DEMO_STORE:-}
if [ -z "$generator" ]; then
    for g in build/test/tests/tools/demo_store build/release/tests/tools/demo_store; do
        [ -x "$g" ] && { generator=$src/$g; break; }
    done
fi
[ -n "$generator" ] && [ -x "$generator" ] ||
    die "no demo-store generator: build the tests (./build.sh test) or set CORVEL_DEMO_STORE"
for tool in Xvfb openbox xdotool xprop import; do
    command -v "$tool" > /dev/null || die "$tool is not installed (apt-get install xvfb openbox xdotool x11-utils imagemagick)"
done
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d /tmp/corvel-screens-XXXXXX)
pids=()
cleanup() {
    local i p
    # Newest first: the clients end before their screen goes.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        p=${pids[i]}
        kill "$p" 2> /dev/null || continue
        for _ in $(seq 50); do kill -0 "$p" 2> /dev/null || break; sleep 0.1; done
        kill -KILL "$p" 2> /dev/null || true
        wait "$p" 2> /dev/null || true
    done
    [ -n "${SCREENS_KEEP:-}" ] && echo "screens: kept $work" || rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "screens: line $LINENO failed: $BASH_COMMAND" >&2' ERR
trap 'echo "screens: stopped (time limit of $limit s?)" >&2; exit 124' TERM INT

# Private folders for the programs of this run, apart from the user's own.
mkdir -p "$work/rt" "$work/cfg" "$work/home"
chmod 700 "$work/rt"
export CORVEL_RUNTIME_DIR=$work/rt CORVEL_CONFIG_HOME=$work/cfg XDG_RUNTIME_DIR=$work/rt CORVEL_MAILSTORE=
unset WAYLAND_DISPLAY CORVEL_DISPLAY
# Without a session bus the toolkit's accessibility bridge has one started by a child forked from
# the threaded client, and under the sanitizers that child can hang before it runs anything (and
# the client with it): a bus address that cannot exist stops the start.
export DBUS_SESSION_BUS_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:-unix:path=/dev/null/no-session-bus}

# The screen and the window manager.
for n in $(seq 120 400); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { display=":$n"; break; }
done
[ -n "${display:-}" ] || die "no free display number"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp -noreset > "$work/xvfb.log" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display QT_QPA_PLATFORM=xcb
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config openbox > "$work/openbox.log" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id" && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id" || die "openbox did not start"

echo "screens: client $client"
echo "screens: demo store from $generator"
"$generator" "$work/demo" > "$work/demo.out" || die "the demo store could not be made"

# ---------------------------------------------------------------------------------------------
# Helpers of the shots

client_pid=
starts=0
# Starts the client on store $1 with further arguments; its error output goes to
# $work/client-N.err.
start_client() {
    local store=$1
    shift
    starts=$((starts + 1))
    "$client" -cwd "$store" "$@" > /dev/null 2> "$work/client-$starts.err" &
    client_pid=$!
    pids+=("$client_pid")
}

# The id of the visible window titled exactly $1 once it shows (at most $wait_s seconds).
wait_window() {
    local id
    id=$(timeout "$wait_s" xdotool search --sync --onlyvisible --name "^$1\$" 2> /dev/null | head -1) ||
        die "the window \"$1\" did not show within $wait_s s"
    echo "$id"
}

# Waits until window $1 has the keyboard focus and has had a moment to draw itself.
wait_active() {
    for _ in $(seq $((wait_s * 10))); do
        [ "$(xdotool getactivewindow 2> /dev/null)" = "$1" ] && { sleep 1; return 0; }
        sleep 0.1
    done
    die "window $1 never got the focus"
}

# Saves the screen as OUTDIR/$1.png.
snap() {
    import -window root "$out/$1.png"
    echo "screens: $out/$1.png"
}

# Waits until process $1 has ended (at most $wait_s seconds).
wait_end() {
    for _ in $(seq $((wait_s * 10))); do
        kill -0 "$1" 2> /dev/null || { wait "$1" 2> /dev/null || true; return 0; }
        sleep 0.1
    done
    die "process $1 did not end"
}

# Ends the client of store $1 as a second start with -send-shutdown does.
stop_client() {
    "$client" -cwd "$1" -send-shutdown > /dev/null 2>&1 || true
    wait_end "$client_pid"
}

# ---------------------------------------------------------------------------------------------
# The shots

# The first start on a folder that is no mail store yet: the question whether to make it one.
# Esc answers Cancel: the program ends and the folder stays as it was.
shot_first_run() {
    mkdir -p "$work/fresh"
    start_client "$work/fresh"
    local w
    w=$(wait_window "Program Initialization")
    wait_active "$w"
    snap first_run
    xdotool key Escape
    wait_end "$client_pid"
}

# The main window on the demo store (two accounts, nested folders, some thousand messages) at
# width x height ($2 x $3), its first account open in the tree with the Inbox shown and a message
# selected, as a person gets there with keys: the tree has the focus with the account selected.
# Further keys ($4) come last. The window id is left in main_win.
main_win=
open_main_window() {
    start_client "$work/demo"
    main_win=$(wait_window "Corvel - .*")
    wait_active "$main_win"
    xdotool windowmove "$main_win" 40 30 windowsize "$main_win" "$1" "$2"
    sleep 0.5
    xdotool key --delay 300 Right Right Down Down
    sleep 2
    xdotool key --delay 300 Tab Down ${3:-}
    sleep 1.5
}

shot_main_window() {
    open_main_window 1100 720
    snap main_window
    stop_client "$work/demo"
}

# The preview pane showing a long body: a copy of the demo store with a new message of many
# paragraphs in the Inbox (taken in by Folder, Re-Index), the newest, selected.
shot_main_window_preview() {
    rm -rf "$work/long"
    cp -r "$work/demo" "$work/long"
    {
        printf 'From: Tom Baker <tom.baker@example.com>\nTo: Jane Doe <jane.doe@example.org>\n'
        printf 'Subject: Lunch moves to the river\nDate: Thu, 1 Jan 2026 09:15:00 +0000\n'
        printf 'Message-ID: <screens-long@example.com>\nMIME-Version: 1.0\n'
        printf 'Content-Type: text/plain; charset=us-ascii\n\nHello Jane,\n\n'
        for i in $(seq 1 14); do
            printf 'Paragraph %d. The lunch on Tuesday moves to the new place by the river. We meet at\n' "$i"
            printf 'half past twelve at the entrance; the table is booked for eight people, and the\n'
            printf 'menu of the day comes with soup, a main course and coffee.\n\n'
        done
        printf 'See you there,\nTom\n'
    } > "$work/long/Home00.act/inbox.fld/zzlong00.msg"
    start_client "$work/long"
    main_win=$(wait_window "Corvel - .*")
    wait_active "$main_win"
    xdotool windowmove "$main_win" 40 30 windowsize "$main_win" 1100 720
    sleep 0.5
    xdotool key --delay 300 Right Right Down Down
    sleep 2
    xdotool key --delay 300 alt+o r
    wait_active "$(wait_window "Folder Re-Index")"
    xdotool key Return
    wait_active "$(wait_window "FYI")"
    xdotool key Return
    wait_active "$main_win"
    xdotool key --delay 300 Tab Home
    sleep 2
    snap main_window_preview
    stop_client "$work/long"
}

# The same with the preview pane off (Ctrl+PgUp; pressed again after the picture, since the
# setting is kept in CORVEL.INI).
shot_main_window_no_pane() {
    open_main_window 1100 720 ctrl+Prior
    snap main_window_no_pane
    xdotool key ctrl+Prior
    sleep 0.5
    stop_client "$work/demo"
}

# A narrow window: the tool bar, the lists and the status fields in 560 x 480 pixels.
shot_main_window_narrow() {
    open_main_window 560 480
    snap main_window_narrow
    stop_client "$work/demo"
}

# A second start on a store in use: the "Multiple Starts" note above the running main window.
shot_multiple_starts() {
    start_client "$work/demo"
    local first=$client_pid w
    w=$(wait_window "Corvel - .*")
    wait_active "$w"
    start_client "$work/demo"
    local second=$client_pid
    w=$(wait_window "Multiple Starts")
    wait_active "$w"
    snap multiple_starts
    xdotool key Return
    wait_end "$second"
    client_pid=$first
    stop_client "$work/demo"
}

# A broken CORVEL.INI: the "Profile Broken" box before the main window.
shot_profile_broken() {
    mkdir -p "$work/broken"
    printf 'not a profile' > "$work/broken/CORVEL.INI"
    start_client "$work/broken"
    local w
    w=$(wait_window "Profile Broken")
    wait_active "$w"
    snap profile_broken
    xdotool key Return
    # A store without accounts offers to make the first one: declined.
    w=$(wait_window "Corvel  - New Account.")
    wait_active "$w"
    xdotool key Escape
    w=$(wait_window "Corvel - .*")
    wait_active "$w"
    stop_client "$work/broken"
}

# The address book window on the demo store's books (three books, the first with a group and a
# shadow), opened with Ctrl+A from the main window; $1 is then typed there to open what the
# shot shows.
open_address_book() {
    start_client "$work/demo"
    local w
    w=$(wait_window "Corvel - .*")
    wait_active "$w"
    xdotool key ctrl+a
    w=$(wait_window "Address Book Manager")
    wait_active "$w"
}

shot_address_book() {
    open_address_book
    snap address_book
    stop_client "$work/demo"
}

# The address notebook of a new entry on page $1 (its tab clicked at x $2 of the notebook).
address_notebook_page() {
    open_address_book
    xdotool key ctrl+n
    local w
    w=$(wait_window "New Address")
    wait_active "$w"
    if [ -n "$2" ]; then
        xdotool mousemove --window "$w" "$2" 18 click 1
        sleep 1
    fi
    snap "address_notebook_$1"
    xdotool key Escape
    stop_client "$work/demo"
}

shot_address_notebook_general() { address_notebook_page general ""; }
shot_address_notebook_address() { address_notebook_page address 113; }
shot_address_notebook_notes() { address_notebook_page notes 177; }

# The group notebook of the demo group (the last entry of the first book).
shot_group_notebook() {
    open_address_book
    xdotool key Tab End ctrl+s
    local w
    w=$(wait_window 'Settings For "The Team"')
    wait_active "$w"
    snap group_notebook
    stop_client "$work/demo"
}

shot_address_book_settings() {
    open_address_book
    xdotool key ctrl+alt+n
    local w
    w=$(wait_window "Address Book Settings")
    wait_active "$w"
    xdotool type "Clubs"
    snap address_book_settings
    stop_client "$work/demo"
}

# The address search with the results of a name search.
shot_address_search() {
    open_address_book
    xdotool key ctrl+f
    local w
    w=$(wait_window "Search Addresses")
    wait_active "$w"
    xdotool key Tab
    xdotool type "mor"
    xdotool key Return
    sleep 1
    snap address_search
    stop_client "$work/demo"
}

# The message search (Ctrl+F in the main window): the find window in its message mode, Look In
# the current account; with search_results the Inbox searched for a subject word (Look In down to
# the Inbox, Search down to "Subject:", the word typed into For:, Enter).
search_shot() {
    open_main_window 1100 720
    xdotool key ctrl+f
    local w
    w=$(wait_window "Search Messages")
    wait_active "$w"
    if [ "$1" = search_results ]; then
        xdotool key --delay 150 shift+Tab shift+Tab Down Down Down Tab Down Down Down Down Down Down Down Tab
        xdotool type "Holiday"
        xdotool key Return
        sleep 3
    fi
    snap "$1"
    xdotool key Escape
    sleep 0.5
    stop_client "$work/demo"
}
shot_find_window() { search_shot find_window; }
shot_search_results() { search_shot search_results; }

# A read window opened on a message file of the command line (-msg), brought to the front.
read_shot() {
    local name=$1 file=$2
    start_client "$work/demo" -msg "$file"
    local w
    wait_window "Corvel - .*" > /dev/null
    w=$(timeout "$wait_s" xdotool search --sync --onlyvisible --name "^Read: " 2> /dev/null | head -1) ||
        die "no read window for $file within $wait_s s"
    xdotool windowactivate --sync "$w" 2> /dev/null || true
    wait_active "$w"
    snap "$name"
    stop_client "$work/demo"
}

# The Print dialog of a read window (Ctrl+P) over the read window; then the PDF file's name asked
# for (the Print dialog's OK on the PDF queue), cancelled.
shot_print_dialog() {
    cat > "$work/print.eml" << 'EOF'
From: Ann Example <ann@example.org>
To: Bob <bob@example.org>
Subject: Printing the plans
Date: Tue, 1 Dec 2026 10:00:00 +0000

The plans, to be printed.
EOF
    start_client "$work/demo" -msg "$work/print.eml"
    local w
    wait_window "Corvel - .*" > /dev/null
    w=$(wait_window "Read: Printing the plans - From: Ann Example")
    xdotool windowactivate --sync "$w" 2> /dev/null || true
    wait_active "$w"
    xdotool key ctrl+p
    w=$(wait_window "Print")
    wait_active "$w"
    snap print_dialog
    xdotool key Return
    w=$(wait_window "Print To PDF File")
    wait_active "$w"
    snap print_file_name
    xdotool key Escape
    stop_client "$work/demo"
}

# The "Print Setup" page of the global settings notebook (Settings... of the Program menu): the
# fourth page, reached with Alt+PgDn.
shot_print_setup() {
    open_main_window 1100 720
    xdotool mousemove --window "$main_win" 28 10 click 1
    sleep 0.5
    xdotool key s
    local w
    w=$(timeout 15 xdotool search --sync --onlyvisible --name "Settings\.\.\.\$" 2> /dev/null | head -1) || {
        echo "screens: print_setup: no global settings notebook in this build" >&2
        stop_client "$work/demo"
        return 0
    }
    wait_active "$w"
    xdotool key --delay 400 alt+Next alt+Next alt+Next
    sleep 1
    snap print_setup
    xdotool key Escape
    stop_client "$work/demo"
}

# A composition opened with the keys $1 from the main window on the demo store (by the composer),
# its window titled $2 (a pattern); keys typed into it follow as further arguments.
compose_shot() {
    local keys=$1 title=$2 name=$3
    shift 3
    [ -n "$composer" ] && [ -x "$composer" ] || die "no composition driver: build the tests or set CORVEL_COMPOSER"
    local saved=$client
    client=$composer
    start_client "$work/demo"
    client=$saved
    local w c
    w=$(wait_window "Corvel - .*")
    wait_active "$w"
    xdotool key --delay 300 $keys
    c=$(timeout "$wait_s" xdotool search --sync --onlyvisible --name "^$title" 2> /dev/null | head -1) ||
        die "no composition \"$title\" within $wait_s s"
    wait_active "$c"
    local step
    for step in "$@"; do
        case $step in
            key:*) xdotool key --delay 60 "${step#key:}" ;;
            *) xdotool type --delay 10 "$step" ;;
        esac
    done
    sleep 1
    snap "$name"
    # The composition goes first (its question answered OK), so the main window closes unasked.
    xdotool windowactivate --sync "$c" 2> /dev/null || true
    xdotool key Escape
    # A spell check in progress ends with the first Esc; the window closes with the next.
    sleep 1
    if xdotool search --onlyvisible --name . 2> /dev/null | grep -qx "$c" &&
        ! xdotool search --onlyvisible --name "^Confirmation$" > /dev/null 2>&1; then
        xdotool key Escape
    fi
    local q
    if q=$(timeout 5 xdotool search --sync --onlyvisible --name "^Confirmation$" 2> /dev/null | head -1); then
        wait_active "$q"
        xdotool key Return
    fi
    stop_client "$work/demo"
}

# A plain message: its header fields and text.
shot_read_plain() {
    cat > "$work/plain.eml" << 'EOF'
From: Ann Example <ann@example.org>
To: Bob <bob@example.org>, Carol <carol@example.org>
Cc: Dave <dave@example.org>
Subject: Plans for the weekend
Date: Tue, 1 Dec 2026 10:00:00 +0000
Message-ID: <screens-plain@example.org>

Hello Bob,

shall we meet on Saturday at the lake? See http://example.org/lake for the map.
Write to me at ann@example.org.

Ann
EOF
    read_shot read_plain "$work/plain.eml"
}

# An HTML-only message: shown as formatted text.
shot_read_html() {
    cat > "$work/html.eml" << 'EOF'
From: Shop <news@shop.example>
To: Bob <bob@example.org>
Subject: Our winter offers
Date: Wed, 2 Dec 2026 09:30:00 +0000
Message-ID: <screens-html@shop.example>
MIME-Version: 1.0
Content-Type: text/html; charset=utf-8

<html><body><h1>Winter offers</h1><p>Dear <b>Bob</b>, our <i>warm</i> coats are 20% off.</p>
<ul><li>Wool coat</li><li>Rain coat</li></ul><p>Visit <a href="http://shop.example/">our shop</a>.</p></body></html>
EOF
    read_shot read_html "$work/html.eml"
}

# A message with three attachments in the attachment list.
shot_read_attachments() {
    {
        printf 'From: Ann Example <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: Three files for you\n'
        printf 'Date: Thu, 3 Dec 2026 14:00:00 +0000\nMessage-ID: <screens-att@example.org>\nMIME-Version: 1.0\n'
        printf 'Content-Type: multipart/mixed; boundary="XYZ"\n\n--XYZ\nContent-Type: text/plain\n\nHere are the three files.\n'
        for f in report.pdf photo.jpg notes.txt; do
            printf -- '--XYZ\nContent-Type: application/octet-stream; name="%s"\nContent-Transfer-Encoding: base64\n' "$f"
            printf 'Content-Disposition: attachment; filename="%s"\n\n' "$f"
            printf 'some bytes of %s\n' "$f" | base64
        done
        printf -- '--XYZ--\n'
    } > "$work/att.eml"
    read_shot read_attachments "$work/att.eml"
}

# The test bed's Dovecot (tests/tools/demo_pop3) with $1 messages waiting for user demo; its
# port in $port, its password in $work/pop3.pass. It runs until the script closes descriptor 7.
start_pop3() {
    local pop3=${generator%/*}/demo_pop3
    [ -x "$pop3" ] || die "no $pop3: build the tests"
    rm -f "$work/pop3.in" "$work/pop3.out"
    mkfifo "$work/pop3.in"
    "$pop3" --messages "$1" demo demopw < "$work/pop3.in" > "$work/pop3.out" 2> "$work/pop3.err" &
    pids+=("$!")
    exec 7> "$work/pop3.in"
    port=
    for _ in $(seq $((wait_s * 10))); do
        port=$(sed -n 's/^pop3 //p' "$work/pop3.out")
        [ -n "$port" ] && break
        sleep 0.1
    done
    [ -n "$port" ] || die "the test bed's Dovecot did not start: $(cat "$work/pop3.err")"
    printf 'demopw\n' > "$work/pop3.pass"
}

# The server view ("Remote Control") of an account whose 20 messages wait on the test bed's
# Dovecot: F4 in the main window opens it, and it lists the server's messages as it opens. Three
# rows are marked to retrieve (Ctrl+M), the second shot.
shot_server_view() {
    local port
    start_pop3 20
    "$generator" --messages 40 --pop3 "127.0.0.1:$port" --user demo --password-file "$work/pop3.pass" \
        --server-view "$work/sv" > /dev/null || die "the server view store could not be made"
    start_client "$work/sv"
    local w
    w=$(wait_window "Corvel - .*")
    wait_active "$w"
    xdotool key F4
    w=$(wait_window "Remote Control - Home")
    wait_active "$w"
    # The refresh is done once the status field says Idle again; the list shows by then.
    sleep 3
    snap server_view
    xdotool key --delay 200 Tab Down shift+Down shift+Down ctrl+m
    sleep 1
    snap server_view_marked
    xdotool key Escape
    stop_client "$work/sv"
    exec 7>&-
}

# A store without accounts: the offer of a first account, then every page of the account
# settings notebook in turn (Alt+PgDn), as Create New Account shows them. Cancel ends it.
shot_account_notebook() {
    mkdir -p "$work/noacct"
    : > "$work/noacct/corvel.ini"
    start_client "$work/noacct"
    local w n
    w=$(wait_window "Corvel  - New Account.")
    wait_active "$w"
    snap account_first
    xdotool key Return
    w=$(wait_window '"New Account" Settings')
    wait_active "$w"
    for n in 01 02 03 04 05 06 07 08 09 10 11 12 13 14 15 16 17 18; do
        snap "account_page_$n"
        if [ "$n" = 13 ]; then
            # The Filters page: Add opens the Filter Settings of a new filter.
            xdotool key alt+a
            w=$(wait_window "Edit Filter")
            wait_active "$w"
            snap filter_edit
            xdotool key Escape
            sleep 1
        fi
        xdotool key alt+Next
        sleep 0.5
    done
    xdotool key alt+c
    wait_window "Corvel - No Account Selected" > /dev/null
    stop_client "$work/noacct"
}

# The global settings notebook (Program, Settings...) on each of its pages in turn (Alt+PgDn);
# on the Locale page the charset alias dialog of a new alias. Cancel ends it.
shot_settings_notebook() {
    open_main_window 1100 720
    # The program menu (its text is the program's name, without a mnemonic), then Settings...
    xdotool mousemove --window "$main_win" 25 10 click 1
    sleep 1
    xdotool key s
    local w n
    w=$(wait_window "Corvel Settings...")
    wait_active "$w"
    for n in 01 02 03 04 05 06 07 08 09 10 11; do
        snap "settings_page_$n"
        if [ "$n" = 02 ]; then
            # The charset list, its second row, Add.
            xdotool key --delay 200 Tab Tab Tab Tab Down Down alt+a
            w=$(wait_window "Character Set Alias")
            wait_active "$w"
            snap charset_alias
            xdotool key Escape
            sleep 1
        fi
        xdotool key alt+Next
        sleep 0.5
    done
    xdotool key alt+c
    sleep 1
    stop_client "$work/demo"
}

# The Filter Builder (Tools, Filter Builder) on the message selected in the main window.
shot_filter_builder() {
    open_main_window 1100 720
    xdotool key alt+t f
    local w
    w=$(wait_window "Filter Builder")
    wait_active "$w"
    snap filter_builder
    xdotool key Escape
    sleep 1
    stop_client "$work/demo"
}

# A new message being written: To and Cc addresses added, a subject and a body.
shot_compose_new() {
    compose_shot ctrl+n 'Corvel \[Home\] - \(no subject\)$' compose_new \
        "Ann Lee <ann@example.net>" key:Return key:Tab "bob@example.org" key:Return key:Tab \
        "Lunch on Friday" key:Tab "Hi Ann," key:Return key:Return "Shall we meet at noon?" key:Return
}

# A reply to the first Inbox message, its text quoted.
shot_compose_reply() {
    compose_shot ctrl+r 'Corvel \[Home\] - Re: ' compose_reply
}

# A mailto link handed over by a second start (as a browser does): the composition with To,
# Subject, Cc and the body of the link.
shot_compose_mailto() {
    open_main_window 1100 720
    "$client" -cwd "$work/demo" \
        "mailto:ann@example.net?subject=Tickets%20for%20Friday&cc=bob@example.org&body=Hi%20Ann,%0D%0A%0D%0Atwo%20tickets%3F" \
        > /dev/null 2>&1 || die "the second start with a mailto failed"
    local c
    c=$(wait_window 'Corvel \[Home\] - Tickets for Friday')
    wait_active "$c"
    snap compose_mailto
    xdotool key Escape
    local q
    if q=$(timeout 5 xdotool search --sync --onlyvisible --name "^Confirmation$" 2> /dev/null | head -1); then
        wait_active "$q"
        xdotool key Return
    fi
    sleep 1
    stop_client "$work/demo"
}

# A message dragged from the list (button 2) over the Family folder of the tree, before the drop;
# Esc gives the drag up.
shot_main_window_drag() {
    open_main_window 1100 720
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$main_win")"
    xdotool mousemove $((X + 330)) $((Y + 61)) mousedown 3
    local i
    for i in $(seq 1 12); do
        xdotool mousemove $((X + 330 - 20 * i)) $((Y + 61 + 2 * i))
        sleep 0.05
    done
    sleep 1
    snap main_window_drag
    xdotool key Escape
    xdotool mouseup 3
    sleep 0.5
    stop_client "$work/demo"
}

# Check Spelling (Ctrl+Q) on a misspelt body: the spell panel with the suggestions in place of the
# attachments.
shot_compose_spell() {
    compose_shot ctrl+n 'Corvel \[Home\] - \(no subject\)$' compose_spell \
        "ann@example.net" key:Return key:Tab key:Tab "Speling" key:Tab "I recieved teh letter." key:ctrl+q
}

# Two files dragged from another program (the drag source of the tests) onto the attachment list
# of a new message; the long name is shown shortened.
shot_compose_attach_drop() {
    local tool=${composer%/*}/drag_source
    [ -n "$composer" ] && [ -x "$tool" ] || die "no drag source: build the tests"
    printf 'Figures of the quarter\n' > "$work/Quarterly report of the sales team.txt"
    printf '%%PDF-1.4\n' > "$work/plan.pdf"
    rm -f "$work/drag" "$work/drag.ready"
    open_main_window 1100 720
    xdotool key ctrl+n
    local c
    c=$(wait_window 'Corvel \[Home\] - \(no subject\)')
    wait_active "$c"
    xdotool type --delay 10 "ann@example.net"
    xdotool key --delay 60 Return Tab Tab
    xdotool type --delay 10 "Figures"
    xdotool key Tab
    xdotool type --delay 10 "Here are the figures and the plan."
    "$tool" 760 520 "$work/drag" "$work/Quarterly report of the sales team.txt" "$work/plan.pdf" \
        > /dev/null 2>&1 &
    local tool_pid=$!
    pids+=("$tool_pid")
    for _ in $(seq $((wait_s * 10))); do [ -e "$work/drag.ready" ] && break; sleep 0.1; done
    local d X Y WIDTH HEIGHT SCREEN WINDOW
    d=$(wait_window "Drag Source")
    eval "$(xdotool getwindowgeometry --shell "$c")"
    local w=$WIDTH h=$HEIGHT
    xdotool mousemove --window "$c" $((w / 2)) $((h - 45))
    eval "$(xdotool getmouselocation --shell)"
    local tx=$X ty=$Y
    xdotool mousemove --window "$d" 100 100
    eval "$(xdotool getmouselocation --shell)"
    xdotool mousedown 1
    local i
    for i in $(seq 1 12); do
        xdotool mousemove $((X + (tx - X) * i / 12)) $((Y + (ty - Y) * i / 12))
        sleep 0.05
    done
    sleep 0.3
    xdotool mousemove $((tx + 2)) "$ty"
    sleep 0.2
    xdotool mouseup 1
    for _ in $(seq $((wait_s * 10))); do [ -e "$work/drag" ] && break; sleep 0.1; done
    kill "$tool_pid" 2> /dev/null || true
    xdotool windowactivate --sync "$c" 2> /dev/null || true
    wait_active "$c"
    sleep 1
    snap compose_attach_drop
    xdotool key Escape
    local q
    if q=$(timeout 5 xdotool search --sync --onlyvisible --name "^Confirmation$" 2> /dev/null | head -1); then
        wait_active "$q"
        xdotool key Return
    fi
    sleep 1
    stop_client "$work/demo"
}

# Sets numbers (KEY=N) and texts (KEY=text) of the acct.ini $1: records of 384 bytes (type, key
# from byte 1, value from byte 128), replaced in place or added.
set_acct() {
    python3 - "$@" << 'PY'
import struct, sys
path, pairs = sys.argv[1], sys.argv[2:]
data = bytearray(open(path, "rb").read().replace(b"\r\n", b"\n"))
for pair in pairs:
    key, _, value = pair.partition("=")
    number = value.isdigit()
    v = struct.pack("<I", int(value)) if number else value.encode() + b"\0"
    rec = bytes([1 if number else 2]) + key.encode().ljust(127, b"\0") + v.ljust(256, b"\0")
    for at in range(0, len(data) - 383, 384):
        if data[at + 1:at + 128].split(b"\0")[0].lower() == key.lower().encode():
            data[at:at + 384] = rec
            break
    else:
        data += rec
open(path, "wb").write(bytes(data).replace(b"\n", b"\r\n"))
PY
}

# Check Spelling in outside-editor mode: the editor's text (an editor that writes a misspelt line)
# in the temporary body over the address area, the spell panel below it.
shot_compose_ext_spell() {
    rm -rf "$work/ext"
    cp -r "$work/demo" "$work/ext"
    printf '#!/bin/sh\nprintf "I recieved teh letter about the meeting.\\n" > "$1"\n' > "$work/editor.sh"
    chmod 755 "$work/editor.sh"
    set_acct "$work/ext/Home00.act/acct.ini" USEEXT=1 EDITCOMP=1 "EDITOR=$work/editor.sh" "ARGS=%s"
    start_client "$work/ext"
    local m c
    m=$(wait_window "Corvel - .*")
    wait_active "$m"
    xdotool key ctrl+n
    c=$(wait_window 'Corvel \[Home\] - \(no subject\)')
    wait_active "$c"
    xdotool type --delay 10 "ann@example.net"
    xdotool key --delay 60 Return Tab Tab
    xdotool type --delay 10 "Meeting"
    xdotool key Return
    sleep 2
    c=$(wait_window 'Corvel \[Home\] - Meeting')
    wait_active "$c"
    xdotool key ctrl+q
    sleep 3
    snap compose_ext_spell
    xdotool windowactivate --sync "$c" 2> /dev/null || true
    xdotool key Escape
    sleep 1
    xdotool key Escape
    local q
    if q=$(timeout 5 xdotool search --sync --onlyvisible --name "^Confirmation$" 2> /dev/null | head -1); then
        wait_active "$q"
        xdotool key Return
    fi
    sleep 1
    stop_client "$work/ext"
}

# The About box (F12) on each of its three pages.
shot_about() {
    open_main_window 1100 720
    xdotool key F12
    local w
    w=$(wait_window "About Corvel...")
    wait_active "$w"
    snap about_version
    # The tabs, as a person clicks them (inside the dialog's own area).
    xdotool mousemove --window "$w" 117 20 click 1
    sleep 1
    snap about_copyright
    xdotool mousemove --window "$w" 196 20 click 1
    sleep 1
    snap about_licenses
    xdotool key Return
    sleep 0.5
    stop_client "$work/demo"
}

# The progress window while the accounts load at start (SHOW_PROGRESS_AT_STARTSTOP on).
shot_progress() {
    "$generator" --global SHOW_PROGRESS_AT_STARTSTOP=1 "$work/progress" > /dev/null ||
        die "the progress store could not be made"
    start_client "$work/progress"
    local id= n
    for n in $(seq 400); do
        id=$(xdotool search --onlyvisible --name 'Progress\.\.\.$' 2> /dev/null | head -1) && [ -n "$id" ] && break
        sleep 0.02
    done
    [ -n "$id" ] || die "the progress window did not show"
    sleep 0.1 # its lines get their first texts
    snap progress
    wait_window "Corvel - .*" > /dev/null
    stop_client "$work/progress"
}

# Where trayer is installed, a system tray at the bottom right of the screen; its process in
# $tray_pid.
start_trayer() {
    command -v trayer > /dev/null || return 0
    trayer --edge bottom --align right --widthtype pixel --width 120 --height 32 >> "$work/trayer.log" 2>&1 &
    tray_pid=$!
    pids+=("$tray_pid")
    sleep 1
}

# The tray window on the desktop once the main window is minimised with MIN on, and its context
# menu of the accounts; where trayer runs, the tray icon in it too.
shot_tray() {
    "$generator" --global MIN=1 "$work/tray" > /dev/null || die "the tray store could not be made"
    local tray_pid=
    start_trayer
    start_client "$work/tray"
    local w
    w=$(wait_window "Corvel - .*")
    wait_active "$w"
    xdotool windowminimize "$w"
    sleep 2
    snap tray
    # The tray window stands at the top left corner by default.
    xdotool mousemove 60 6 click 3
    sleep 1.5
    snap tray_menu
    xdotool key Escape
    sleep 0.5
    xdotool mousemove 60 6 click --repeat 2 --delay 100 1
    wait_window "Corvel - .*" > /dev/null
    stop_client "$work/tray"
    [ -z "$tray_pid" ] || kill "$tray_pid" 2> /dev/null || true
}

# New mail while the main window is minimised with MIN on: the account's poll fetches three
# messages from the test bed's Dovecot and the tray flashes (two shots, a flash apart); then its
# menu with the account's Inbox and the new messages.
shot_tray_new_mail() {
    local port
    start_pop3 3
    "$generator" --messages 0 --global MIN=1 --pop3 "127.0.0.1:$port" --user demo \
        --password-file "$work/pop3.pass" --poll 5 "$work/traynew" > /dev/null ||
        die "the tray store could not be made"
    local tray_pid=
    start_trayer
    start_client "$work/traynew"
    local w
    w=$(wait_window "Corvel - .*")
    wait_active "$w"
    xdotool windowminimize "$w"
    # The poll's fetch: the tray's flashing shows in the pixel at its corner.
    local first
    first=$(import -window root -crop 1x1+2+2 txt:- | tail -1)
    for _ in $(seq $((wait_s * 5))); do
        [ "$(import -window root -crop 1x1+2+2 txt:- | tail -1)" != "$first" ] && break
        sleep 0.2
    done
    # Inverted for a second, then plain for two thirds of one.
    snap tray_new_mail_flash
    sleep 1.2
    snap tray_new_mail
    xdotool mousemove 60 6 click 3
    sleep 1
    xdotool key --delay 300 Down Right Up Right
    sleep 1
    snap tray_new_mail_menu
    xdotool key Escape Escape Escape
    stop_client "$work/traynew"
    [ -z "$tray_pid" ] || kill "$tray_pid" 2> /dev/null || true
    exec 7>&-
}

# Help panels in the help window: the main window's (F1) and the read window's.
shot_help_main() {
    open_main_window 1100 720
    xdotool key F1
    local w
    w=$(wait_window "General Help")
    sleep 1
    snap help_main
    xdotool windowclose "$w" 2> /dev/null || true
    stop_client "$work/demo"
}

shot_help_read() {
    printf 'From: Ann Example <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: Help for the read window\n' > "$work/help.eml"
    printf 'Date: Tue, 1 Dec 2026 10:00:00 +0000\nMessage-ID: <screens-help@example.org>\n\nPress F1 here.\n' >> "$work/help.eml"
    start_client "$work/demo" -msg "$work/help.eml"
    wait_window "Corvel - .*" > /dev/null
    local w
    w=$(timeout "$wait_s" xdotool search --sync --onlyvisible --name "^Read: " 2> /dev/null | head -1) ||
        die "no read window for the help shot"
    xdotool windowactivate --sync "$w" 2> /dev/null || true
    wait_active "$w"
    xdotool key F1
    wait_window "Read Window" > /dev/null
    sleep 1
    snap help_read
    stop_client "$work/demo"
}

for s in "${shots[@]}"; do
    declare -F "shot_$s" > /dev/null || die "no shot $s (scripts/screens.sh --list names them)"
    "shot_$s"
done
echo "screens: ${#shots[@]} pictures in $out"
