#!/usr/bin/env bash
# The running app with no audio server and no sound card, as on a fresh desktop without one:
# right-click the low-pass cutoff knob, tick LFO 1 in the source list: the box shows ticked, the
# ring appears on the knob and the saved state holds the routing; Settings > Configuration says
# that no audio device is open and why (its message area holds text). Screenshots are left in
# $VELMORA_SHOTS when it is set.
#
#   no_audio.sh VELMORA_EXECUTABLE
set -uo pipefail
app=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/session_common.sh"
session_begin velmora-noaudio
shots=${VELMORA_SHOTS:-$scratch/shots}
mkdir -p "$shots"
fail() { echo "FAIL: $*"; echo "--- app log"; tail -20 "$scratch/app.log" 2>/dev/null; exit 1; }

for tool in Xvfb xdotool python3 import convert compare; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 0; }
done
if [ -n "$(ls /dev/snd/pcm* 2>/dev/null)" ]; then
  echo "SKIP: this machine has a sound card; the test is about running without one"
  exit 0
fi

export HOME=$scratch XDG_CONFIG_HOME=$scratch/config
# No JACK server under this name, and none may be started for the app.
without_jack velmora-noaudio
source "$here/../../scripts/private_xvfb.sh"
start_private_xvfb "$scratch/xvfb.log" 1600x1200x24 || fail "no Xvfb display"
pids+=($XVFB_PID)

mkdir -p "$XDG_CONFIG_HOME/Velmora" "$XDG_CONFIG_HOME/Zarn"
settings="$XDG_CONFIG_HOME/Velmora/Velmora.settings"
welcome_already_seen

# The routings the app saves, one 32-digit group each.
routings() { python3 "$here/saved_state.py" "$settings" | grep -o 'activeMods="[0-9a-f]*"' | sed 's/activeMods="//;s/"$//' | fold -w 32 | grep . ; }

# The routings of the start-up sound as the app saves them untouched.
start_app
quit_app
routings >"$scratch/mods-before"

start_app
find_editor
shot() { import -window "$wid" "$shots/$1.png"; }
# How much of a canvas-unit area of a screenshot passes an ImageMagick -fx test, 0..1.
share() {
  convert "$shots/$1.png" -crop "$(($4 / 2))x$(($5 / 2))+$(at "$2" "$3" | tr ' ' '+')" -fx "$6" \
    -format '%[fx:mean]' info:
}
blue() { share "$1" "$2" "$3" "$4" "$5" 'max(b-r-0.2,0)'; }

# Each step waits, within a bound, for the picture that shows its result: a slow app (a sanitizer
# build, a loaded machine) is slow, not wrong.
wait_shot() { # name what predicate...
  local name=$1 what=$2
  shift 2
  shot_until 60 "$wid" "$shots/$name.png" "$@" || fail "$what (after 60 s)"
}

# The same steps as with audio running (live_checks.sh): right-click the cutoff knob, tick LFO 1.
move 1263 345
xdotool click 3
# The selector opens on the left, and the pages drop below a black band.
pages_dropped() { python3 -c "import sys; sys.exit(0 if float('$(share noaudio-selector-open 400 70 1200 50 'r')') < 0.02 else 1)"; }
wait_shot noaudio-selector-open "the source selector did not open" pages_dropped
move 26 820
xdotool click 1

# The tick box of LFO 1's row: its blue fill shows it ticked; the ring shows on the knob.
tick_before=$(blue noaudio-selector-open 10 800 40 40)
ring_before=$(blue noaudio-selector-open 1306 300 180 180)
ticked() {
  tick_after=$(blue noaudio-lfo-ticked 10 800 40 40)
  ring_after=$(blue noaudio-lfo-ticked 1306 300 180 180)
  python3 -c "import sys; sys.exit(0 if float('$ring_after') > 0.002 and float('$tick_after') > float('$tick_before') + 0.02 else 1)"
}
shot_until 60 "$wid" "$shots/noaudio-lfo-ticked.png" ticked
echo "LFO 1 box: $tick_before blue before the click, $tick_after after; ring: $ring_before before, $ring_after after"
python3 -c "import sys; sys.exit(0 if float('$ring_before') < 0.0005 and float('$ring_after') > 0.002 else 1)" ||
  fail "no LFO ring appeared on the knob without an audio device"
python3 -c "import sys; sys.exit(0 if float('$tick_after') > float('$tick_before') + 0.02 else 1)" ||
  fail "the LFO 1 box did not show ticked without an audio device"

# Settings (key 7), then its Configuration tab. The message sits under the device boxes, in
# orange text.
xdotool windowfocus --sync "$wid" 2>/dev/null
xdotool key 7
settings_open() { ! same_picture "$shots/noaudio-lfo-ticked.png" "$shots/noaudio-settings.png"; }
wait_shot noaudio-settings "the settings did not open" settings_open
move 1911 168
xdotool click 1
says_why() {
  orange=$(share noaudio-configuration 1376 700 345 190 'r>0.7 && g>0.45 && g<0.8 && b<0.4 ? 1 : 0')
  python3 -c "import sys; sys.exit(0 if float('$orange') > 0.005 else 1)"
}
shot_until 60 "$wid" "$shots/noaudio-configuration.png" says_why
echo "configuration tab: $orange of the message area is orange text"
python3 -c "import sys; sys.exit(0 if float('$orange') > 0.005 else 1)" ||
  fail "the configuration tab does not say that no audio device is open"

quit_app
routings >"$scratch/mods-after"
added=$(comm -13 <(sort "$scratch/mods-before") <(sort "$scratch/mods-after") | wc -l)
echo "saved routings: $(wc -l <"$scratch/mods-before") at start, $(wc -l <"$scratch/mods-after") after ticking LFO 1 ($added new)"
[ "$added" -eq 1 ] || fail "the saved state does not hold the routing made without an audio device"
echo "PASS"
