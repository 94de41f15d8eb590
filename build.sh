#!/usr/bin/env bash
# Corvel set-up: installs what is missing (Debian 12), builds, then runs the client or the tests.
#   ./build.sh run    build optimised and start corvel on its default mail store
#   ./build.sh test   build with AddressSanitizer and UndefinedBehaviorSanitizer and run every test
set -euo pipefail
cd "$(dirname "$0")"

what=${1:-run}
shift || true

# What the client needs to build and run (wamerican: the word list of the spelling dictionary;
# libcups and the CUPS client: printing; alsa-utils: aplay plays the new-mail sound;
# fonts-wqy-microhei: Chinese, Japanese and Korean text in subjects and bodies).
packages=(cmake ninja-build g++ pkg-config
          zlib1g-dev libssl-dev qt6-base-dev fonts-dejavu-core fonts-wqy-microhei
          regina-rexx stunnel4 openssl bogofilter gnupg tnef locales tango-icon-theme
          wamerican libcups2-dev cups-client alsa-utils)
# What the tests need besides: test frameworks, the sanitizer runtime, a virtual screen,
# and the real mail servers the transport tests talk to; aspell, which the spelling bench compares
# with; a CUPS scheduler and poppler for the printing tests; trayer, a system tray host.
test_packages=(libgtest-dev libgmock-dev googletest libbenchmark-dev
               clang libclang-rt-14-dev
               xvfb xauth xdotool x11-utils openbox desktop-file-utils imagemagick
               dovecot-core dovecot-pop3d dovecot-submissiond python3-aiosmtpd
               aspell aspell-en cups-daemon poppler-utils trayer)

install_missing() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

jobs=$(nproc 2>/dev/null || echo 4)

case "$what" in
run)
    install_missing
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVEL_TESTS=OFF -DCORVEL_BENCH=OFF
    cmake --build build/release -j "$jobs"
    store=${CORVEL_MAILSTORE:-${XDG_DATA_HOME:-$HOME/.local/share}/corvel/mail}
    mkdir -p "$store"
    exec ./build/release/corvel -cwd "$store" "$@"
    ;;
test)
    packages+=("${test_packages[@]}")
    install_missing
    cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVEL_SANITIZE=ON -DCORVEL_WERROR=ON
    cmake --build build/test -j "$jobs"
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    cd build/test
    ctest --output-on-failure -j "$jobs" --timeout 600 "$@"
    ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
