#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them, printing their tables. Needs root (the
# benchmark servers are Dovecot instances). Takes a few minutes; the run through the
# latency-adding relay uses 1,000 messages only.
#
#   bash bench/run.sh [driver options, see bench/driver.py --help]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BRISVEL_BENCH_BUILD_DIR:-build-bench}

# -O2 rather than CMake's -O3: g++ 12 raises a false -Wrestrict on std::string code at -O3.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
    -DBRISVEL_BENCH=ON >/dev/null
cmake --build "$build" --target bench_listing_ours bench_listing_raw bench_measure bench_skip_filter

python3 bench/driver.py --build "$build" "$@"

# Benchmarks of single layers, when built: each prints its own figures.
all_targets=$(ninja -C "$build" -t targets all 2>/dev/null)
mine=" bench_listing_raw bench_listing_ours bench_measure bench_skip_filter "
for target in $(sed -n 's/^\(bench_[A-Za-z0-9_]*\): .*/\1/p' <<<"$all_targets" | sort -u); do
    case $mine in *" $target "*) continue ;; esac
    cmake --build "$build" --target "$target" >/dev/null
    echo
    "$build/bench/$target"
done
