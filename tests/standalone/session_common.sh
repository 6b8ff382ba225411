# Sourced by the standalone session scripts.
#   session_begin PREFIX   a scratch folder ($scratch), removed on exit together with every
#                          process listed in $pids
#   start_jack_dummy NAME  a JACK dummy server of this script's own at 48 kHz, 256 frames, named
#                          NAME-K
#   jack_audio_setup       the standalone settings value that makes the app open JACK
#   jack_session NAME      the usual stage: HOME and XDG_CONFIG_HOME in $scratch, a private Xvfb
#                          display (1600 x 1200), a JACK dummy server (start_jack_dummy NAME) and
#                          the standalone settings file $settings, in which the app opens JACK
#   launch_app [ARG..]     starts $app with ARGs, its output appended to $scratch/app.log; sets
#                          $apppid (variables set before the call, LD_PRELOAD=..., reach the app)
#   start_app [ARG..]      launch_app, then wait_app_window
#   quit_app               quits the app as the desktop does (SIGTERM); fails on an exit code but 0
#   find_editor            where the 1024 x 790 editor sits in the window ($ex, $ey); then
#                          at X Y gives the window pixel of an editor canvas unit (2048 wide), and
#                          move X Y points there
#   wait_app_window        waits for the app's window to show and its picture to settle; sets
#                          $wid, and $shown_at to the time (date +%s.%N) the window showed
#   wait_for SECONDS CMD.. runs CMD until it succeeds, at most SECONDS; status 1 when it never did
#   settled_shot WID FILE  screenshots of WID until two in a row are alike; the last left in FILE
#   shot_until SECONDS WID FILE CMD..  screenshots of WID into FILE until CMD succeeds on it
#   act_and_shot FILE CMD..  runs CMD (a click, a key) on $wid, waits until the picture changes
#                          and settles, and leaves it in FILE
#   point_at X Y           moves the pointer over $wid to window pixel X Y and waits until the
#                          app has taken the motion in (its message thread idle, 60 s at most):
#                          a slow app sent a motion and a click at once lost the click
#   welcome_already_seen   processor prefs under $XDG_CONFIG_HOME in which the introduction was
#                          seen before (it would cover the page)
#   without_jack NAME      no JACK server under this script's own name, and none started
session_common_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
session_begin() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  pids=()
  trap session_cleanup EXIT
}
session_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$scratch"
}
# A machine runs at most eight JACK servers, and a server killed outright keeps its entry in
# JACK's table until a server of the same name starts: the name is one of a few, held with a lock
# while the server runs (a killed test's lock goes with it), and a start refused while eight
# servers run (other tests', other users') is tried again until one ends, two minutes at most.
start_jack_dummy() {
  local k jack started
  jack_lock=""
  for k in $(seq 0 15); do
    exec {jack_lock}>>"/tmp/velmora-jack-$1-$k.lock"
    flock -n "$jack_lock" && break
    exec {jack_lock}>&-
    jack_lock=""
  done
  [ -n "$jack_lock" ] || { echo "no free JACK server name"; return 1; }
  export JACK_DEFAULT_SERVER=$1-$k JACK_NO_AUDIO_RESERVATION=1
  started=$(now_ms)
  while [ $(($(now_ms) - started)) -lt 120000 ]; do
    jackd --no-realtime -d dummy -r 48000 -p 256 >>"$scratch/jack.log" 2>&1 &
    jack=$!
    pids+=($jack)
    jack_up() { jack_wait -c 2>/dev/null | grep -qx running; }
    jack_up_or_gone() { ! kill -0 "$jack" 2>/dev/null || jack_up; }
    wait_for 60 jack_up_or_gone
    kill -0 "$jack" 2>/dev/null && { jack_up; return; }
    wait "$jack" 2>/dev/null
    sleep 2
  done
  tail -5 "$scratch/jack.log"
  return 1
}
jack_audio_setup() {
  cat <<'XML'
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system" audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>
  </VALUE>
XML
}
jack_session() {
  export HOME=$scratch XDG_CONFIG_HOME=$scratch/config
  source "$session_common_dir/../../scripts/private_xvfb.sh"
  start_private_xvfb "$scratch/xvfb.log" 1600x1200x24 || fail "no Xvfb display"
  pids+=($XVFB_PID)
  start_jack_dummy "$1" || fail "the JACK dummy server did not start"
  # As a user chooses JACK in the settings.
  settings=$XDG_CONFIG_HOME/Velmora/Velmora.settings
  mkdir -p "$XDG_CONFIG_HOME/Velmora"
  { echo '<?xml version="1.0" encoding="UTF-8"?>'; echo '<PROPERTIES>'; jack_audio_setup; echo '</PROPERTIES>'; } \
    >"$settings"
}
launch_app() {
  "$app" "$@" >>"$scratch/app.log" 2>&1 &
  apppid=$!
  pids+=($apppid)
}
start_app() {
  launch_app "$@"
  wait_app_window
}
quit_app() {
  kill -TERM "$apppid"
  wait "$apppid" || fail "exit code $?"
}
find_editor() {
  # The editor sits at the bottom centre of the window, under the title bar.
  read -r ww wh <<<"$(xdotool getwindowgeometry "$wid" | awk '/Geometry/ {split($2, s, "x"); print s[1], s[2]}')"
  ex=$(((ww - 1024) / 2)); ey=$((wh - 790 - (ww - 1024) / 2))
}
at() { echo $((ex + $1 / 2)) $((ey + $2 / 2)); }
move() { point_at $(at "$1" "$2"); }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
wait_for() {
  local limit=$(($1 * 1000)) start
  shift
  start=$(now_ms)
  until "$@"; do
    [ $(($(now_ms) - start)) -ge "$limit" ] && return 1
    sleep 0.2
  done
}
# Alike: no pixel differs.
same_picture() {
  [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = "0" ]
}
# Nearly alike: at most one pixel in 200 differs (an LFO's lamp, a meter, a running display).
# ImageMagick writes counts of a million and more as 1.04909e+06: awk reads them, bash would not
# (and an arithmetic error in bash abandons the rest of the script's loop unseen).
nearly_same_picture() {
  local differing size
  differing=$(compare -metric AE "$1" "$2" null: 2>&1)
  size=$(identify -format '%w %h' "$1")
  awk -v differing="$differing" -v size="$size" 'BEGIN {
    split(size, wh, " "); exit !(differing ~ /^[0-9.e+]+$/ && differing + 0 <= wh[1] * wh[2] / 200) }'
}
# CPU ticks (1/100 s) of the app's main thread, JUCE's message thread; 0 without $apppid.
message_thread_ticks() {
  [ -n "${apppid:-}" ] || { echo 0; return; }
  sed 's/.*) //' "/proc/$apppid/task/$apppid/stat" 2>/dev/null | awk '{print $12 + $13}'
}
# Settled: the same picture 0.3 s apart, but for small moving parts, while the message thread
# was mostly idle. A busy thread (a sanitizer build painting, input still queued) can leave the
# screen unchanged for a while.
settled_shot() {
  local wid=$1 file=$2 previous="$2.previous.png" _ before after
  import -window "$wid" "$previous" 2>/dev/null || return 1
  # A minute at most: a sanitizer build on a loaded machine paints slowly.
  for _ in $(seq 200); do
    before=$(message_thread_ticks)
    sleep 0.3
    import -window "$wid" "$file" 2>/dev/null || return 1
    after=$(message_thread_ticks)
    if [ $((${after:-0} - ${before:-0})) -le 10 ] && nearly_same_picture "$previous" "$file"; then
      rm -f "$previous"
      return 0
    fi
    mv "$file" "$previous"
  done
  mv "$previous" "$file"
  return 1
}
shot_until() {
  local limit=$1 wid=$2 file=$3
  shift 3
  shot_and_check() { import -window "$wid" "$file" 2>/dev/null && "$@"; }
  wait_for "$limit" shot_and_check "$@"
}
app_idle() {
  local _ before after
  for _ in $(seq 300); do
    before=$(message_thread_ticks)
    sleep 0.2
    after=$(message_thread_ticks)
    [ $((${after:-0} - ${before:-0})) -le 4 ] && return 0
  done
  return 1
}
point_at() {
  xdotool mousemove --window "$wid" "$1" "$2"
  app_idle
}
act_and_shot() {
  local file=$1 before="$1.before.png"
  shift
  import -window "$wid" "$before" 2>/dev/null || return 1
  "$@"
  picture_changed() { ! same_picture "$before" "$file"; }
  shot_until 60 "$wid" "$file" picture_changed || fail "nothing changed on the screen after: $*"
  rm -f "$before"
  settled_shot "$wid" "$file" || fail "the picture did not settle after: $*"
}
wait_app_window() {
  wid=""
  # The window is shown once the editor with all its pages is built, which takes a while on a
  # loaded machine; until then only an unsized stand-in exists.
  for _ in $(seq 600); do
    wid=$(xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | head -1)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "no window"
  shown_at=$(date +%s.%N)
  # Its first paints follow: clicks and screenshots wait until the picture stops changing.
  settled_shot "$wid" "$scratch/window-settled.png" || fail "the window's picture did not settle"
}
welcome_already_seen() {
  mkdir -p "$XDG_CONFIG_HOME/Zarn"
  cat >"$XDG_CONFIG_HOME/Zarn/Velmora.prefs" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="welcomeShown" val="1"/>
</PROPERTIES>
XML
}
without_jack() {
  export JACK_DEFAULT_SERVER=$1-none-$$ JACK_NO_START_SERVER=1
}
