#!/usr/bin/env bash
# Measures the standalone app's resident memory while a user steps through the presets with the
# arrow keys, with its editor shown, on a private Xvfb display and a JACK dummy server (48 kHz,
# 256 frames). Prints the resident memory once a minute and, at the end, how much it grew after
# the first five minutes (when it ran longer). Prints figures; it is not a test.
#
#   scripts/measure_app_memory.sh [--every SECONDS] [--key KEY] [MINUTES] [APP]
#
# MINUTES defaults to 25, APP to build/velmora. --every gives the seconds between two key presses
# (default 2.4: about 620 presets in 25 minutes, as a musician auditions them); --key the key
# (default Right; Left steps back). At the end the app is quit as the desktop quits it, and the
# preset it saved as its last sound is named, which shows that the presses reached it.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
every=2.4
key=Right
while [ $# -gt 0 ]; do
  case $1 in
    --every) every=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    *) break ;;
  esac
done
minutes=${1:-25}
app=${2:-$root/build/velmora}
[ -x "$app" ] || { echo "no app executable (build it first): $app" >&2; exit 2; }
[[ $minutes =~ ^[0-9]+$ ]] && [ "$minutes" -ge 1 ] || { echo "MINUTES: a whole number of at least 1" >&2; exit 2; }
[[ $every =~ ^[0-9]*\.?[0-9]+$ ]] || { echo "--every: a number of seconds" >&2; exit 2; }
for tool in Xvfb jackd xdotool import compare python3; do
  command -v $tool >/dev/null || { echo "$tool is not installed (scripts/setup.sh installs it)" >&2; exit 2; }
done

source "$root/tests/standalone/session_common.sh"
session_begin velmora-memory
fail() { echo "FAIL: $*" >&2; tail -20 "$scratch/app.log" 2>/dev/null >&2; exit 1; }
jack_session velmora-memory
# The introduction would take the keys.
welcome_already_seen

start_app
xdotool windowfocus --sync "$wid" 2>/dev/null

resident_mib() { awk '/^VmRSS:/ {printf "%.1f", $2 / 1024}' "/proc/$apppid/status" 2>/dev/null; }
micros() { echo $((${EPOCHREALTIME/./} - start_us)); }
every_us=$(awk -v s="$every" 'BEGIN {printf "%.0f", s * 1000000}')
start_us=${EPOCHREALTIME/./}
printf 'app %s, key %s every %s s for %s minutes\n' "$(basename "$app")" "$key" "$every" "$minutes"
printf '%7s %7s %13s\n' minute presses "resident MiB"
printf '%7d %7d %13s\n' 0 0 "$(resident_mib)"
presses=0
at_five=""
for minute in $(seq 1 "$minutes"); do
  end_us=$((minute * 60000000))
  # Presses on a fixed schedule from the start, so that slow key delivery does not stretch it.
  while :; do
    due_us=$(((presses + 1) * every_us))
    [ "$due_us" -lt "$end_us" ] || break
    wait_us=$((due_us - $(micros)))
    [ "$wait_us" -gt 0 ] && sleep "$(printf '%d.%06d' $((wait_us / 1000000)) $((wait_us % 1000000)))"
    xdotool key --window "$wid" "$key" 2>/dev/null
    presses=$((presses + 1))
  done
  wait_us=$((end_us - $(micros)))
  [ "$wait_us" -gt 0 ] && sleep "$(printf '%d.%06d' $((wait_us / 1000000)) $((wait_us % 1000000)))"
  kill -0 "$apppid" 2>/dev/null || fail "the app exited after $presses presses"
  rss=$(resident_mib)
  printf '%7d %7d %13s\n' "$minute" "$presses" "$rss"
  [ "$minute" = 5 ] && at_five=$rss
done
if [ -n "$at_five" ] && [ "$minutes" -gt 5 ]; then
  growth=$(awk -v a="$at_five" -v b="$rss" 'BEGIN {printf "%.1f", 100 * (b - a) / a}')
  printf 'resident memory %s MiB after 5 minutes, %s MiB after %s (%+.1f %%), %d presses\n' \
    "$at_five" "$rss" "$minutes" "$growth" "$presses"
fi

# Quit as the desktop does; the app saves its last sound, whose name shows where the keys led.
kill -TERM "$apppid"
wait_for 60 sh -c "! kill -0 $apppid 2>/dev/null" || fail "the app did not quit"
saved=$(python3 "$root/tests/standalone/saved_state.py" "$settings" 2>/dev/null \
        | grep -o '<Tyrn [^>]*' | grep -o ' name="[^"]*"' | head -1 | sed 's/^ name=//')
printf 'last preset saved: %s\n' "${saved:-(none found)}"
exit 0
