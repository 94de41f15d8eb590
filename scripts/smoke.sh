#!/usr/bin/env bash
# The ways a person starts the client, checked as they are used (CI runs this after the tests):
#   1. the README's run command, headless on a new temporary mail store: it starts, logs
#      "started.", and `corvel -send-shutdown` ends it with its "ended." line;
#   2. an installed copy (cmake --install into a new prefix): it has the tool bars' bitmaps, its
#      desktop entry is valid and, under a virtual screen, its first-run question comes up from the
#      installed dialog templates;
#   3. a build tree outside the source tree: the same question from the source tree's templates.
# Needs what `./build.sh test` installs (Xvfb, xdotool, desktop-file-utils).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
work=$(mktemp -d /tmp/corvel-smoke-XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "smoke: FAILED: $*" >&2; exit 1; }

# Waits up to $2 seconds for the regular expression $3 in file $1.
wait_for_line() {
    local file=$1 secs=$2 re=$3
    for _ in $(seq $((secs * 10))); do
        [ -f "$file" ] && tr -d '\r' < "$file" | grep -Eq "$re" && return 0
        sleep 0.1
    done
    return 1
}

# Keeps the programs of this check apart from the user's own instance and profile.
export CORVEL_RUNTIME_DIR=$work/rt CORVEL_CONFIG_HOME=$work/cfg
unset DISPLAY WAYLAND_DISPLAY

echo "smoke: 1. ./build.sh run, headless, on a new mail store"
store=$work/store
CORVEL_MAILSTORE=$store ./build.sh run > "$work/run.out" 2>&1 &
run_pid=$!
pids+=("$run_pid")
wait_for_line "$store/logfile.log" 600 ': started\.$' || { cat "$work/run.out"; fail "no 'started.' line"; }
./build/release/corvel -cwd "$store" -send-shutdown
for _ in $(seq 300); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$run_pid" 2>/dev/null && fail "the client did not end after -send-shutdown"
wait "$run_pid" || fail "the client ended with code $?"
wait_for_line "$store/logfile.log" 5 ': ended\.$' || fail "no 'ended.' line"
echo "smoke: started and ended"

# Starts $1 on a new mail store under a virtual screen and waits for the first-run question,
# a dialog made from the "Program Initialization" template.
first_run_dialog() {
    local prog=$1 name=$2
    local dpy
    for n in $(seq 150 250); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { dpy=":$n"; break; }
    done
    Xvfb "$dpy" -screen 0 1024x768x24 -nolisten tcp > /dev/null 2>&1 &
    local x=$!
    pids+=("$x")
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${dpy#:}" ] && break; sleep 0.1; done
    mkdir -p "$work/$name"
    (cd "$work/$name" && DISPLAY=$dpy QT_QPA_PLATFORM=xcb exec "$prog" -cwd "$work/$name/store") \
        > "$work/$name.out" 2>&1 &
    local c=$!
    pids+=("$c")
    DISPLAY=$dpy timeout 60 xdotool search --sync --onlyvisible --name '^Program Initialization$' > /dev/null ||
        { cat "$work/$name.out"; fail "$name: the first-run dialog did not appear"; }
    kill "$c" "$x" 2>/dev/null || true
    wait "$c" "$x" 2>/dev/null || true
    echo "smoke: $name: the first-run dialog came up"
}

echo "smoke: 2. an installed copy"
inst=$work/inst
cmake --install build/release --prefix "$inst" > /dev/null
for f in bin/corvel bin/corvsend share/corvel/resources/dialogs share/icons/hicolor/32x32/apps/corvel.png \
         share/applications/corvel.desktop; do
    [ -e "$inst/$f" ] || fail "installed copy lacks $f"
done
# The tool bars' bitmaps, drawn from the icon theme that ./build.sh installs: each with its pressed form.
for id in $(sed -e 's/#.*//' tools/bitmaps.txt | awk 'NF >= 3 { print $1 }'); do
    for b in "$id" $((id + 1)); do
        [ -s "$inst/share/corvel/resources/bitmaps/$b.png" ] || fail "installed copy lacks bitmap $b"
    done
done
desktop-file-validate "$inst/share/applications/corvel.desktop" || fail "desktop entry"
grep -qx "Exec=$inst/bin/corvel %u" "$inst/share/applications/corvel.desktop" || fail "desktop entry's Exec"
first_run_dialog "$inst/bin/corvel" installed

echo "smoke: 3. a build tree outside the source tree"
oot=$work/oot
cmake -S "$src" -B "$oot" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVEL_TESTS=OFF -DCORVEL_BENCH=OFF > /dev/null
cmake --build "$oot" -j "$(nproc)" --target corvel > /dev/null
first_run_dialog "$oot/corvel" outside

echo "smoke: all passed"
