# Sourced by the standalone session scripts.
#   session_begin PREFIX   a scratch folder ($scratch), removed on exit together with every
#                          process listed in $pids
#   start_jack_dummy NAME  a JACK dummy server of this script's own at 48 kHz, 256 frames
#   jack_audio_setup       the standalone settings value that makes the app open JACK
#   wait_app_window        waits for the app's window to show and sets $wid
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
start_jack_dummy() {
  export JACK_DEFAULT_SERVER=$1-$$ JACK_NO_AUDIO_RESERVATION=1
  jackd --no-realtime -d dummy -r 48000 -p 256 >"$scratch/jack.log" 2>&1 &
  pids+=($!)
  jack_wait -w -t 10 >/dev/null 2>&1
}
jack_audio_setup() {
  cat <<'XML'
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system" audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>
  </VALUE>
XML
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
  sleep 2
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
