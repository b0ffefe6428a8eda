#!/usr/bin/env bash
# The sanitizer checks, built with clang beside the main build:
#   1. the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer;
#   2. every fuzz target replays its regression files, then fuzzes its corpus
#      (seeded from the project's own writers) for a while;
#   3. the tests that run a second thread against the audio thread, under
#      ThreadSanitizer.
# Any sanitizer report, crash, leak, timeout (10 s an input, 120 s a regression
# file) or memory blow-up fails.
#
#   bash scripts/sanitize.sh [seconds per fuzz target, default 60]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

fuzz_seconds="${1:-60}"
QUORVEL_PACKAGES+=(clang libclang-rt-14-dev)
quorvel_install_packages
quorvel_fetch_fonts

asan_build="$QUORVEL_ROOT/build-asan"
tsan_build="$QUORVEL_ROOT/build-tsan"
supp="$QUORVEL_ROOT/tests/fuzz/sanitizers"

# Each sanitized build shows the editor with the same fonts as the main one.
sanitized_build() {
    local dir="$1"; shift
    mkdir -p "$dir/fonts"
    cp -u "$QUORVEL_BUILD"/fonts/*.ttf "$dir/fonts/" 2>/dev/null || true
    CC=clang CXX=clang++ cmake -S "$QUORVEL_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"

echo "== ASan+UBSan: build"
sanitized_build "$asan_build" -DQUORVEL_SANITIZERS=address,undefined -DQUORVEL_BUILD_FUZZERS=ON -DQUORVEL_BUILD_TESTS=ON
cmake --build "$asan_build" --parallel "$(nproc)"

echo "== ASan+UBSan: the whole test suite"
# The LV2 check runs the plug-in in jalv, which has no sanitizer runtime to lend it.
ctest --test-dir "$asan_build" --output-on-failure --parallel "$(nproc)" --timeout 900 -E quorvel_lv2_host_check

echo "== Fuzz: regression replay and a smoke run of ${fuzz_seconds} s per target"
corpus="$asan_build/fuzz-corpus"
rm -rf "$corpus"
"$asan_build/tests/fuzz/quorvel_fuzz_seeds" "$QUORVEL_ROOT" "$corpus"
regressions="$QUORVEL_ROOT/tests/fuzz/regressions"
fuzz_flags=(-timeout=10 -rss_limit_mb=2560 -malloc_limit_mb=1024 -print_final_stats=1)
for entry in state sketch settings cliptext liveclip midifile audiolink; do
    target="$asan_build/tests/fuzz/quorvel_fuzz_$entry"
    shopt -s nullglob
    replay=("$regressions/$entry"-*)
    shopt -u nullglob
    if [ ${#replay[@]} -gt 0 ]; then
        # A regression may be a whole document's worth of audio, which takes
        # longer than a fuzzed input may under the sanitizers.
        "$target" "${fuzz_flags[@]}" -timeout=120 "${replay[@]}" >"$asan_build/fuzz-$entry-replay.log" 2>&1 \
            || { cat "$asan_build/fuzz-$entry-replay.log"; echo "regression replay failed: $entry"; exit 1; }
    fi
done

# Two targets at a time, one a core.
fuzz_one() {
    local entry="$1"
    local log="$asan_build/fuzz-$entry.log"
    # The documents get numbers at the edges of their ranges to try.
    local dict=()
    case "$entry" in state|sketch) dict=(-dict="$QUORVEL_ROOT/tests/fuzz/numbers.dict") ;; esac
    mkdir -p "$corpus/$entry" "$asan_build/fuzz-artifacts"
    if ! "$asan_build/tests/fuzz/quorvel_fuzz_$entry" "${fuzz_flags[@]}" "${dict[@]}" -max_total_time="$fuzz_seconds" \
            -artifact_prefix="$asan_build/fuzz-artifacts/$entry-" "$corpus/$entry" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "fuzzing found a fault: $entry (the input is in $asan_build/fuzz-artifacts)"
        return 1
    fi
    echo "$entry: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs," \
        "$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 | awk '{print $2}') edges covered"
}
running=()
fuzz_failed=0
for entry in state sketch settings cliptext liveclip midifile audiolink; do
    fuzz_one "$entry" &
    running+=($!)
    if [ ${#running[@]} -ge 2 ]; then
        wait "${running[0]}" || fuzz_failed=1
        running=("${running[@]:1}")
    fi
done
for pid in "${running[@]}"; do
    wait "$pid" || fuzz_failed=1
done
[ "$fuzz_failed" -eq 0 ] || exit 1

echo "== TSan: tests that run a second thread against the audio thread"
sanitized_build "$tsan_build" -DQUORVEL_SANITIZERS=thread -DQUORVEL_BUILD_TESTS=ON
cmake --build "$tsan_build" --parallel "$(nproc)" --target quorvel_core_tests quorvel_gui_tests
tsan_filter='Concurrency.*:SavingTheState.*:RealtimeMutex.*:Robustness.EditorThreadWorksWhileTheAudioThreadPlays:AudioLink.*'
for program in quorvel_core_tests quorvel_gui_tests; do
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp" \
        "$tsan_build/tests/$program" --gtest_filter="$tsan_filter"
done

echo "Sanitizer checks passed."
