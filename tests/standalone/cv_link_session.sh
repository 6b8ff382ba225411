#!/usr/bin/env bash
# Two standalone applications linked by CV, driven through their CV overlays as a user does: the
# first routes its Synth 1 LFO 1 to CV output 1, the second routes its CV input 1 to that output;
# the second's CV lamp then moves with the LFO, and both keep the routing in their saved state.
# Screenshots of both windows stay in $CV_SESSION_SHOTS when that is set.
#
#   cv_link_session.sh VELMORA_EXECUTABLE
set -uo pipefail
app=$1

# The CV segment is shared by every instance of this user; a private /dev/shm keeps instances of
# other programs out of the input list, so that its rows sit where this script clicks.
if [ -z "${CV_SESSION_PRIVATE:-}" ] && [ "$(id -u)" = 0 ] && command -v unshare >/dev/null; then
  if unshare --mount --propagation private true 2>/dev/null; then
    exec env CV_SESSION_PRIVATE=1 unshare --mount --propagation private \
      sh -c 'mount -t tmpfs tmpfs /dev/shm && exec "$0" "$@"' "$0" "$@"
  fi
fi

source "$(dirname "$0")/session_common.sh"
session_begin velmora-cv
fail() {
  echo "FAIL: $*"
  [ -n "${CV_SESSION_SHOTS:-}" ] && mkdir -p "$CV_SESSION_SHOTS" && cp "$scratch"/*.png "$CV_SESSION_SHOTS"/ 2>/dev/null
  for f in a b; do echo "--- app $f log"; tail -20 "$scratch/$f.log" 2>/dev/null; done
  exit 1
}

for tool in Xvfb jackd xdotool import compare python3; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 0; }
done
[ -n "${CV_SESSION_PRIVATE:-}" ] || echo "note: no private /dev/shm; other running instances may move the input list's rows"

export HOME=$scratch
source "$(dirname "$0")/../../scripts/private_xvfb.sh"
start_private_xvfb "$scratch/xvfb.log" 2200x1000x24 || fail "no Xvfb display"
pids+=($XVFB_PID)

start_jack_dummy velmora-cv || fail "the JACK dummy server did not start"

# Each application keeps its own settings; both run their audio through JACK.
start_app() { # name -> sets wid_<name>, pid_<name>
  local name=$1 config=$scratch/config-$1 wid=""
  mkdir -p "$config/Velmora"
  { echo '<?xml version="1.0" encoding="UTF-8"?>'; echo '<PROPERTIES>'; jack_audio_setup; echo '</PROPERTIES>'; } \
    >"$config/Velmora/Velmora.settings"
  local before
  before=$(xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | sort)
  XDG_CONFIG_HOME=$config "$app" >>"$scratch/$name.log" 2>&1 &
  eval "pid_$name=$!"
  pids+=($!)
  for _ in $(seq 600); do
    wid=$(comm -13 <(echo "$before") <(xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | sort) | head -1)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "no window for app $name"
  eval "wid_$name=$wid"
  use "$name"
  settled_shot "$wid" "$scratch/$name-start.png" || fail "the window of app $name did not settle"
  click "$name" 836 1030   # "Skip Intro" of the introduction shown at first start
}

# The app the next steps drive: its window and its process (whose message thread the waits watch).
use() { eval "wid=\$wid_$1 apppid=\$pid_$1"; }

# The editor's canvas is 2048 units wide in a 1024 x 790 editor: editor pixels are half units.
# The window draws its own frame and title bar around the editor. Each click waits for the
# picture it brings.
click() { # app, canvas x, canvas y
  local w h ox oy
  use "$1"
  read -r w h <<<"$(xdotool getwindowgeometry "$wid" | awk '/Geometry/ {split($2, a, "x"); print a[1], a[2]}')"
  ox=$(((w - 1024) / 2)); oy=$((h - 790 - ox))
  point_at $((ox + $2 / 2)) $((oy + $3 / 2))
  act_and_shot "$scratch/click.png" xdotool click 1
}
# Key 6 opens and closes the CV overlay.
toggle_overlay() { # app
  use "$1"
  xdotool windowfocus --sync "$wid" 2>/dev/null
  act_and_shot "$scratch/overlay.png" xdotool key --window "$wid" 6
}
shot() { import -window "$1" "$2" 2>/dev/null || fail "no screenshot"; }
# The lamp strip across the top of the page area.
lamps() { convert "$1" -crop 530x110+300+30 +repage "$2"; }
differs() { # image, image -> exit 0 when some pixels differ
  local n
  n=$(compare -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1)
  [ "${n%.*}" -gt 0 ] 2>/dev/null
}

# Overlay at canvas (1648, 64); buttons at overlay x 140..378, input i at y 131 + 42 i, output j
# at y 553 + 42 j; a list opens 6 units below its button, its sections 52 units apart, a peer's
# title row 42 units high above its 42-unit rows.
overlay_x=$((1648 + 140 + 119))

start_app a
xdotool windowmove "$wid_a" 0 0
toggle_overlay a
click a $overlay_x $((64 + 553 + 16))                 # CV Out 1
click a $overlay_x $((64 + 553 + 32 + 6 + 52 + 21))   # second row: Synth 1 LFO 1
shot "$wid_a" "$scratch/a.png"

start_app b
xdotool windowmove "$wid_b" 1100 0
shot "$wid_b" "$scratch/b-before.png"
toggle_overlay b
click b $overlay_x $((64 + 131 + 16))                 # CV In 1
shot "$wid_b" "$scratch/b-list.png"
# "None", then the first instance (slot 0): its title row, then CV1.
click b $overlay_x $((64 + 131 + 32 + 6 + 52 + 42 + 21))
toggle_overlay b   # closed again

moved=0
shot "$wid_b" "$scratch/b-0.png"; lamps "$scratch/b-0.png" "$scratch/l-0.png"
lamps "$scratch/b-before.png" "$scratch/l-before.png"
differs "$scratch/l-before.png" "$scratch/l-0.png" || fail "no CV lamp appeared in the second window"
# The lamp moves when it changes between two screenshots, twice: a loaded machine repaints
# late, so the screenshots go on until then, a minute at most.
n=0
started=$(now_ms)
while [ "$moved" -lt 2 ] && [ $(($(now_ms) - started)) -lt 60000 ]; do
  n=$((n + 1))
  sleep 0.3
  shot "$wid_b" "$scratch/b-$n.png"; lamps "$scratch/b-$n.png" "$scratch/l-$n.png"
  differs "$scratch/l-$((n - 1)).png" "$scratch/l-$n.png" && moved=$((moved + 1))
done
echo "lamp changed between $moved of $n pairs of screenshots"
[ "$moved" -ge 2 ] || fail "the CV lamp does not move"

if [ -n "${CV_SESSION_SHOTS:-}" ]; then
  mkdir -p "$CV_SESSION_SHOTS"
  cp "$scratch/a.png" "$CV_SESSION_SHOTS/publisher.png"
  cp "$scratch/b-list.png" "$CV_SESSION_SHOTS/receiver-input-list.png"
  cp "$scratch/b-$n.png" "$CV_SESSION_SHOTS/receiver-lamp.png"
fi

# Quit both as a desktop session does; each saves its routing with its state.
kill -TERM "$pid_a" "$pid_b"
wait "$pid_a" "$pid_b"
python3 - "$scratch/config-a/Velmora/Velmora.settings" "$scratch/config-b/Velmora/Velmora.settings" <<'PY' || fail "routing not in the saved states"
import base64, re, sys, xml.etree.ElementTree as ET

def state(path):
    root = ET.parse(path).getroot()
    text = next(v.get('val') for v in root.iter('VALUE') if v.get('name') == 'filterState')
    # JUCE's memory-block base64: "<size>.<data>" in its own alphabet, or plain base64.
    raw = None
    if '.' in text:
        size, data = text.split('.', 1)
        alphabet = '.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+'
        bits, out = 0, bytearray(int(size))
        for i, ch in enumerate(data):
            v = alphabet.index(ch)
            for b in range(6):
                pos = i * 6 + b
                if pos // 8 < len(out) and v & (1 << b):
                    out[pos // 8] |= 1 << (pos % 8)
        raw = bytes(out)
    else:
        raw = base64.b64decode(text)
    start = raw.find(b'<')
    xml = raw[start:raw.rfind(b'>') + 1]
    return ET.fromstring(xml).attrib

a, b = state(sys.argv[1]), state(sys.argv[2])
print('publisher', a.get('uniqueId'), 'cvOut1Out', a.get('cvOut1Out'), 'cvOut1Enabled', a.get('cvOut1Enabled'))
print('receiver cvIn1Uuid', b.get('cvIn1Uuid'), 'cvIn1Out', b.get('cvIn1Out'), 'cvIn1Enabled', b.get('cvIn1Enabled'))
ok = (a.get('cvOut1Out') == '1' and a.get('cvOut1Enabled') == '1' and b.get('cvIn1Uuid') == a.get('uniqueId')
      and b.get('cvIn1Out') == '0' and b.get('cvIn1Enabled') == '1')
sys.exit(0 if ok else 1)
PY
echo "PASS"
