#!/usr/bin/env bash
# The engine's per-block cost beside an older commit's, on this machine, in
# one invocation: builds bench/BlockTimeBench.cpp against both trees and runs
# the two programs in turn, five times each, so both see the same noise.
# Usage: scripts/compare-block-time.sh [older commit] [runs]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

base="${1:-85d9d3f}"
runs="${2:-5}"
work="$QUORVEL_BUILD/block-time-$base"
src="$work/src"

# Older trees may need what the current one no longer does (Rubber Band).
if ! pkg-config --exists rubberband; then
    quorvel_as_root apt-get update -qq
    quorvel_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends librubberband-dev
fi

if [ ! -d "$src" ]; then
    mkdir -p "$work"
    git -C "$QUORVEL_ROOT" worktree add --detach "$src" "$base" >/dev/null
fi
cp "$QUORVEL_ROOT/bench/BlockTimeBench.cpp" "$src/bench/BlockTimeBench.cpp"
if ! grep -q quorvel_block_time_bench "$src/bench/CMakeLists.txt"; then
    cat >> "$src/bench/CMakeLists.txt" <<'CMAKE'
add_executable(quorvel_block_time_bench BlockTimeBench.cpp)
quorvel_use_core(quorvel_block_time_bench)
target_link_libraries(quorvel_block_time_bench PRIVATE quorvel_test_harness)
CMAKE
fi
cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=ON >/dev/null
cmake --build "$work/build" --parallel "$(nproc)" --target quorvel_block_time_bench >/dev/null
cmake --build "$QUORVEL_BUILD" --parallel "$(nproc)" --target quorvel_block_time_bench >/dev/null

older="$work/build/bench/quorvel_block_time_bench"
newer="$QUORVEL_BUILD/bench/quorvel_block_time_bench"
: > "$work/older.txt"
: > "$work/newer.txt"
for i in $(seq "$runs"); do
    "$older" >> "$work/older.txt"
    "$newer" >> "$work/newer.txt"
done

# Each statistic's median over the runs, and the newer build's as a share of the older's.
python3 - "$work/older.txt" "$work/newer.txt" "$base" "$runs" <<'PY'
import statistics, sys
def load(path):
    rows = [list(map(float, line.split())) for line in open(path) if line.strip()]
    return [statistics.median(column) for column in zip(*rows)]
older, newer = load(sys.argv[1]), load(sys.argv[2])
print(f"Per block, microseconds of CPU time, median of {sys.argv[4]} interleaved runs each\n")
print(f"| | median | p99 | max |\n|---|---|---|---|")
print("| %s | %.2f | %.2f | %.2f |" % (sys.argv[3], *older))
print("| this tree | %.2f | %.2f | %.2f |" % tuple(newer))
print("| change | %+.1f%% | %+.1f%% | %+.1f%% |" % tuple(100.0 * (n / o - 1.0) for n, o in zip(newer, older)))
PY
