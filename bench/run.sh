#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them, printing their tables. Needs root (the
# benchmark servers are Dovecot instances). Takes about a quarter of an hour, most of it the
# clients that wait for every reply through the latency-adding relay, and mpop.
#
#   bash bench/run.sh [driver options, see bench/driver.py --help]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BRISVEL_BENCH_BUILD_DIR:-build-bench}

# -O2 rather than CMake's -O3: g++ 12 raises a false -Wrestrict on std::string code at -O3.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
    -DBRISVEL_BENCH=ON >/dev/null
targets="bench_listing_ours bench_listing_raw bench_measure bench_skip_filter bench_window_listing"
# The driver's IMAP tables use bench_imap_raw too; it still runs on its own below.
cmake --build "$build" -j2 --target $targets bench_imap_raw

python3 bench/driver.py --build "$build" "$@"

# Benchmarks of single layers, when built: each prints its own figures.
all_targets=$(ninja -C "$build" -t targets all 2>/dev/null)
mine=" $targets "
for target in $(sed -n 's/^\(bench_[A-Za-z0-9_]*\): .*/\1/p' <<<"$all_targets" | sort -u); do
    case $mine in *" $target "*) continue ;; esac
    cmake --build "$build" -j2 --target "$target" >/dev/null
    echo
    "$build/bench/$target"
done
