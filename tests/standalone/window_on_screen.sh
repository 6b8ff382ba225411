#!/usr/bin/env bash
# The app's window under a window manager (openbox) on the small screens of many laptops,
# 1366 x 768 and 1280 x 720: at a first start, after a stored editor size larger than the screen
# (2048 x 1579, and 2147483647), and maximised, the window, frame and title bar included, lies on
# the screen's work area, and the editor's whole canvas shows in it, down to the keyboard strip.
# Screenshots are left in $VELMORA_SHOTS when it is set.
#
#   window_on_screen.sh VELMORA_EXECUTABLE
set -uo pipefail
app=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/session_common.sh"
session_begin velmora-screen
shots=${VELMORA_SHOTS:-$scratch/shots}
mkdir -p "$shots"
fail() { echo "FAIL: $*"; echo "--- app log"; tail -20 "$scratch/app.log" 2>/dev/null; exit 1; }

for tool in Xvfb openbox wmctrl xdotool xwininfo xprop import convert compare python3; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 0; }
done

# The app plays into no audio server: the window is what counts here.
without_jack velmora-screen
source "$here/../../scripts/private_xvfb.sh"

# The window manager is running once it has named itself on the root window.
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
# The work area openbox gives windows: x y width height.
work_area() { xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g' | awk '{print $1, $2, $3, $4}'; }
# The window with its frame, as the window manager placed it: x y width height.
frame_geometry() {
  xwininfo -frame -id "$wid" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
                                     /^ *Width/ {w = $NF} /^ *Height/ {h = $NF} END {print x, y, w, h}'
}
on_work_area() { # x y w h  ax ay aw ah
  [ "$1" -ge "$5" ] && [ "$2" -ge "$6" ] && [ $(($1 + $3)) -le $(($5 + $7)) ] && [ $(($2 + $4)) -le $(($6 + $8)) ]
}

# The shape of what the editor shows inside the window (its frame and title bar cut off, the
# black bars beside a letterboxed canvas trimmed): width/height. The whole canvas, keyboard strip
# included, has its design shape 2048/1579; a canvas scaled to the width alone runs past the
# window's bottom and shows wider.
shown_shape() { # window screenshot
  local size
  size=$(convert "$1" -shave 4x4 -gravity North -chop 0x26 +repage -bordercolor black -border 1 -fuzz 4% -trim -format '%w %h' info:)
  python3 -c "w, h = map(int, '$size'.split()); print('%.3f' % (w / h))"
}

start_app() {
  "$app" >>"$scratch/app.log" 2>&1 &
  apppid=$!
  pids+=($apppid)
  wait_app_window
}
quit_app() {
  kill -TERM "$apppid"
  wait "$apppid" || fail "exit code $?"
}
prefs_with() { # extra VALUE lines
  mkdir -p "$XDG_CONFIG_HOME/Zarn"
  { echo '<?xml version="1.0" encoding="UTF-8"?>'; echo '<PROPERTIES>'; echo '  <VALUE name="welcomeShown" val="1"/>'
    printf '%s\n' "$@"; echo '</PROPERTIES>'; } >"$XDG_CONFIG_HOME/Zarn/Velmora.prefs"
}

# One case: the window must lie on the work area and show the keyboard strip.
check_window() { # screen case
  local name="$1 $2" geometry area shape
  read -r -a geometry <<<"$(frame_geometry)"
  read -r -a area <<<"$(work_area)"
  import -window root "$shots/$1-$2.png"
  import -window "$wid" "$scratch/window.png"
  shape=$(shown_shape "$scratch/window.png")
  echo "$name: window with frame at ${geometry[0]},${geometry[1]} size ${geometry[2]}x${geometry[3]} on the work area" \
       "${area[2]}x${area[3]}+${area[0]}+${area[1]}; the editor shows a picture of shape $shape"
  on_work_area "${geometry[@]}" "${area[@]}" || fail "$name: the window does not lie on the screen's work area"
  python3 -c "import sys; sys.exit(0 if abs($shape - 2048 / 1579) < 0.02 else 1)" ||
    fail "$name: the editor does not show its whole canvas (shape $shape, not $(python3 -c 'print("%.3f" % (2048 / 1579))'))"
}

for screen in 1366x768 1280x720; do
  start_private_xvfb "$scratch/xvfb-$screen.log" "${screen}x24" || fail "no Xvfb display"
  pids+=($XVFB_PID)
  xvfb=$XVFB_PID
  HOME=$scratch/openbox-$screen openbox --sm-disable >"$scratch/openbox-$screen.log" 2>&1 &
  openbox=$!
  pids+=($openbox)
  wait_for 60 wm_running || fail "openbox did not start on $screen"

  export HOME=$scratch/home-$screen-first XDG_CONFIG_HOME=$scratch/home-$screen-first/config
  prefs_with
  start_app
  check_window "$screen" first-start

  # Maximised by the window manager: the editor fits the window's width and height.
  before=$(frame_geometry)
  wmctrl -i -r "$wid" -b add,maximized_vert,maximized_horz || fail "wmctrl could not maximise the window"
  geometry_changed() { [ "$(frame_geometry)" != "$before" ]; }
  wait_for 60 geometry_changed || fail "$screen: the window was not maximised"
  settled_shot "$wid" "$scratch/maximised.png" || fail "$screen maximised: the picture did not settle"
  check_window "$screen" maximised
  quit_app

  for stored in 2048x1579 2147483647x2147483647; do
    export HOME=$scratch/home-$screen-$stored XDG_CONFIG_HOME=$scratch/home-$screen-$stored/config
    prefs_with "  <VALUE name=\"standaloneWidth\" val=\"${stored%x*}\"/>" "  <VALUE name=\"standaloneHeight\" val=\"${stored#*x}\"/>"
    start_app
    check_window "$screen" "stored-$stored"
    quit_app
  done

  kill "$openbox" "$xvfb" 2>/dev/null
  wait "$openbox" "$xvfb" 2>/dev/null
done
echo "PASS"
