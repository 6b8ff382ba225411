#!/usr/bin/env bash
# Measures the standalone app's CPU over a number of seconds, with its editor shown, on a private
# Xvfb display and a JACK dummy server (48 kHz, 256 frames): % of one core for the whole process
# and per thread, with each thread's context switches per second. Prints figures; it is not a
# test.
#
#   scripts/measure_app_cpu.sh [--held KEY] [--note N] [--perf FILE] [SECONDS] [APP]
#
# SECONDS defaults to 60, APP to build/velmora. --held KEY holds a computer key (xdotool keydown, so X
# auto-repeat stays on as a user's session has it) for the whole measurement. --note N holds MIDI
# note N instead, from a JACK MIDI sequencer connected to the app's JACK MIDI inputs (for a peer
# that plays from JACK MIDI). --perf FILE also records a perf profile of the app over the same
# time (perf report -i FILE --sort comm,sym).
#
# APP may be the peer, synthv1_jack. It runs with scripts/jack_null_ringbuffer.c preloaded (built
# with cc), without which it crashes where ALSA's sequencer is missing. On a bare Xvfb its window
# stays unmapped (1 x 1), so it is measured without waiting for a window: the figures then hold no
# painting of its own.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
held=""
note=""
perfout=""
while [ $# -gt 0 ]; do
  case $1 in
    --held) held=$2; shift 2 ;;
    --note) note=$2; shift 2 ;;
    --perf) perfout=$2; shift 2 ;;
    *) break ;;
  esac
done
seconds=${1:-60}
app=${2:-$root/build/velmora}
[ -x "$app" ] || { echo "no app executable (build it first): $app" >&2; exit 2; }
for tool in Xvfb jackd xdotool import compare; do
  command -v $tool >/dev/null || { echo "$tool is not installed (scripts/setup.sh installs it)" >&2; exit 2; }
done

source "$root/tests/standalone/session_common.sh"
session_begin velmora-cpu
preload=""
peer=""
case $(basename "$app") in
  synthv1*)
    peer=1
    command -v cc >/dev/null || { echo "cc is needed to build the peer's preload" >&2; exit 2; }
    cc -shared -fPIC -O2 -o "$scratch/jack_null_ringbuffer.so" "$root/scripts/jack_null_ringbuffer.c" -ldl \
      || { echo "the peer's preload did not build" >&2; exit 2; }
    preload=$scratch/jack_null_ringbuffer.so ;;
esac
fail() { echo "FAIL: $*" >&2; tail -20 "$scratch/app.log" 2>/dev/null >&2; exit 1; }
jack_session velmora-cpu

LD_PRELOAD=$preload launch_app
if [ -n "$peer" ]; then
  wait_for 30 sh -c "jack_lsp | grep -q '^synthv1:'" || fail "the peer did not join the JACK server"
else
  wait_app_window
fi
# The pages are drawn ahead once the window has shown a while: measure after that work, when the
# message thread has been quiet (under a tenth of a core) for a second, at most 30 s from now.
quiet_second() {
  local before after
  before=$(message_thread_ticks)
  sleep 1
  after=$(message_thread_ticks)
  [ $((after - before)) -lt 10 ]
}
wait_for 30 quiet_second || echo "note: the message thread was still busy 30 s after the window showed" >&2
if [ -n "$note" ]; then
  # A loop of about 200 s whose one note lasts 198 s: held through any measurement of this script.
  jack_midiseq velmora-cpu-note 9600000 0 "$note" 9500000 >/dev/null 2>&1 &
  pids+=($!)
  wait_for 10 sh -c 'jack_lsp | grep -q "^velmora-cpu-note:"' || fail "the MIDI sequencer did not start"
  inputs=$(jack_lsp -t | awk '/^[^ \t]/ {port = $0} /midi/ {print port}' | grep -v '^velmora-cpu-note:' \
           | while read -r p; do jack_lsp -p "$p" | grep -q input && echo "$p"; done)
  [ -n "$inputs" ] || fail "the app has no JACK MIDI input"
  for p in $inputs; do jack_connect velmora-cpu-note:out "$p" || fail "could not connect $p"; done
  sleep 1
fi
if [ -n "$held" ]; then
  xdotool windowfocus --sync "$wid" 2>/dev/null
  xdotool keydown "$held"
  # Measure the held note, not its first second of attack and key-repeat settling.
  sleep 1
fi

hz=$(getconf CLK_TCK)
# utime + stime of a stat file; the name field may hold spaces, so fields count from its ')'.
ticks() { sed 's/.*) //' "$1" 2>/dev/null | awk '{print $12 + $13}'; }
# Context switches: how often a thread woke, which on a virtual machine costs more than the work.
switches() { awk '/ctxt_switches/ {n += $2} END {print n + 0}' "$1" 2>/dev/null; }
declare -A before names wakes0
for t in /proc/$apppid/task/*; do
  id=${t##*/}
  before[$id]=$(ticks "$t/stat")
  wakes0[$id]=$(switches "$t/status")
  names[$id]=$(cat "$t/comm" 2>/dev/null)
done
total0=$(ticks /proc/$apppid/stat)
start=$(date +%s.%N)
if [ -n "$perfout" ]; then
  perf record -q -F 499 -g -o "$perfout" -p "$apppid" -- sleep "$seconds" >/dev/null 2>&1
else
  sleep "$seconds"
fi
total1=$(ticks /proc/$apppid/stat)
elapsed=$(echo "$(date +%s.%N) - $start" | bc -l)
declare -A after wakes1
for t in /proc/$apppid/task/*; do
  id=${t##*/}
  after[$id]=$(ticks "$t/stat")
  wakes1[$id]=$(switches "$t/status")
  [ -n "${names[$id]:-}" ] || names[$id]=$(cat "$t/comm" 2>/dev/null)
done
[ -n "$held" ] && xdotool keyup "$held"
kill -0 "$apppid" 2>/dev/null || fail "the app exited during the measurement"

pct() { echo "scale=2; 100 * $1 / $hz / $elapsed" | bc -l; }
printf 'app %s, %s s%s%s\n' "$(basename "$app")" "$(printf '%.1f' "$elapsed")" "${held:+, key $held held}" \
  "${note:+, MIDI note $note held}"
printf 'total: %s %% of a core\n' "$(pct $((total1 - total0)))"
for id in "${!after[@]}"; do
  d=$((after[$id] - ${before[$id]:-0}))
  w=$(echo "(${wakes1[$id]:-0} - ${wakes0[$id]:-0}) / $elapsed" | bc)
  [ "$d" -gt 0 ] && printf '  %6.2f %%  %6s switches/s  %-8s %s\n' "$(pct $d)" "$w" "$id" "${names[$id]}"
done | sort -rn
exit 0
