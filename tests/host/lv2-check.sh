#!/usr/bin/env bash
# Runs the built LV2 bundle in real LV2 tools. lv2info and sordi read its
# Turtle files; jalv plays it on a JACK server of the check's own (dummy back
# end, no sound card). Notes go in with jack_midiseq and a pedal with a small
# JACK client, and everything Quorvel sends comes out through jack_midi_dump.
#
# Usage: lv2-check.sh <folder holding Quorvel.lv2> <plugin URI>
set -uo pipefail

# JACK keeps a registry of its servers in /dev/shm, and a server that was
# killed leaves its entry behind; enough of them and no server starts. As root
# (CI), the check runs with a /dev/shm of its own that vanishes with it.
if [ -z "${QUORVEL_LV2_OWN_SHM:-}" ] && [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
    exec unshare -m bash -c 'mount -t tmpfs tmpfs /dev/shm && QUORVEL_LV2_OWN_SHM=1 exec bash "$0" "$@"' "$0" "$@"
fi

lv2dir="$(cd "$1" && pwd)"   # LV2 tools need an absolute path
uri="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
export JACK_DEFAULT_SERVER="quorvel-lv2-check-$$" LV2_PATH="$lv2dir" JACK_NO_AUDIO_RESERVATION=1

passed=0
failed=0
check() {
    if eval "$2"; then
        echo "  ok    $1"
        passed=$((passed + 1))
    else
        echo "  FAIL  $1"
        failed=$((failed + 1))
    fi
}

pids=()   # the JACK server first, its clients after it
cleanup() {
    exec 3>&- 2>/dev/null
    # Clients first, then the server, so that it can unregister itself.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null
        wait "${pids[i]}" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 10 s for a JACK port to exist.
wait_for_port() {
    for _ in $(seq 100); do
        jack_lsp 2>/dev/null | grep -qx "$1" && return 0
        sleep 0.1
    done
    echo "no JACK port $1" >&2
    return 1
}

echo "Turtle files"
lv2info "$uri" >"$work/info.txt" 2>&1
check "lv2info knows $uri" "grep -q 'Name: *Quorvel' '$work/info.txt'"
check "  with a MIDI input and output" "[ \$(grep -c 'atom#AtomPort' '$work/info.txt') -eq 2 ]"
check "  and a stereo audio output" "[ \$(grep -c 'lv2core#AudioPort' '$work/info.txt') -eq 2 ]"
for ttl in "$lv2dir"/Quorvel.lv2/*.ttl; do
    check "sordi reads $(basename "$ttl")" "sordi 'file://$ttl' >/dev/null 2>&1"
done

echo "jalv on a dummy JACK server"
jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
wait_for_port system:playback_1 || { cat "$work/jackd.log"; exit 1; }

mkfifo "$work/stdin"
jalv -n quorvel "$uri" <"$work/stdin" >"$work/jalv.log" 2>&1 &
pids+=($!)
exec 3>"$work/stdin"   # jalv reads commands from its input: keep it open
wait_for_port quorvel:in || { cat "$work/jalv.log"; exit 1; }

jack_midi_dump dump >"$work/dump.log" 2>&1 &
pids+=($!)
wait_for_port dump:input && jack_connect quorvel:out dump:input

jack_midiseq seq 24000 0 61 12000 >/dev/null 2>&1 &
pids+=($!)
wait_for_port seq:out && jack_connect seq:out quorvel:in
/usr/bin/python3 "$here/send_pedal.py" quorvel:in
sleep 1

check "a played note passes through" "grep -aq 'note on  (channel  0): pitch  61' '$work/dump.log'"
pedal_channels=$(grep -a 'controller  64, value 127' "$work/dump.log" | sed -E 's/.*channel *([0-9]+).*/\1/' | sort -un | wc -l)
check "a pedal on channel 3 comes out on all 16 channels ($pedal_channels)" "[ '$pedal_channels' -eq 16 ]"

echo "lv2 host check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
