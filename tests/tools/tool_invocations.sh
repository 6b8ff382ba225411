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
# holds TEXT.
run() {
  local code=$1 stream=$2 text=$3 program=$4
  shift 4
  local config
  config=$(mktemp -d "$scratch/config.XXXXXX")
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$config" HOME="$config" \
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

# Switches take the texts they show, then their number; anything else is refused with the texts.
render=(velmora-render --seconds 0.05 --out /dev/null)
run 0 out "synth1Osc2Octave = +2" "${render[@]}" --param synth1Osc2Octave=+2
run 0 out "synth1Osc2Octave = +1" "${render[@]}" --param synth1Osc2Octave=+1
run 0 out "synth1Osc2Octave = 0" "${render[@]}" --param synth1Osc2Octave=0
run 0 out "synth1SubOctave = -1" "${render[@]}" --param synth1SubOctave=-1
run 0 out "synth1SubOctave = -1 Linked" "${render[@]}" --param "synth1SubOctave=-1 Linked"
run 0 out "synth1SubOctave = -1 Linked" "${render[@]}" --param synth1SubOctave=1
run 0 out "synth1OscWave = Sawtooth" "${render[@]}" --param synth1OscWave=Sawtooth
run 0 out "synth1OscWave = Sharktooth" "${render[@]}" --param synth1OscWave=3
run 0 out "synth1LegatoMode = Legato" "${render[@]}" --param synth1LegatoMode=legato
run 0 out "synth1MixerMute = Muted" "${render[@]}" --param synth1MixerMute=Muted
run 2 err "synth1Osc2Octave takes one of \"+2\", \"+1\", \"0\" (or its number, 0 to 2), not \"+3\"" \
  "${render[@]}" --param synth1Osc2Octave=+3
run 2 err "synth1SubOctave takes one of \"-1\", \"-1 Linked\", \"-2\"" "${render[@]}" --param synth1SubOctave=-3
run 2 err "synth1OscWave takes one of \"Sine\", \"Triangle\", \"Sharktooth\", \"Sawtooth\", \"Square\"" \
  "${render[@]}" --param synth1OscWave=wobble
run 2 err "synth1OscHardSync takes one of \"Off\", \"On\"" "${render[@]}" --param synth1OscHardSync=maybe
# Continuous parameters: their own value as a number, or a text as they show it.
run 0 out "synth1LowPassCutoff = 799.99 Hz" "${render[@]}" --param "synth1LowPassCutoff=800 Hz"
run 2 err "synth1LowPassCutoff cannot read \"bright\"" "${render[@]}" --param synth1LowPassCutoff=bright
run 2 err "velmora-render: no parameter \"synth9Nothing\"" "${render[@]}" --param synth9Nothing=1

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

# velmora-packs: its catalogue and every file it names are read only as bounded regular files and
# through the XML gate, a catalogue that is not whole is refused, and every write is checked.
# fast NAME LIMIT: the last run took at most LIMIT seconds.
fast() {
  local took=$(( $(date +%s) - started ))
  if [ "$took" -le "$2" ]; then check "$1" ""; else check "$1" "took $took s"; fi
}
mkdir -p pack
cp "$here/../../resources/packs/sources/pack_1/Bedrock.velmoraPreset" pack/
catalogue_head='<?xml version="1.0" encoding="UTF-8"?>
<StoreItem name="Tiny" sku="tiny" description="one sound" price="0" date="2024-01-01" author="me" version="1" flag="0"'
printf '%s>\n  <preset file="Bedrock.velmoraPreset"/>\n</StoreItem>\n' "$catalogue_head" > pack/catalogue.xml
run 0 out "packed.xml: \"Tiny\", 1 presets" velmora-packs pack/catalogue.xml packed.xml
grep -q '<StoreItem name="Tiny"' packed.xml || check "velmora-packs writes the pack" "packed.xml lacks the pack"
started=$(date +%s)
run 1 err "velmora-packs: /dev/zero is not a pack catalogue: it is a device" velmora-packs /dev/zero out.xml
fast "velmora-packs refuses /dev/zero at once" 5
no_file "velmora-packs /dev/zero writes nothing" out.xml
mkfifo pack/pipe.xml
started=$(date +%s)
run 1 err "it is a named pipe" velmora-packs pack/pipe.xml out.xml
fast "velmora-packs refuses a named pipe at once" 5
# Cut off between two attributes: the framework's parser takes that for a whole, empty pack.
printf '%s' "$catalogue_head" > pack/truncated.xml
run 1 err "pack/truncated.xml is not a pack catalogue: it ends inside the start tag of <StoreItem>" \
  velmora-packs pack/truncated.xml out.xml
no_file "velmora-packs writes nothing for a truncated catalogue" out.xml
printf '<?xml version="1.0"?>\n<!DOCTYPE x [<!ENTITY a "&&a;">]>\n<StoreItem name="&a;"/>\n' > pack/entity.xml
run 1 err "it holds a document type declaration" velmora-packs pack/entity.xml out.xml
printf '<?xml version="1.0"?>\n<!DOCTYPE x [<!ENTITY %% p SYSTEM "/dev/zero"> <!ENTITY e %%p; >]>\n<StoreItem name="&e;"/>\n' \
  > pack/zero-entity.xml
started=$(date +%s)
run 1 err "it holds a document type declaration" velmora-packs pack/zero-entity.xml out.xml
fast "velmora-packs never reads an entity's /dev/zero" 5
printf '%s>\n  <preset file="/dev/zero"/>\n</StoreItem>\n' "$catalogue_head" > pack/zero-preset.xml
run 1 err "cannot read the preset file /dev/zero: it is not a regular file (a device)" velmora-packs pack/zero-preset.xml out.xml
printf '%s thumbnail="/dev/zero">\n  <preset file="Bedrock.velmoraPreset"/>\n</StoreItem>\n' "$catalogue_head" > pack/zero-thumb.xml
run 1 err "cannot read the thumbnail /dev/zero" velmora-packs pack/zero-thumb.xml out.xml
printf '%s>\n  <preset file="missing.velmoraPreset"/>\n</StoreItem>\n' "$catalogue_head" > pack/missing.xml
run 1 err "cannot read the preset file" velmora-packs pack/missing.xml out.xml
mkdir outdir
run 1 err "outdir: it is a folder, not a file" velmora-packs pack/catalogue.xml outdir
[ -d outdir ] && check "velmora-packs leaves a folder named as output a folder" "" \
  || check "velmora-packs leaves a folder named as output a folder" "outdir was replaced"
run 1 err "cannot write /dev/full: No space left on device" velmora-packs pack/catalogue.xml /dev/full
run 1 err "cannot write" velmora-packs pack/catalogue.xml nowhere/out.xml

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
