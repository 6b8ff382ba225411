#!/usr/bin/env bash
# The programs as a user scripts them: --help, an unknown option, bad numbers, switch texts and
# file errors, each with the exit code and the message it must give. Every program runs without
# a display (the ones that need one must say so), with a scratch configuration, in a scratch
# folder, for short lengths only.
#
#   tool_invocations.sh BUILD_DIR
set -uo pipefail

build=$(cd "${1:?usage: tool_invocations.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-tools.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

passed=0
failed=0

# run CODE STREAM TEXT PROGRAM ARGS...: PROGRAM ARGS exits with CODE and its STREAM (out or err)
# holds TEXT. RUN_LOCALE=NAME runs it under that locale (LC_ALL), as a host runs under the user's.
run() {
  local code=$1 stream=$2 text=$3 program=$4
  shift 4
  local config
  config=$(mktemp -d "$scratch/config.XXXXXX")
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$config" HOME="$config" ${RUN_LOCALE:+LC_ALL=$RUN_LOCALE} \
    timeout 60 "$build/$program" "$@" >"$scratch/out" 2>"$scratch/err" </dev/null
  local got=$?
  local problem=""
  [ "$got" = "$code" ] || problem="exit code $got, expected $code"
  if [ -z "$problem" ] && ! grep -qF -- "$text" "$scratch/$stream"; then
    problem="std$stream lacks: $text"
  fi
  check "$program $*" "$problem"
}

# check NAME PROBLEM: one case's verdict, with the program's output when it failed.
check() {
  if [ -z "$2" ]; then
    passed=$((passed + 1))
    echo "ok    $1"
  else
    failed=$((failed + 1))
    echo "FAIL  $1: $2"
    sed 's/^/      out: /' "$scratch/out" | head -5
    sed 's/^/      err: /' "$scratch/err" | head -5
  fi
}

# no_file NAME PATH: the last run left nothing at PATH.
no_file() {
  if [ -e "$2" ]; then check "$1" "$2 was written"; else check "$1" ""; fi
  rm -rf "$2"
}

programs=(velmora velmora-render velmora-render-engine velmora-art editor-view velmora-packs velmora-validate)

# --help: usage on standard output, the program naming itself, exit 0. An unknown option: named
# on standard error, exit 2.
for p in "${programs[@]}"; do
  run 0 out "$p: " "$p" --help
  run 0 out "usage: $p" "$p" --help
  [ -s "$scratch/err" ] && check "$p --help writes nothing to standard error" "$(head -1 "$scratch/err")"
  run 2 err "$p: unknown option \"--frobnicate\"" "$p" --frobnicate
done
run 0 out "usage: velmora-art" velmora-art --help
no_file "velmora-art --help writes no folder" "./--help"
run 2 err "velmora-art: needs the folder to write into" velmora-art
run 2 err "velmora-packs: needs a catalogue" velmora-packs
run 2 err "unexpected argument \"three\"" velmora-packs one two three

# Programs with windows, without a display: they say so instead of running unseen.
run 1 err "velmora: no display" velmora
run 1 err "velmora: no display" velmora --enable-tests --test-only
run 1 err "editor-view: no display" editor-view --cost

# Numbers: junk, out of range and missing values are refused before anything is written.
for p in velmora-render velmora-render-engine; do
  run 2 err "$p: --seconds takes a length in seconds above 0 and up to 86400, not \"abc\"" "$p" --seconds abc --out abc.wav
  no_file "$p --seconds abc writes no WAV" abc.wav
  run 2 err "not \"-5\"" "$p" --seconds -5 --out minus.wav
  no_file "$p --seconds -5 writes no WAV" minus.wav
  run 2 err "not \"1e7\"" "$p" --seconds 1e7 --out long.wav
  run 2 err "not \"0\"" "$p" --seconds 0
  run 2 err "not \"nan\"" "$p" --seconds nan
  run 2 err "$p: --rate takes a sample rate in Hz from 8000 to 192000, not \"44.1k\"" "$p" --rate 44.1k
  run 2 err "$p: --block takes a block size in frames, a whole number from 1 to 8192, not \"64.5\"" "$p" --block 64.5
  run 2 err "$p: --block takes" "$p" --block 9000
  run 2 err "$p: --seed takes a seed, a whole number from 0 to 4294967295, not \"x1\"" "$p" --seed x1
  run 2 err "$p: --seconds needs a value" "$p" --seconds
  run 2 err "$p: --sound takes bright, effects or modulated" "$p" --sound loud
  run 0 out "wrote short.wav: 0.1 s at 44100 Hz" "$p" --seconds 0.1 --rate 44100 --block 64 --seed 7 --out short.wav
  python3 - short.wav 4410 <<'PY' || check "$p --seconds 0.1 writes 4410 frames" "wrong WAV"
import sys, wave
with wave.open(sys.argv[1]) as w:
    assert (w.getnchannels(), w.getframerate(), w.getnframes()) == (2, 44100, int(sys.argv[2])), w.getparams()
PY
  rm -f short.wav
  run 1 err "$p: cannot write nowhere/x.wav" "$p" --seconds 0.05 --out nowhere/x.wav
done
run 2 err "velmora-render: --program takes a factory program number, a whole number from 0 to 100000, not \"1.5\"" \
  velmora-render --program 1.5
run 2 err "velmora-validate: --seed takes a seed" velmora-validate --seed abc Velmora.vst3
run 2 err "velmora-validate: --checks takes check numbers" velmora-validate --checks 2,x Velmora.vst3
run 2 err "velmora-validate: --max-peak takes a peak level above 0" velmora-validate --max-peak -1 Velmora.vst3
run 2 err "velmora-validate: no plug-in bundle given" velmora-validate --strictness 1

# The engine-only renderer writes plain WAV files and refuses one past 4 GiB before rendering.
run 1 err "velmora-render-engine: a WAV file holds at most 4 GiB" velmora-render-engine --seconds 86400 --float --out huge.wav
no_file "velmora-render-engine refuses a WAV past 4 GiB" huge.wav
no_file "velmora-render-engine leaves no partial file" huge.wav.part

# --param ID=VALUE: VALUE is what the parameter shows, read as a host reads a typed text; the
# plain value in the parameter's own range is written raw:NUMBER, so the two never meet.
# Switches take the texts they show (their position only as raw:N); anything else is refused
# with the texts.
render=(velmora-render --seconds 0.05 --out /dev/null)
run 0 out "synth1Osc2Octave = +2" "${render[@]}" --param synth1Osc2Octave=+2
run 0 out "synth1Osc2Octave = +1" "${render[@]}" --param synth1Osc2Octave=+1
run 0 out "synth1Osc2Octave = 0" "${render[@]}" --param synth1Osc2Octave=0
run 0 out "synth1Osc2Octave = 0" "${render[@]}" --param synth1Osc2Octave=raw:2
run 0 out "synth1SubOctave = -1" "${render[@]}" --param synth1SubOctave=-1
run 0 out "synth1SubOctave = -1 Linked" "${render[@]}" --param "synth1SubOctave=-1 Linked"
run 0 out "synth1SubOctave = -1 Linked" "${render[@]}" --param synth1SubOctave=raw:1
run 0 out "synth1OscWave = Sawtooth" "${render[@]}" --param synth1OscWave=Sawtooth
run 0 out "synth1OscWave = Sharktooth" "${render[@]}" --param synth1OscWave=raw:3
run 0 out "synth1LegatoMode = Legato" "${render[@]}" --param synth1LegatoMode=legato
run 0 out "synth1MixerMute = Muted" "${render[@]}" --param synth1MixerMute=Muted
run 2 err "synth1Osc2Octave takes one of \"+2\", \"+1\", \"0\" (or its position, raw:0 to raw:2), not \"+3\"" \
  "${render[@]}" --param synth1Osc2Octave=+3
run 2 err "synth1SubOctave takes one of \"-1\", \"-1 Linked\", \"-2\"" "${render[@]}" --param synth1SubOctave=-3
run 2 err "synth1SubOctave takes one of \"-1\", \"-1 Linked\", \"-2\" (or its position, raw:0 to raw:2), not \"1\"" \
  "${render[@]}" --param synth1SubOctave=1
run 2 err "synth1OscWave takes one of \"Sine\", \"Triangle\", \"Sharktooth\", \"Sawtooth\", \"Square\"" \
  "${render[@]}" --param synth1OscWave=wobble
run 2 err "synth1OscHardSync takes one of \"Off\", \"On\"" "${render[@]}" --param synth1OscHardSync=maybe
run 2 err "synth1OscWave's position is a whole number from 1 .. 5, not \"raw:2.5\"" \
  "${render[@]}" --param synth1OscWave=raw:2.5
# Continuous parameters: a text as they show it or as a musician types it (units with their
# prefixes, a decimal comma), or raw:NUMBER. What could mean two things is refused by name.
run 0 out "synth1LowPassCutoff = 799.99 Hz" "${render[@]}" --param "synth1LowPassCutoff=800 Hz"
run 0 out "synth1LowPassCutoff = 1499.99 Hz" "${render[@]}" --param "synth1LowPassCutoff=1.5 kHz"
run 0 out "synth1LowPassCutoff = 4999.99 Hz" "${render[@]}" --param "synth1LowPassCutoff=5 kHz"
run 0 out "synth1LowPassCutoff = 1999.99 Hz" "${render[@]}" --param synth1LowPassCutoff=2k
run 0 out "synth1LowPassCutoff = 1499.99 Hz" "${render[@]}" --param "synth1LowPassCutoff=1,5 kHz"
run 0 out "synth1AmpAttack = 1.50ms" "${render[@]}" --param synth1AmpAttack=1,50ms
run 0 out "synth1AmpRelease = 0.25s" "${render[@]}" --param synth1AmpRelease=0,25s
run 0 out "synth1LowPassRes = 0.45" "${render[@]}" --param synth1LowPassRes=0,45
run 0 out "synth1LowPassRes = 5.55" "${render[@]}" --param synth1LowPassRes=5.55
run 0 out "synth1LowPassCutoff = 135.89 Hz" "${render[@]}" --param synth1LowPassCutoff=raw:0.3
run 2 err "synth1LowPassCutoff cannot read \"bright\"" "${render[@]}" --param synth1LowPassCutoff=bright
run 2 err "synth1LowPassCutoff cannot read \"1,500 Hz\": its comma may group thousands" \
  "${render[@]}" --param "synth1LowPassCutoff=1,500 Hz"
run 2 err "synth1AmpAttack cannot read \"5m\": its unit or prefix does not fit" "${render[@]}" --param synth1AmpAttack=5m
run 2 err "synth1LowPassCutoff = 0.3 lies outside \"16.00 Hz\" to \"20000.00 Hz\" (for the plain value in 0 .. 1 write raw:NUMBER)" \
  "${render[@]}" --param synth1LowPassCutoff=0.3
run 2 err "synth1LowPassRes = 12 lies outside" "${render[@]}" --param synth1LowPassRes=12
run 2 err "synth1LowPassRes's plain value is a number from 0 .. 0.9, not \"raw:5.55\"" \
  "${render[@]}" --param synth1LowPassRes=raw:5.55
run 2 err "velmora-render: no parameter \"synth9Nothing\"" "${render[@]}" --param synth9Nothing=1
# Under the user's locale, as in a host: a Turkish one upper-cases "i" to a dotted capital in the
# C library, a German one writes and reads numbers with a decimal comma.
# A locale the machine lacks is compiled into the scratch folder (as the unit tests do).
for host_locale in tr_TR.UTF-8 de_DE.UTF-8; do
  if ! locale -a 2>/dev/null | grep -qix "${host_locale/UTF-8/utf8}"; then
    mkdir -p "$scratch/locales"
    localedef -c -i "${host_locale%%.*}" -f UTF-8 "$scratch/locales/$host_locale" >/dev/null 2>&1
    if [ ! -e "$scratch/locales/$host_locale" ]; then
      failed=$((failed + 1))
      echo "FAIL  $host_locale is neither installed nor can be generated (scripts/setup.sh installs it)"
      continue
    fi
    export LOCPATH="$scratch/locales"
  fi
  RUN_LOCALE=$host_locale run 0 out "synth1SubFilterMode = Hipass" "${render[@]}" --param synth1SubFilterMode=HIPASS
  RUN_LOCALE=$host_locale run 0 out "synth1FilterOrder = HPF Noise" "${render[@]}" --param "synth1FilterOrder=HPF NOISE"
  RUN_LOCALE=$host_locale run 0 out "synth1OscWave = Sine" "${render[@]}" --param synth1OscWave=SINE
  RUN_LOCALE=$host_locale run 0 out "synth1Lfo1Wave = Triangle" "${render[@]}" --param synth1Lfo1Wave=TRIANGLE
  RUN_LOCALE=$host_locale run 0 out "synth1LowPassCutoff = 1499.99 Hz" "${render[@]}" --param "synth1LowPassCutoff=1,5 kHz"
  RUN_LOCALE=$host_locale run 0 out "synth1LowPassRes = 5.55" "${render[@]}" --param synth1LowPassRes=5.55
  unset LOCPATH
done

# MIDI files: read, and refused by name when they are none.
python3 - notes.mid "$here/../../tools" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from midi_file import write_midi
write_midi(sys.argv[1], [(0.0, [0x90, 36, 100]), (0.25, [0x80, 36, 0])])
PY
printf 'not a MIDI file at all' > bad.mid
for p in velmora-render velmora-render-engine; do
  run 0 out "wrote notes.wav: 2.2 s" "$p" --midi notes.mid --out notes.wav
  run 1 err "$p: bad.mid is not a standard MIDI file" "$p" --midi bad.mid --out bad.wav
  no_file "$p with a bad MIDI file writes no WAV" bad.wav
  run 1 err "$p: cannot open missing.mid" "$p" --midi missing.mid
done

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
