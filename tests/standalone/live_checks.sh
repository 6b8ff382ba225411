#!/usr/bin/env bash
# The running app driven with the mouse, on one private Xvfb display and a JACK dummy server:
#  (a) a drag across the on-screen keyboard plays the notes it crosses (the engine-message log);
#  (b) dragging a knob changes its parameter (the state the app saves on quit);
#  (c) right-click a knob, tick LFO 1 in the source list, drag its amount in the details: the ring
#      appears on the knob and the saved state holds the routing with the dragged amount.
# Screenshots of every page and of the steps are left in $VELMORA_SHOTS when it is set.
#
#   live_checks.sh VELMORA_EXECUTABLE
set -uo pipefail
app=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/session_common.sh"
session_begin velmora-live
shots=${VELMORA_SHOTS:-$scratch/shots}
mkdir -p "$shots"
fail() { echo "FAIL: $*"; echo "--- app log"; tail -20 "$scratch/app.log" 2>/dev/null; exit 1; }

for tool in Xvfb jackd jack_wait xdotool python3 import convert compare; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 0; }
done

# Without a running audio device nothing drains the engine's rings: routings are made by the
# audio side, so the app plays into a JACK dummy server.
jack_session velmora-live
welcome_already_seen

log=$scratch/engine.log
open_app() {
  start_app --log-engine-messages="$log"
  find_editor
}
shot() { import -window "$wid" "$shots/$1.png"; }
click_shot() { act_and_shot "$shots/$1.png" xdotool click "$2"; }
# How much clearly blue (the LFO ring colour) a canvas-unit area of a screenshot holds, 0..1.
blue() {
  convert "$shots/$1.png" -crop "$(($4 / 2))x$(($5 / 2))+$(at "$2" "$3" | tr ' ' '+')" -fx 'max(b-r-0.2,0)' \
    -format '%[fx:mean]' info:
}
param() { python3 "$here/saved_state.py" "$settings" | grep -o "<PARAM id=\"$1\" value=\"[^\"]*\"" | sed 's/.*value="//;s/"$//'; }

# ---- every page as the app shows it at 1024 x 790 (the keyboard strip is on each)
open_app
page=0
for name in controllers1 synth2 controllers2 output; do
  page=$((page + 1))
  move $((190 + page * 116)) 32
  click_shot "page-$name" 1
done
move 190 32
click_shot page-synth1 1

# ---- (a) the keyboard: press C1, drag across to A1, let go
shot keyboard-before
: >"$log"
# Keys are about 110 units wide from x 230; the lower half of the 370-unit strip at y 1209.
move 280 1460
xdotool mousedown 1
for x in 400 520 640 760 880 1000 1120 1240; do xdotool mousemove --window "$wid" $(at "$x" 1460); sleep 0.12; done
xdotool mouseup 1
# The drag is over once the last note has ended.
drag_ended() { grep -qE ' keySlot(Off|HeldOff) ' "$log"; }
wait_for 60 drag_ended
echo "--- engine messages of the drag"
grep -E 'keySlot(On|NewNote|Off|HeldOff)' "$log"
ons=$(grep -c ' keySlotOn ' "$log")
offs=$(grep -cE ' keySlot(Off|HeldOff) ' "$log")
notes=$(grep -E ' keySlot(On|NewNote) ' "$log" | awk '$3 == "keySlotOn" {print $7} $3 == "keySlotNewNote" {print $9}' | sort -un | wc -l)
[ "$ons" -ge 1 ] || fail "no note started by the drag"
[ "$offs" -ge 1 ] || fail "no note ended when the drag let go"
[ "$notes" -ge 5 ] || fail "the drag played $notes notes, not the keys it crossed"
echo "keyboard drag: $notes notes"

quit_app
resonance_before=$(param synth1LowPassRes)
[ -n "$resonance_before" ] || fail "no saved value of synth1LowPassRes"

# ---- (b) a knob: drag the low-pass resonance knob up
open_app
turn_knob() {
  xdotool mousedown 1
  for dy in 10 25 40 60 80; do xdotool mousemove_relative -- 0 -"$dy"; sleep 0.05; done
  xdotool mouseup 1
}
move 1443 345
act_and_shot "$shots/knob-turned.png" turn_knob

# ---- (c) right-click the low-pass cutoff knob, tick LFO 1, drag its amount
move 1263 345
click_shot selector-open 3
# The selector opens on the left and the page moves right and shrinks: LFO 1's row is at y 820,
# its check box at the left edge, the amount knob at the row's right end; the cutoff knob now
# stands at (1396, 390).
move 26 820
ring_shown() { python3 -c "import sys; sys.exit(0 if float('$(blue lfo-ticked 1306 300 180 180)') > 0.002 else 1)"; }
xdotool click 1
shot_until 60 "$wid" "$shots/lfo-ticked.png" ring_shown
# A click on the row's name opens its details beside it; drag Direct Amount's thumb from 100 %
# towards the middle.
move 88 820
click_shot details-open 1
drag_amount() {
  xdotool mousedown 1
  for dx in 10 20 30 30; do xdotool mousemove_relative -- -"$dx" 0; sleep 0.05; done
  xdotool mouseup 1
}
move 706 898
act_and_shot "$shots/amount-dragged.png" drag_amount
quit_app

resonance_after=$(param synth1LowPassRes)
echo "low-pass resonance: $resonance_before before the drag, $resonance_after after"
python3 -c "import sys; sys.exit(0 if abs(float('$resonance_after') - float('$resonance_before')) > 1e-3 else 1)" ||
  fail "dragging the knob did not change its parameter"

mods=$(python3 "$here/saved_state.py" "$settings" | grep -o 'activeMods="[0-9a-f]*"' | sed 's/activeMods="//;s/"$//')
echo "saved routings: $mods"
# Eight little-endian 16-bit fields per routing: source, destination, amount (10000 = 100 %), ...
python3 - "$mods" <<'PY' || fail "the saved state holds no routing with a dragged amount"
import sys
text = sys.argv[1]
groups = [text[i:i + 32] for i in range(0, len(text), 32)]
def field(g, k):
    v = int(g[4 * k + 2:4 * k + 4] + g[4 * k:4 * k + 2], 16)
    return v - 65536 if v >= 32768 else v
amounts = [field(g, 2) for g in groups if len(g) == 32]
print("routing amounts:", amounts)
sys.exit(0 if any(a != 10000 and a != 0 for a in amounts) else 1)
PY

# The ring: blue around the cutoff knob once LFO 1 is ticked, none before.
before=$(blue selector-open 1306 300 180 180)
ticked=$(blue lfo-ticked 1306 300 180 180)
echo "blue ring around the cutoff knob: $before before ticking LFO 1, $ticked after"
python3 -c "import sys; sys.exit(0 if float('$before') < 0.0005 and float('$ticked') > 0.002 else 1)" ||
  fail "no LFO ring appeared on the knob"
echo "PASS"
