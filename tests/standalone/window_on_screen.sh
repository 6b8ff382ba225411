#!/usr/bin/env bash
# The app's window under window managers, on the small screens of many laptops and on a desktop
# with a task bar: the window, frame and title bar included, lies on the work area the desktop
# publishes, and the editor's whole canvas shows in it, down to the keyboard strip.
#  - openbox on 1366 x 768 and 1280 x 720: at a first start, after a stored editor size larger
#    than the screen (2048 x 1579, and 2147483647), and maximised;
#  - openbox on 1024 x 600, too low for the canvas at the editor's minimum width: at the first
#    and the second start; made smaller than the editor's minimum by the window manager, the
#    canvas shows whole and centred while it fits, else from its top left with scroll bars;
#  - icewm and fluxbox on 1920 x 1080 with their task bars: the start after a quit while
#    maximised opens at the size the window had before it was maximised, above the task bar.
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

for tool in Xvfb openbox icewm fluxbox wmctrl xdotool xwininfo xprop import convert compare python3; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 0; }
done

# The app plays into no audio server: the window is what counts here.
without_jack velmora-screen
source "$here/../../scripts/private_xvfb.sh"

# The window manager is running once it has named itself on the root window.
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
# The work area of the current desktop: x y width height.
work_area() {
  local current
  current=$(xprop -root _NET_CURRENT_DESKTOP 2>/dev/null | sed -n 's/.*= //p')
  xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g' |
    awk -v d="${current:-0}" '{ i = 4 * d + 1; if (NF < i + 3) i = 1; print $i, $(i + 1), $(i + 2), $(i + 3) }'
}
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

# A desktop of its own: an Xvfb of SCREEN and the window manager WM, ready once the manager has
# named itself on the root window and published a work area (icewm and fluxbox, once their task
# bars have taken their room from it).
start_desktop() { # screen wm
  start_private_xvfb "$scratch/xvfb-$1-$2.log" "$1x24" || fail "no Xvfb display"
  pids+=($XVFB_PID)
  xvfb=$XVFB_PID
  mkdir -p "$scratch/$2-$1"
  case $2 in
    openbox) HOME=$scratch/$2-$1 openbox --sm-disable >"$scratch/$2-$1.log" 2>&1 & ;;
    *) HOME=$scratch/$2-$1 $2 >"$scratch/$2-$1.log" 2>&1 & ;;
  esac
  wm=$!
  pids+=($wm)
  wait_for 60 wm_running || { tail -20 "$scratch/$2-$1.log"; fail "$2 did not start on $1"; }
  if [ "$2" != openbox ]; then
    local height=${1#*x}
    below_task_bar() { read -r -a a <<<"$(work_area 2>/dev/null)"; [ "${#a[@]}" -eq 4 ] && [ "${a[3]}" -lt "$height" ]; }
    wait_for 60 below_task_bar || fail "$2 published no work area for its task bar"
  fi
}
stop_desktop() {
  kill "$wm" "$xvfb" 2>/dev/null
  wait "$wm" "$xvfb" 2>/dev/null
}

for screen in 1366x768 1280x720; do
  start_desktop "$screen" openbox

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
  stop_desktop
done

# The canvas inside the window's content (the window screenshot less the frame and title bar):
# its left and right black margins and whether it reaches the content's bottom: left right.
canvas_margins() { # window-screenshot
  convert "$1" -shave 4x4 -gravity North -chop 0x26 +repage -bordercolor black -border 1 -fuzz 4% -trim \
    -format '%w %X %W' info: | awk '{ print $2 - 1, $3 - 2 - $2 + 1 - $1 }'
}

# 1024 x 600: the canvas at the minimum width is taller than the screen.
screen=1024x600
start_desktop "$screen" openbox
export HOME=$scratch/home-$screen XDG_CONFIG_HOME=$scratch/home-$screen/config
prefs_with
start_app
check_window "$screen" first-start
quit_app
start_app
check_window "$screen" second-start

# Smaller than the editor's minimum, as a window manager may make it: first still large enough
# for the whole canvas, which stays centred; then too small, where it starts at the top left.
for size in 700x500 500x330; do
  before=$(frame_geometry)
  xdotool windowsize "$wid" "${size%x*}" "${size#*x}"
  geometry_changed() { [ "$(frame_geometry)" != "$before" ]; }
  wait_for 60 geometry_changed || fail "$screen: the window manager did not resize the window to $size"
  settled_shot "$wid" "$scratch/small.png" || fail "$screen $size: the picture did not settle"
  cp "$scratch/small.png" "$shots/$screen-window-$size.png"
  read -r left right <<<"$(canvas_margins "$scratch/small.png")"
  echo "$screen, window made $size: the canvas has $left px of black on its left, $right px on its right"
  if [ "$size" = 700x500 ]; then
    check_window "$screen" "window-$size"
    [ $((left - right)) -le 2 ] && [ $((right - left)) -le 2 ] || fail "$size: the canvas is off-centre ($left px left, $right px right)"
  else
    [ "$left" -le 1 ] || fail "$size: a black band of $left px left of the canvas, which does not fit the window's width"
  fi
done
quit_app
stop_desktop

# Desktops with a task bar: the start after a quit while maximised.
screen=1920x1080
for manager in icewm fluxbox; do
  start_desktop "$screen" $manager
  export HOME=$scratch/home-$manager XDG_CONFIG_HOME=$scratch/home-$manager/config
  prefs_with
  start_app
  check_window "$manager-$screen" first-start
  first=$(frame_geometry)
  wmctrl -i -r "$wid" -b add,maximized_vert,maximized_horz || fail "wmctrl could not maximise the window"
  geometry_changed() { [ "$(frame_geometry)" != "$first" ]; }
  wait_for 60 geometry_changed || fail "$manager: the window was not maximised"
  settled_shot "$wid" "$scratch/maximised.png" || fail "$manager maximised: the picture did not settle"
  check_window "$manager-$screen" maximised
  quit_app
  start_app
  check_window "$manager-$screen" after-a-maximised-quit
  again=$(frame_geometry)
  echo "$manager: first start $first, after a maximised quit $again"
  [ "${again#* * }" = "${first#* * }" ] || fail "$manager: after a maximised quit the window opens at $again, not at its size before, $first"
  quit_app
  stop_desktop
done
echo "PASS"
