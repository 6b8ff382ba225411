# Sourced by test scripts: start_private_xvfb LOGFILE GEOMETRY starts an Xvfb on a free display
# number well away from :0 and exports DISPLAY; its pid is in XVFB_PID. JUCE programs without
# DISPLAY fall back to :0, so a test server there could be joined by another test and lost when it
# exits; Xvfb's own -displayfd search starts at 0.
start_private_xvfb() {
  local log=$1 geometry=$2 n
  XVFB_PID=""
  for n in $(seq $((200 + $$ % 500)) 999); do
    { [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; } && continue
    Xvfb ":$n" -screen 0 "$geometry" -nolisten tcp >"$log" 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    if kill -0 "$XVFB_PID" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
      export DISPLAY=:$n
      return 0
    fi
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
    XVFB_PID=""
  done
  return 1
}
