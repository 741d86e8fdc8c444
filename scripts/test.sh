#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test of Brisvel twice: a plain build (g++)
# and a build with AddressSanitizer and UndefinedBehaviorSanitizer (clang), which also runs each
# fuzz target briefly. In between it builds the Release configuration, packages it as a .deb,
# checks the menu entry, the metadata and the package, installs it, runs it and removes it.
# Warnings are errors in every build here. Ends with CTest's summary; exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh || exit 1

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
# Tests that need a real POP3 server fail instead of skipping when it cannot be started.
export BRISVEL_REQUIRE_DOVECOT=1
# Likewise the tests that need a desktop keyring (gnome-keyring on a private session bus).
export BRISVEL_REQUIRE_KEYRING=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}

build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@" >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; return 1; }
    cmake --build "$dir" -j "$jobs"
}

status=0
summaries=()

run_suite() {
    local dir=$1 label=$2
    local log
    log=$(mktemp)
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" 2>&1 | tee "$log"
    local rc=${PIPESTATUS[0]}
    [ "$rc" -eq 0 ] || status=1
    summaries+=("$label: $(grep -E 'tests passed|tests failed' "$log" | tail -n 1)")
    rm -f "$log"
}

# The package checks, counted like tests so that the closing line includes them.
check_package() {
    local dir=$1
    local checks=0 failed=0 deb
    check() {
        local what=$1
        shift
        checks=$((checks + 1))
        if "$@"; then
            echo "package check passed: $what"
        else
            failed=$((failed + 1))
            echo "package check FAILED: $what"
        fi
    }
    # Run as from a terminal without any display: the answer must not need one.
    installed_version() {
        [ "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/brisvel --version)" = \
            "Brisvel $(dpkg-deb -f "$deb" Version)" ]
    }
    check "desktop entry" desktop-file-validate data/org.brisvel.Brisvel.desktop
    check "AppStream metadata" appstreamcli validate --no-net "$dir/data/org.brisvel.Brisvel.metainfo.xml"
    rm -f "$dir"/brisvel_*.deb
    check "cpack -G DEB" bash -c "cd '$dir' && cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; false; }"
    deb=$(ls "$dir"/brisvel_*.deb 2>/dev/null | head -n 1)
    if [ -n "$deb" ]; then
        # Errors only fail the check; warnings and notes are shown for the reader.
        check "lintian" lintian --fail-on error --tag-display-limit 0 "$deb"
        export DEBIAN_FRONTEND=noninteractive
        check "apt-get install" apt-get install -y -o DPkg::Lock::Timeout=300 "$(realpath "$deb")"
        check "brisvel --version from /usr/bin" installed_version
        check "apt-get remove" bash -c "apt-get purge -y -o DPkg::Lock::Timeout=300 brisvel && ! [ -e /usr/bin/brisvel ]"
    else
        checks=$((checks + 4))
        failed=$((failed + 4))
    fi
    [ "$failed" -eq 0 ] || status=1
    summaries+=("release package: $(((checks - failed) * 100 / checks))% tests passed, $failed tests failed out of $checks")
}

mkdir -p build build-release build-asan
if build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRISVEL_WERROR=ON; then
    run_suite build "plain build"
else
    status=1
    summaries+=("plain build: did not build")
fi

if build build-release -DCMAKE_BUILD_TYPE=Release -DBRISVEL_WERROR=ON; then
    check_package build-release
else
    status=1
    summaries+=("release build: did not build")
fi

if build build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DBRISVEL_WERROR=ON \
    -DBRISVEL_SANITIZE=ON -DBRISVEL_FUZZ=ON -DBRISVEL_BENCH=OFF; then
    run_suite build-asan "sanitizer build"
else
    status=1
    summaries+=("sanitizer build: did not build")
fi

echo
for s in "${summaries[@]}"; do
    echo "$s"
done
# One closing line in CTest's own form for both runs together.
total=0
failed=0
for s in "${summaries[@]}"; do
    if [[ $s =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
        failed=$((failed + BASH_REMATCH[1]))
        total=$((total + BASH_REMATCH[2]))
    fi
done
if [ "$total" -gt 0 ]; then
    echo "$(((total - failed) * 100 / total))% tests passed, $failed tests failed out of $total"
fi
exit $status
