#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test of Brisvel twice: a plain build (g++)
# and a build with AddressSanitizer and UndefinedBehaviorSanitizer (clang), which also runs each
# fuzz target briefly. Ends with CTest's summary; exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh || exit 1

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
# Tests that need a real POP3 server fail instead of skipping when it cannot be started.
export BRISVEL_REQUIRE_DOVECOT=1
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

mkdir -p build build-asan
if build build -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
    run_suite build "plain build"
else
    status=1
    summaries+=("plain build: did not build")
fi

if build build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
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
