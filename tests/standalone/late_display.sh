#!/usr/bin/env bash
# The app started a moment before its X server accepts connections, as at the start of a desktop
# session or in a test that has just started its own server: it keeps asking for about two
# seconds and opens its window once the server answers, whenever the server closes a connection
# it refuses. Against no server at all it gives up after those two seconds and says why.
#
#   late_display.sh VELMORA_EXECUTABLE
set -uo pipefail
app=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/session_common.sh"
session_begin velmora-late-display
fail() { echo "FAIL: $*"; echo "--- app log"; tail -20 "$scratch/app.log" 2>/dev/null; exit 1; }

for tool in Xvfb xdpyinfo xdotool import compare python3; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 0; }
done
source "$here/../../scripts/private_xvfb.sh"
export HOME=$scratch XDG_CONFIG_HOME=$scratch/config
without_jack velmora-late-display
welcome_already_seen

# A display number that nothing serves yet, held for this script by a lock file as an X server
# holds its own (made only where none exists): a server another test starts meanwhile keeps off
# it, and the app meets no server there but the ones this script means.
free_display() {
  local n
  for n in $(seq $((300 + $$ % 500)) 999); do
    { [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; } && continue
    # A server with a private /tmp still answers on its abstract socket.
    display_answers ":$n" && continue
    ( set -C; printf '%10d\n' $$ >"/tmp/.X$n-lock" ) 2>/dev/null || continue
    echo "$n"
    return 0
  done
  return 1
}
locks=()
trap 'rm -f "${locks[@]}"; session_cleanup' EXIT

# No server at all: the app gives up after about two seconds, with the message.
n=$(free_display) || fail "no free display number"
locks+=("/tmp/.X$n-lock")
start=$(date +%s.%N)
DISPLAY=:$n "$app" >"$scratch/none.log" 2>&1
code=$?
waited=$(python3 -c "print('%.1f' % ($(date +%s.%N) - $start))")
echo "no server at :$n: exit code $code after $waited s: $(head -1 "$scratch/none.log")"
[ "$code" -eq 1 ] || fail "exit code $code without a server"
grep -q "cannot reach the X display" "$scratch/none.log" || fail "no message that the display cannot be reached"
python3 -c "import sys; sys.exit(0 if 1.5 <= $waited <= 20 else 1)" || fail "gave up after $waited s, not after about 2 s"

# A server that does not accept the first connection, as a new one that has its socket but is
# not ready yet: a stand-in closes the first connection at once and passes every later one on to
# a real server.
start_private_xvfb "$scratch/xvfb.log" 1600x1200x24 || fail "no Xvfb display"
pids+=($XVFB_PID)
real=${DISPLAY#:}
n=$(free_display) || fail "no free display number"
locks+=("/tmp/.X$n-lock")
cat >"$scratch/standin.py" <<'PY'
import os, socket, sys, threading
path, target = sys.argv[1], sys.argv[2]
server = socket.socket(socket.AF_UNIX)
server.bind(path)
server.listen(8)
def pump(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
first = True
try:
    while True:
        client, _ = server.accept()
        if first:
            first = False
            client.close()
            print('closed the first connection', flush=True)
            continue
        print('passed a connection on', flush=True)
        upstream = socket.socket(socket.AF_UNIX)
        upstream.connect(target)
        threading.Thread(target=pump, args=(client, upstream), daemon=True).start()
        threading.Thread(target=pump, args=(upstream, client), daemon=True).start()
finally:
    os.unlink(path)
PY
python3 "$scratch/standin.py" "/tmp/.X11-unix/X$n" "/tmp/.X11-unix/X$real" >"$scratch/standin.log" 2>&1 &
pids+=($!)
for _ in $(seq 1200); do [ -S "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
[ -S "/tmp/.X11-unix/X$n" ] || fail "the stand-in made no socket"
export DISPLAY=:$n
"$app" >>"$scratch/app.log" 2>&1 &
apppid=$!
pids+=($apppid)
asked_again_or_gone() { grep -q 'passed a connection on' "$scratch/standin.log" || ! kill -0 "$apppid" 2>/dev/null; }
wait_for 60 asked_again_or_gone
if ! kill -0 "$apppid" 2>/dev/null; then
  wait "$apppid"
  code=$?
  # 141: SIGPIPE, a write on the connection the stand-in had closed, which ends a program silently.
  fail "the app gave up when its first connection was refused (exit code $code)"
fi
wait_app_window
grep -q 'closed the first connection' "$scratch/standin.log" || fail "the app never met the refusal"
echo "its first connection refused: the app asked again and opened its window"

# Whether a write on a closed connection fails or kills depends on when the server closes it:
# after the app's library saw the socket writable and before it wrote, the default SIGPIPE ends
# the app without a word. The app ignores it, so such a write fails and the app asks again.
ignored=$(awk '/^SigIgn:/ { print $2 }' "/proc/$apppid/status")
(( (16#$ignored >> 12) & 1 )) || fail "SIGPIPE is not ignored (SigIgn $ignored): a server closing the connection at the wrong moment kills the app"
echo "a write on a closed connection fails rather than killing the app"
kill -TERM "$apppid"
wait "$apppid" || fail "exit code $?"
echo "PASS"
