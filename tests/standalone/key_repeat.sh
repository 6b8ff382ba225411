#!/usr/bin/env bash
# A computer key held in the running app while the X server repeats it (xset r on, as desktops
# run): one note-on for the whole hold and one note-off when the key really goes up, counted in the
# engine-message log; then the same hold with auto-repeat off, a quick tap, and a key held while
# the keyboard focus moves to another window.
#
#   key_repeat.sh VELMORA_EXECUTABLE
set -uo pipefail
app=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/session_common.sh"
session_begin velmora-keys
fail() {
  echo "FAIL: $*"
  echo "--- engine messages"; grep -H keySlot "$scratch"/engine-*.log "$log" 2>/dev/null | tail -40
  echo "--- app log"; tail -20 "$scratch/app.log" 2>/dev/null
  exit 1
}

for tool in Xvfb xdotool xset xmessage import compare; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 0; }
done

export HOME=$scratch XDG_CONFIG_HOME=$scratch/config
# The notes reach the log whether or not audio runs: no audio server is needed.
without_jack velmora-keys
source "$here/../../scripts/private_xvfb.sh"
start_private_xvfb "$scratch/xvfb.log" 1600x1200x24 || fail "no Xvfb display"
pids+=($XVFB_PID)

welcome_already_seen

log=$scratch/engine.log
"$app" --log-engine-messages="$log" >>"$scratch/app.log" 2>&1 &
apppid=$!
pids+=($apppid)
wait_app_window
xdotool windowfocus --sync "$wid" 2>/dev/null

released() { grep -qE ' keySlot(Off|HeldOff) data 0 ' "$log"; }

# Holds key A (slot 0) for $1 seconds and prints the note-ons and note-offs of slot 0; the
# engine messages are kept as engine-$2.log.
hold() {
  : >"$log"
  xdotool keydown a
  sleep "$1"
  xdotool keyup a
  # A loaded machine may take a while to deliver the release; wait for it (up to 60 s), then
  # watch a little longer: a stray second note-off or note-on has no event to wait for.
  local on off
  wait_for 60 released
  sleep 0.5
  on=$(grep -cE ' keySlotOn data 0 ' "$log")
  off=$(grep -cE ' keySlot(Off|HeldOff) data 0 ' "$log")
  cp "$log" "$scratch/engine-$2.log"
  echo "$on $off"
}

# Holds for $1 s as $2 ($3 describes it) and expects one note-on and one note-off. A machine
# so loaded that the message thread stalls between the two halves of a repeat can split one hold
# in two; such a result is shown and the hold tried once more, and two misses fail.
expect_one_note() {
  local on off try
  for try in 1 2; do
    read -r on off <<<"$(hold "$1" "$2-$try")"
    echo "$3: $on note-on, $off note-off"
    [ "$on" -eq 1 ] && [ "$off" -eq 1 ] && return 0
    echo "  (try $try of 2)"
  done
  fail "$3: $on note-ons and $off note-offs, not one of each"
}

xset r on
xset q | grep -q 'auto repeat: *on' || fail "the X server does not repeat keys: $(xset q | grep -i 'auto repeat')"
expect_one_note 3 repeat-on "held 3 s with auto-repeat on"

xset r off
expect_one_note 3 repeat-off "held 3 s with auto-repeat off"

# A short tap still plays and ends its note.
xset r on
expect_one_note 0.05 tap "tapped"

# A key held while the keyboard moves to another window: its key-up goes to that window, so the
# note ends when the focus leaves.
xmessage -name velmora-other -geometry +1300+1000 other >/dev/null 2>&1 &
pids+=($!)
other=
other_window() { other=$(xdotool search --name '^velmora-other$' 2>/dev/null | head -1); [ -n "$other" ]; }
wait_for 60 other_window || fail "no second window to move the focus to"
xdotool windowfocus --sync "$wid" 2>/dev/null
: >"$log"
xdotool keydown a
sleep 0.5
xdotool windowfocus --sync "$other" 2>/dev/null
xdotool keyup a
wait_for 60 released
on=$(grep -cE ' keySlotOn data 0 ' "$log")
off=$(grep -cE ' keySlot(Off|HeldOff) data 0 ' "$log")
cp "$log" "$scratch/engine-focus.log"
echo "held while the focus moved away: $on note-on, $off note-off"
[ "$on" -eq 1 ] && [ "$off" -eq 1 ] || fail "focus moved away: $on note-ons and $off note-offs"

kill -TERM "$apppid"
wait "$apppid" || fail "exit code $?"
echo "PASS"
