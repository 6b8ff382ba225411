# Sourced by the standalone session scripts.
#   session_begin PREFIX   a scratch folder ($scratch), removed on exit together with every
#                          process listed in $pids
#   start_jack_dummy WHAT  a JACK dummy server of this script's own at 48 kHz, 256 frames
#   jack_audio_setup       the standalone settings value that makes the app open JACK
#   wait_app_window        waits for the app's window to show and its picture to settle; sets
#                          $wid, and $shown_at to the time (date +%s.%N) the window showed
#   wait_for SECONDS CMD.. runs CMD until it succeeds, at most SECONDS; status 1 when it never did
#   settled_shot WID FILE  screenshots of WID until two in a row are alike; the last left in FILE
#   shot_until SECONDS WID FILE CMD..  screenshots of WID into FILE until CMD succeeds on it
#   act_and_shot FILE CMD..  runs CMD (a click, a key) on $wid, waits until the picture changes
#                          and settles, and leaves it in FILE
#   point_at X Y           moves the pointer over $wid to window pixel X Y and waits until the
#                          app has taken the motion in (its message thread idle, 20 s at most):
#                          a slow app sent a motion and a click at once lost the click
#   welcome_already_seen   processor prefs under $XDG_CONFIG_HOME in which the introduction was
#                          seen before (it would cover the page)
#   without_jack NAME      no JACK server under this script's own name, and none started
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
# JACK's registry holds eight servers on a machine, and keeps the entry of a server that was
# killed (a test stopped at its time limit) until a server of the same name starts. The servers of
# these scripts take their names from one small pool, so that the next one of a killed server's name
# takes its entry back; a name whose server still answers belongs to another script and is passed.
jack_answers() { [ "$(jack_wait -c 2>/dev/null)" = running ]; }
start_jack_dummy() {
  local k first=$(($$ % 8)) server answered _
  export JACK_NO_AUDIO_RESERVATION=1
  for k in 0 1 2 3 4 5 6 7; do
    export JACK_DEFAULT_SERVER=velmora-jack-$(((first + k) % 8))
    jack_answers && continue
    jackd --no-realtime -d dummy -r 48000 -p 256 >"$scratch/jack.log" 2>&1 &
    server=$!
    answered=""
    for _ in $(seq 150); do
      kill -0 "$server" 2>/dev/null || break
      jack_answers && { answered=1; break; }
      sleep 0.2
    done
    # Still running once it answers: a server that lost the name to another exits at once.
    if [ -n "$answered" ] && sleep 0.2 && kill -0 "$server" 2>/dev/null; then
      pids+=($server)
      echo "JACK dummy server $JACK_DEFAULT_SERVER for $1" >>"$scratch/jack.log"
      return 0
    fi
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    grep -q "already active" "$scratch/jack.log" || break
  done
  echo "the JACK dummy server did not start; its log ends:" >&2
  tail -5 "$scratch/jack.log" >&2
  return 1
}
jack_audio_setup() {
  cat <<'XML'
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system" audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>
  </VALUE>
XML
}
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
  for _ in $(seq 100); do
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
