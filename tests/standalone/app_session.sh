#!/usr/bin/env bash
# The standalone application as a user runs it, on a private Xvfb display and a JACK dummy
# server: it opens at 1024 x 790, plays a note from a computer key, keeps its device setup, state
# and window position when it is told to quit (SIGTERM, as a desktop session does), and comes
# back as it was. Then each quit signal from a first start, as a terminal runs the app: the
# terminal closed (SIGHUP to its process group, and again from its shell) and Ctrl-C (SIGINT)
# save as SIGTERM does, and an app started ignoring SIGHUP (nohup) keeps running.
#
#   app_session.sh VELMORA_EXECUTABLE
set -uo pipefail
app=$1
source "$(dirname "$0")/session_common.sh"
session_begin velmora-app
fail() { echo "FAIL: $*"; echo "--- app log"; cat "$scratch/app.log" 2>/dev/null | tail -20; exit 1; }

for tool in Xvfb jackd jack_rec jack_lsp xdotool python3 import compare; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 0; }
done

# The first start chooses JACK, as a user would in the settings.
jack_session velmora-test

geometry() { xdotool getwindowgeometry "$wid" | awk '/Position/ {print $2} /Geometry/ {print $2}' | tr '\n' ' '; }

start_app
read -r pos size <<<"$(geometry)"
echo "first start: window at $pos, size $size"
w=${size%x*}; h=${size#*x}
# The editor is 1024 x 790; the window adds its title bar and frame.
[ "$w" -ge 1024 ] && [ "$w" -le 1040 ] && [ "$h" -ge 790 ] && [ "$h" -le 830 ] || fail "window size $size"

port=$(jack_lsp | grep -i '^velmora' | grep -i out | head -1)
[ -n "$port" ] || fail "the app has no JACK output port: $(jack_lsp | tr '\n' ' ')"
# A is held from before the recording starts until it ends, so that a loaded machine, slow to
# hand the key to the app or to connect the recorder, cannot leave the note outside the take.
xdotool windowfocus --sync "$wid" 2>/dev/null
xdotool keydown a
app_idle
jack_rec -f "$scratch/note.wav" -d 3 -b 16 "$port" >/dev/null 2>&1 &
recpid=$!
# The recorder listens once its input is connected to the app's output.
recording() { jack_lsp -c "$port" 2>/dev/null | grep -qi 'rec'; }
wait_for 60 recording || { xdotool keyup a; fail "the recorder did not connect to $port: $(jack_lsp -c | tr '\n' ' ')"; }
wait $recpid
xdotool keyup a
level=$(python3 - "$scratch/note.wav" <<'PY'
import sys, wave, struct, math
w = wave.open(sys.argv[1])
n = w.getnframes(); ch = w.getnchannels()
data = struct.unpack('<%dh' % (n * ch), w.readframes(n))
print('%.1f' % (20 * math.log10(max(1e-9, math.sqrt(sum(x * x for x in data) / max(1, len(data))) / 32768))))
PY
)
echo "level while A was held: $level dBFS"
python3 -c "import sys; sys.exit(0 if float('$level') > -50 else 1)" || fail "no note heard ($level dBFS)"

# Somewhere else on the screen, then quit as the desktop asks.
xdotool windowmove "$wid" 123 77
moved() { [ "$(geometry | cut -d' ' -f1)" = "123,77" ]; }
wait_for 60 moved || fail "the window did not move: $(geometry)"
# The app has taken the move in once its message thread is idle again.
settled_shot "$wid" "$scratch/moved.png" || fail "the app did not settle after the move"
read -r pos size <<<"$(geometry)"
quit_app
for key in filterState windowX windowY audioSetup; do
  grep -q "name=\"$key\"" "$settings" || fail "$key not saved"
done
grep -q 'deviceType="JACK"' "$settings" || grep -q 'deviceType=&quot;JACK' "$settings" || fail "the JACK device setup was not kept"

start_app
read -r pos2 size2 <<<"$(geometry)"
echo "second start: window at $pos2 (was $pos), size $size2"
[ "$pos2" = "$pos" ] || fail "position not restored"
[ "$size2" = "$size" ] || fail "size changed"
jack_lsp | grep -qi '^velmora' || fail "JACK not reopened"
kill -TERM "$apppid"; wait "$apppid"

# As a terminal starts it: job control puts the app in a process group of its own, with SIGINT
# not ignored (a script's background job would ignore it). `ignore` is a signal the app is
# started ignoring, as nohup starts it.
start_from_terminal() {
  local ignore=$1
  set -m
  if [ -n "$ignore" ]; then
    (trap '' "$ignore"; exec "$app") >>"$scratch/app.log" 2>&1 &
  else
    "$app" >>"$scratch/app.log" 2>&1 &
  fi
  apppid=$!
  set +m
  pids+=($apppid)
  wait_app_window
}
saved_keys() { for key in filterState windowX windowY; do grep -q "name=\"$key\"" "$settings" || echo "$key"; done; }
for case in "HUP group" "INT process" "HUP ignored"; do
  read -r sig how <<<"$case"
  export XDG_CONFIG_HOME=$scratch/config-$sig-$how
  settings="$XDG_CONFIG_HOME/Velmora/Velmora.settings"
  welcome_already_seen
  if [ "$how" = ignored ]; then
    start_from_terminal "$sig"
    kill -"$sig" -- "-$apppid"
    # Given time to act on it, the app is still there.
    sleep 1
    app_idle
    kill -0 "$apppid" 2>/dev/null || fail "the app started ignoring SIG$sig ended on it"
    kill -TERM "$apppid"
  else
    start_from_terminal ""
    # A closed terminal's hang-up comes twice: from the terminal to the group, and from the shell.
    if [ "$how" = group ]; then kill -"$sig" -- "-$apppid"; kill -"$sig" "$apppid"; else kill -"$sig" "$apppid"; fi
  fi
  wait "$apppid"
  status=$?
  [ "$status" = 0 ] || fail "SIG$sig ($how): exit code $status"
  [ -f "$settings" ] || fail "SIG$sig ($how): no settings file was written"
  missing=$(saved_keys)
  [ -z "$missing" ] || fail "SIG$sig ($how): not saved: $missing"
  echo "SIG$sig ($how): exit code 0, sound, window position saved"
done
echo "PASS"
