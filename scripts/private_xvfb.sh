# Sourced by test scripts: start_private_xvfb LOGFILE GEOMETRY starts an Xvfb on a free display
# number well away from :0 and exports DISPLAY once the server answers; its pid is in XVFB_PID.
# JUCE programs without DISPLAY fall back to :0, so a test server there could be joined by
# another test and lost when it exits; Xvfb's own -displayfd search starts at 0.
#   display_answers DISPLAY   whether an X server answers there (xdpyinfo), asked once
#   wait_display DISPLAY PID  waits until it answers, at most a minute (a loaded machine starts a
#                             server slowly), while PID lives
display_answers() {
  xdpyinfo -display "$1" >/dev/null 2>&1
}
wait_display() {
  local display=$1 pid=$2 _
  # The socket appears before the server accepts on it: ask the server itself.
  for _ in $(seq 600); do
    kill -0 "$pid" 2>/dev/null || return 1
    display_answers "$display" && return 0
    sleep 0.1
  done
  return 1
}
start_private_xvfb() {
  local log=$1 geometry=$2 n
  XVFB_PID=""
  command -v xdpyinfo >/dev/null || { echo "xdpyinfo is missing (x11-utils; scripts/setup.sh installs it)" >&2; return 1; }
  for n in $(seq $((200 + $$ % 500)) 999); do
    { [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; } && continue
    Xvfb ":$n" -screen 0 "$geometry" -nolisten tcp >"$log" 2>&1 &
    XVFB_PID=$!
    # Ours once it answers and its lock file names it: a server that lost the number to another
    # exits, but the other may answer before ours has noticed.
    if wait_display ":$n" "$XVFB_PID" && kill -0 "$XVFB_PID" 2>/dev/null &&
       [ "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" = "$XVFB_PID" ]; then
      export DISPLAY=:$n
      return 0
    fi
    # Another server took the number first, or this one failed: try the next number.
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
    XVFB_PID=""
  done
  return 1
}
