#!/usr/bin/env bash
# The app playing through a JACK server that is stopped while a note sounds and started again
# 5 s later, on a private Xvfb display with Settings > Configuration open meanwhile (which shows
# the devices as they are): the main view says that the audio device went away; once the server
# is back the app's ports come back by themselves and play; the message goes; a second, quick
# restart is survived too; and quitting keeps JACK, its output, rate and buffer size in the
# settings. Screenshots are left in $VELMORA_SHOTS when it is set.
#
#   jack_restart.sh VELMORA_EXECUTABLE
set -uo pipefail
app=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/session_common.sh"
session_begin velmora-restart
shots=${VELMORA_SHOTS:-$scratch/shots}
mkdir -p "$shots"
fail() { echo "FAIL: $*"; echo "--- app log"; tail -20 "$scratch/app.log" 2>/dev/null; exit 1; }

for tool in Xvfb jackd jack_wait jack_rec jack_lsp xdotool python3 import convert compare; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 0; }
done

jack_session velmora-restart
server=${pids[-1]}
# The same server again, under the name the first one had.
restart_server() {
  jackd --no-realtime -d dummy -r 48000 -p 256 >>"$scratch/jack.log" 2>&1 &
  server=$!
  pids+=($server)
  jack_up() { jack_wait -c 2>/dev/null | grep -qx running; }
  wait_for 60 jack_up || fail "the JACK server did not start again"
}
stop_server() {
  kill -TERM "$server"
  wait "$server" 2>/dev/null
}

welcome_already_seen

start_app
find_editor
app_port() { jack_lsp 2>/dev/null | grep -i '^velmora' | grep -i out | head -1; }
[ -n "$(app_port)" ] || fail "the app has no JACK output port: $(jack_lsp | tr '\n' ' ')"

# How much of a canvas-unit area differs between two screenshots (beyond a small fuzz), 0..1.
crop() { echo "$(($3 / 2))x$(($4 / 2))+$(at "$1" "$2" | tr ' ' '+')"; }
differs() { # a b x y w h
  local area
  area=$(crop "$3" "$4" "$5" "$6")
  convert "$1" -crop "$area" +repage "$scratch/crop-a.png" && convert "$2" -crop "$area" +repage "$scratch/crop-b.png" || return 1
  compare -metric AE -fuzz 8% "$scratch/crop-a.png" "$scratch/crop-b.png" null: 2>&1 |
    awk -v n=$(($5 / 2 * $6 / 2)) '{ printf "%.3f", $1 / n }'
}
# The editor's message popup.
popup="674 372 700 400"
more_than() { python3 -c "import sys; sys.exit(0 if float('$1') > float('$2') else 1)"; }
recorded_level() { # seconds: a note held on A while the app's port is recorded; dBFS
  xdotool windowfocus --sync "$wid" 2>/dev/null
  xdotool keydown a
  app_idle
  local port
  port=$(app_port)
  jack_rec -f "$scratch/note.wav" -d "$1" -b 16 "$port" >/dev/null 2>&1 &
  local recpid=$!
  recording() { jack_lsp -c "$port" 2>/dev/null | grep -qi 'rec'; }
  wait_for 60 recording || { xdotool keyup a; fail "the recorder did not connect to $port"; }
  wait $recpid
  xdotool keyup a
  python3 - "$scratch/note.wav" <<'PY'
import sys, wave, struct, math
w = wave.open(sys.argv[1])
n = w.getnframes(); ch = w.getnchannels()
data = struct.unpack('<%dh' % (n * ch), w.readframes(n))
print('%.1f' % (20 * math.log10(max(1e-9, math.sqrt(sum(x * x for x in data) / max(1, len(data))) / 32768))))
PY
}

import -window "$wid" "$shots/restart-playing.png"
# A note sounds while the server goes.
xdotool windowfocus --sync "$wid" 2>/dev/null
xdotool keydown a
app_idle
stopped_at=$(now_ms)
stop_server
xdotool keyup a
stops_told() { grep -c 'JACK server stopped' "$scratch/app.log"; }
told() { [ "$(stops_told)" -ge 1 ]; }
wait_for 30 told || fail "the app did not notice that the server stopped"
alert_shown() { more_than "$(differs "$shots/restart-playing.png" "$shots/restart-gone.png" $popup)" 0.1; }
shot_until 30 "$wid" "$shots/restart-gone.png" alert_shown || fail "the main view does not say that the device went away"
echo "server stopped: the message covers $(differs "$shots/restart-playing.png" "$shots/restart-gone.png" $popup) of the popup's area"

# Settings (key 7), Configuration tab: it says that no device is open, and looks for one.
xdotool key 7
move 1911 168
xdotool click 1
orange() { convert "$shots/$1.png" -crop "$(crop 1376 700 345 190)" \
             -fx 'r>0.7 && g>0.45 && g<0.8 && b<0.4 ? 1 : 0' -format '%[fx:mean]' info:; }
says_no_device() { more_than "$(orange restart-configuration-gone)" 0.005; }
shot_until 60 "$wid" "$shots/restart-configuration-gone.png" says_no_device ||
  fail "the configuration tab does not say that no device is open"

# Five seconds after it stopped, the server starts again: the app's ports come back by themselves.
while [ $(($(now_ms) - stopped_at)) -lt 5000 ]; do sleep 0.2; done
restart_server
back_at=$(now_ms)
ports_back() { [ -n "$(app_port)" ]; }
wait_for 30 ports_back || fail "the app's ports did not come back: $(jack_lsp | tr '\n' ' ')"
echo "ports back $(($(now_ms) - back_at)) ms after the server answered again"
grep -q 'audio plays through JACK (system)' "$scratch/app.log" || fail "the app did not say that the device is back"
says_nothing() { ! more_than "$(orange restart-configuration-back)" 0.005; }
shot_until 60 "$wid" "$shots/restart-configuration-back.png" says_nothing ||
  fail "the configuration tab still says that no device is open"
# Back on the page: the message has gone and a note plays.
xdotool key 7
message_gone() {
  local d
  d=$(differs "$shots/restart-playing.png" "$shots/restart-back.png" $popup)
  ! more_than "$d" 0.03
}
shot_until 60 "$wid" "$shots/restart-back.png" message_gone || fail "the message stayed after the device came back"
level=$(recorded_level 2)
echo "after the restart, A held: $level dBFS"
more_than "$level" -50 || fail "no note heard after the restart ($level dBFS)"

# A quick second restart (a server killed and started at once) is survived as well.
stop_server
told_twice() { [ "$(stops_told)" -ge 2 ]; }
wait_for 30 told_twice || fail "the second stop went unnoticed"
restart_server
wait_for 30 ports_back || fail "the app's ports did not come back after a second restart"

quit_app
setup=$(python3 - "$settings" <<'PY'
import sys, xml.etree.ElementTree as ET
for value in ET.parse(sys.argv[1]).getroot().iter("VALUE"):
    if value.get("name") == "audioSetup":
        d = value.find("DEVICESETUP")
        print(d.get("deviceType"), d.get("audioOutputDeviceName"), d.get("audioDeviceRate"), d.get("audioDeviceBufferSize"))
PY
)
echo "saved device: $setup"
[ "$setup" = "JACK system 48000.0 256" ] || fail "the saved device setup is \"$setup\", not JACK system 48000.0 256"
echo "PASS"
