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

# Settings for the next runs: a configuration folder of one's own ($config_home, else a fresh
# one each run), a display ($display, else none), a file-size limit in KiB as a full disk shows
# itself ($file_limit: writes past it fail with "File too large").
config_home=""
display=""
file_limit=""

# run CODE STREAM TEXT PROGRAM ARGS...: PROGRAM ARGS exits with CODE and its STREAM (out or err)
# holds TEXT. RUN_LOCALE=NAME runs it under that locale (LC_ALL), as a host runs under the user's.
run() {
  local code=$1 stream=$2 text=$3 program=$4
  shift 4
  local config=$config_home
  [ -n "$config" ] || config=$(mktemp -d "$scratch/config.XXXXXX")
  env -u DISPLAY -u WAYLAND_DISPLAY ${display:+DISPLAY=$display} XDG_CONFIG_HOME="$config" HOME="$config" \
    ${RUN_LOCALE:+LC_ALL=$RUN_LOCALE} \
    bash -c 'trap "" XFSZ; [ -z "$0" ] || ulimit -f "$0"; exec timeout 60 "$@"' "$file_limit" \
    "$build/$program" "$@" >"$scratch/out" 2>"$scratch/err" </dev/null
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
  if [ -e "$2" ] || [ -L "$2" ]; then check "$1" "$2 was written"; else check "$1" ""; fi
  rm -rf "$2"
}

# no_partial NAME: no temporary file of an unfinished write is left in the scratch folder.
no_partial() {
  local left
  left=$(find "$scratch" -maxdepth 3 \( -name '*.part*' -o -name '*_temp*' \) | head -3)
  check "$1" "${left:+left behind: $left}"
}

# holds NAME FILE TEXT: FILE holds exactly TEXT.
holds() {
  if [ "$(cat "$2" 2>/dev/null)" = "$3" ]; then check "$1" ""; else check "$1" "$2 does not hold \"$3\""; fi
}

# stdout_fails PROGRAM ARGS...: with standard output full and with it closed, PROGRAM says it could
# not write it and exits 1 (a run that failed anyway keeps its own code).
stdout_fails() {
  local program=$1
  shift
  local config
  config=$(mktemp -d "$scratch/config.XXXXXX")
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$config" HOME="$config" \
    timeout 60 "$build/$program" "$@" >/dev/full 2>"$scratch/err" </dev/null
  local got=$? problem=""
  : >"$scratch/out"
  [ "$got" = 1 ] || problem="exit code $got, expected 1"
  grep -qF "$program: cannot write standard output: No space left on device" "$scratch/err" ||
    problem="${problem:-stderr lacks the message}"
  check "$program $* >/dev/full" "$problem"
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$config" HOME="$config" \
    timeout 60 "$build/$program" "$@" >&- 2>"$scratch/err" </dev/null
  got=$?
  problem=""
  [ "$got" = 1 ] || problem="exit code $got, expected 1"
  grep -qF "$program: cannot write standard output: Bad file descriptor" "$scratch/err" ||
    problem="${problem:-stderr lacks the message}"
  check "$program $* >&-" "$problem"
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
  run 2 err "$p: --rate takes a sample rate in Hz, a whole number from 8000 to 192000, not \"44.1k\"" "$p" --rate 44.1k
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
# As a host reads them: any letter case, blanks around, a keyword of the switch's own, the start
# of one text. A typo, a position as a number, a start of several: refused with the texts.
run 0 out "synth1MixerMute = Muted" "${render[@]}" --param synth1MixerMute=muted
run 0 out "synth1OscWave = Square" "${render[@]}" --param "synth1OscWave= square "
run 0 out "synth1OscWave = Square" "${render[@]}" --param synth1OscWave=sqr
run 0 out "synth1Lfo1Wave = Rev Sawtooth" "${render[@]}" --param "synth1Lfo1Wave=rev saw"
run 0 out "synth1SubOctave = -1 Linked" "${render[@]}" --param "synth1SubOctave=-1 l"
run 0 out "synth1OscHardSync = On" "${render[@]}" --param synth1OscHardSync=ON
for typo in Sqaure 5 "Sine wave" s; do
  run 2 err "synth1OscWave takes one of \"Sine\", \"Triangle\", \"Sharktooth\", \"Sawtooth\", \"Square\" (or its position, raw:1 to raw:5), not \"$typo\"" \
    "${render[@]}" --param "synth1OscWave=$typo"
done
run 2 err "synth1MixerMute takes one of \"Unmuted\", \"Muted\"" "${render[@]}" --param synth1MixerMute=on
run 2 err "synth1MixerMute takes one of \"Unmuted\", \"Muted\"" "${render[@]}" --param synth1MixerMute=1
run 2 err "synth1LegatoMode takes one of \"Retrig\", \"Legato\", \"Add\"" "${render[@]}" --param synth1LegatoMode=Mono
run 2 err "synth1Osc2Octave takes one of \"+2\", \"+1\", \"0\"" "${render[@]}" --param synth1Osc2Octave=2
run 2 err "compEnabled takes one of \"Off\", \"On\"" "${render[@]}" --param compEnabled=yes
# Continuous parameters: a text as they show it or as a musician types it (units with their
# prefixes, a decimal comma), or raw:NUMBER. What could mean two things is refused by name.
run 0 out "synth1LowPassCutoff = 800.00 Hz" "${render[@]}" --param "synth1LowPassCutoff=800 Hz"
run 0 out "synth1LowPassCutoff = 1500.00 Hz" "${render[@]}" --param "synth1LowPassCutoff=1.5 kHz"
run 0 out "synth1LowPassCutoff = 5000.00 Hz" "${render[@]}" --param "synth1LowPassCutoff=5 kHz"
run 0 out "synth1LowPassCutoff = 2000.00 Hz" "${render[@]}" --param synth1LowPassCutoff=2k
run 0 out "synth1LowPassCutoff = 1500.00 Hz" "${render[@]}" --param "synth1LowPassCutoff=1,5 kHz"
run 0 out "synth1AmpAttack = 1.50ms" "${render[@]}" --param synth1AmpAttack=1,50ms
run 0 out "synth1AmpRelease = 0.25s" "${render[@]}" --param synth1AmpRelease=0,25s
run 0 out "synth1LowPassRes = 0.45" "${render[@]}" --param synth1LowPassRes=0,45
run 0 out "synth1LowPassRes = 5.55" "${render[@]}" --param synth1LowPassRes=5.55
run 0 out "synth1LowPassCutoff = 135.89 Hz" "${render[@]}" --param synth1LowPassCutoff=raw:0.3
run 2 err "synth1LowPassCutoff cannot read \"bright\"" "${render[@]}" --param synth1LowPassCutoff=bright
run 2 err "synth1LowPassCutoff cannot read \"1,500 Hz\": its comma may group thousands" \
  "${render[@]}" --param "synth1LowPassCutoff=1,500 Hz"
run 2 err "synth1AmpAttack cannot read \"5m\": its unit or prefix does not fit" "${render[@]}" --param synth1AmpAttack=5m
# same_reading ID TYPED PLAIN: --param ID=TYPED sets what --param ID=PLAIN sets (the same line).
same_reading() {
  local id=$1 typed=$2 plain=$3
  run 0 out "$id = " "${render[@]}" --param "$id=$plain"
  local want
  want=$(grep -F "$id = " "$scratch/out")
  run 0 out "${want:-(no line for $plain)}" "${render[@]}" --param "$id=$typed"
}
# Other scripts' decimal marks, digits and spaces read as the user means them.
nbsp=$'\xc2\xa0' nnbsp=$'\xe2\x80\xaf' thin=$'\xe2\x80\x89'
same_reading synth1LowPassCutoff "800"$'\xd9\xab'"5 Hz" "800.5 Hz"
same_reading synth1LowPassCutoff "20${nbsp}kHz" "20 kHz"
same_reading synth1LowPassCutoff "20${thin}kHz" "20 kHz"
same_reading synth1AmpRelease "2${nbsp}s" "2 s"
same_reading synth1AmpRelease "2${nnbsp}s" "2 s"
same_reading synth1Osc2Detune "5"$'\xef\xbc\x8e'"5" "5.5"
same_reading synth1AmpAttack "2"$'\xd9\xab'"5ms" "2.5ms"
same_reading synth1LowPassCutoff $'\xd9\xa4\xd9\xa4\xd9\xa0'" Hz" "440 Hz"
same_reading synth1LowPassCutoff $'\xdb\xb4\xdb\xb4\xdb\xb0'" Hz" "440 Hz"
same_reading synth1LowPassCutoff $'\xef\xbc\x94\xef\xbc\x94\xef\xbc\x90'" Hz" "440 Hz"
same_reading compRatio "4:1" "4"
run 0 out "synth1OscCrossover = 70% VCO : 30% SUB" "${render[@]}" --param "synth1OscCrossover=70% VCO : 30% SUB"
# Digits grouped by spaces, and anything after the number but its unit, are refused by name.
for grouped in "16 000 Hz" "16${nnbsp}000 Hz" "16${nbsp}000 Hz" "16${thin}000 Hz" "1 2 0"; do
  run 2 err "synth1LowPassCutoff cannot read \"$grouped\": a space inside the number may group thousands" \
    "${render[@]}" --param "synth1LowPassCutoff=$grouped"
done
for trailing in "800 Hz x" "800 Hz 5" "800Hz;" "5abc"; do
  run 2 err "synth1LowPassCutoff cannot read \"$trailing\": something other than its unit follows the number" \
    "${render[@]}" --param "synth1LowPassCutoff=$trailing"
done
run 2 err "synth1LowPassRes cannot read \"5 semitones\": something other than its unit follows the number" \
  "${render[@]}" --param "synth1LowPassRes=5 semitones"
run 2 err "synth1LowPassCutoff cannot read \"800 Sec\": its unit or prefix does not fit" \
  "${render[@]}" --param "synth1LowPassCutoff=800 Sec"
# U+066B is only ever a decimal mark (the thousands mark is U+066C); U+2212 is the minus sign
# word processors write; direction marks around a number are skipped; every script's digits read.
same_reading synth1LowPassCutoff "800"$'\xd9\xab'"500 Hz" "800.5 Hz"
same_reading compThreshold $'\xe2\x88\x92'"12 dB" "-12 dB"
same_reading compThreshold $'\xe2\x80\x8f'"-12 dB"$'\xe2\x80\x8f' "-12 dB"
same_reading synth1LowPassCutoff $'\xe2\x80\x8e\xd9\xa4\xd9\xa4\xd9\xa0\xe2\x80\x8e'" Hz" "440 Hz"
same_reading synth1LowPassCutoff $'\xd8\x9c'"440"$'\xd8\x9c'" Hz" "440 Hz"
same_reading synth1LowPassCutoff $'\xe0\xa5\xaa\xe0\xa5\xaa\xe0\xa5\xa6'" Hz" "440 Hz"
same_reading synth1LowPassCutoff $'\xe0\xb9\x94\xe0\xb9\x94\xe0\xb9\x90'" Hz" "440 Hz"
run 2 err "synth1LowPassCutoff cannot read \"1"$'\xd9\xac'"500 Hz\": something other than its unit follows the number" \
  "${render[@]}" --param "synth1LowPassCutoff=1"$'\xd9\xac'"500 Hz"
# Below a parameter's range: out of range, by name, as above it.
for below in 5ms 0 0.001 -1; do
  run 2 err "compAttack = $below lies outside \"0.010s\" to \"1.00s\"" "${render[@]}" --param "compAttack=$below"
done
run 2 err "synth1DelayHpf = 10 Hz lies outside" "${render[@]}" --param "synth1DelayHpf=10 Hz"
# One range check for every parameter, whatever curve reads the number: an attack's table ends
# at 10 s, a rate's curve at 0.05 and 49.94 Hz; nothing is quietly limited to the end.
for outside in "synth1AmpAttack=100 s" "synth1AmpAttack=inf s" "synth1AmpDecay=100 s" "synth1AmpRelease=100 s" \
  "synth1ModAttack=100 s" "synth1FilterDecay=-1 s" "synth1ModDelay=-1 s" "synth1Lfo1Rate=0" "synth1Lfo1Rate=-5 Hz" \
  "synth1Lfo1Rate=100 Hz" "synth1Lfo1Rate=1e30 Hz" "synth1Random1Rate=1000 Hz" "synth2ChorusRate=0.01"; do
  case $outside in
    *inf*) run 2 err "${outside%%=*} cannot read \"${outside#*=}\": it is no finite number" "${render[@]}" --param "$outside" ;;
    *) run 2 err "${outside%%=*} = ${outside#*=} lies outside" "${render[@]}" --param "$outside" ;;
  esac
done
run 0 out "synth1AmpAttack = 10.00s" "${render[@]}" --param "synth1AmpAttack=10 s"
run 0 out "synth1Lfo1Rate = 0.05 Hz" "${render[@]}" --param "synth1Lfo1Rate=0.05 Hz"
# Not a number, nor infinite: refused for every parameter with the editor's reason.
for nan in nan "NaN Hz" -nan inf -inf; do
  for id in synth1Lfo1Rate synth1Random1Rate synth2ChorusRate synth1LowPassCutoff compThreshold; do
    run 2 err "$id cannot read \"$nan\": it is no finite number" "${render[@]}" --param "$id=$nan"
  done
done
run 2 err "synth1LowPassCutoff = 0 Hz lies outside" "${render[@]}" --param "synth1LowPassCutoff=0 Hz"

# --batch FILE: each line renders as a run of its own would, byte for byte (the sound, seed and
# test sound of one line never reach the next); a bad line is refused by its number before
# anything is rendered, and a render that fails ends the batch.
short=(--seconds 0.3 --seed 1 --float)
velmora_render_alone() { "$build/velmora-render" "$@" >/dev/null 2>&1 || check "velmora-render $*" "failed"; }
(export XDG_CONFIG_HOME="$scratch/alone" HOME="$scratch/alone"
 velmora_render_alone "${short[@]}" --sound modulated --out alone-1.wav
 velmora_render_alone "${short[@]}" --out alone-2.wav
 velmora_render_alone --seconds 0.3 --seed 2 --program 40 --param "synth1LowPassCutoff=800 Hz" --out alone-3.wav
 velmora_render_alone "${short[@]}" --program 7 --out alone-4.wav)
cat > renders.txt <<'LINES'
# the same four renders
--seconds 0.3 --seed 1 --float --sound modulated --out batch-1.wav

--seconds 0.3 --seed 1 --float --out batch-2.wav
	--seconds 0.3 --seed 2 --program 40 --param "synth1LowPassCutoff=800 Hz" --out "batch 3.wav"
--seconds 0.3 --seed 1 --float --program 7 --out batch-4.wav
LINES
run 0 out "wrote batch 3.wav" velmora-render --batch renders.txt
for n in 1 2 3 4; do
  batch_file=(batch-$n.wav)
  [ "$n" = 3 ] && batch_file=("batch 3.wav")
  if cmp -s "alone-$n.wav" "${batch_file[0]}"; then check "--batch line $n writes what a run of its own writes" ""
  else check "--batch line $n writes what a run of its own writes" "alone-$n.wav and ${batch_file[0]} differ"; fi
done
rm -f alone-*.wav batch-*.wav "batch 3.wav"
printf '%s\n' "--seconds 0.05 --out first.wav" "" "--seconds 0.05 --rate 44.1k --out third.wav" > renders.txt
run 2 err "velmora-render: renders.txt, line 3 is refused; nothing was rendered" velmora-render --batch renders.txt
no_file "a refused batch renders none of its lines" first.wav
run 2 err "--rate takes a sample rate in Hz" velmora-render --batch renders.txt
printf '%s\n' "--seconds 0.05 --out first.wav" "--seconds 0.05 --bench" > renders.txt
run 2 err "renders.txt, line 2 is refused" velmora-render --batch renders.txt
printf '%s\n' "--seconds 0.05 --out \"first.wav" > renders.txt
run 2 err "renders.txt, line 1: a quote is not closed" velmora-render --batch renders.txt
printf '%s\n' "--seconds 0.05 --out first.wav" "--seconds 0.05 --out nowhere/x.wav" "--seconds 0.05 --out last.wav" \
  > renders.txt
run 1 err "renders.txt, line 2 failed; the lines before it were rendered, none after" velmora-render --batch renders.txt
no_file "a batch stops at the render that fails" last.wav
rm -f first.wav
run 2 err "--batch takes no other option" velmora-render --batch renders.txt --seconds 1
run 1 err "cannot open missing.txt" velmora-render --batch missing.txt
# A batch file saved with a byte order mark, as some editors save text.
{ printf '\xef\xbb\xbf'; printf '%s\n' "--seconds 0.05 --out marked.wav" "--seconds 0.05 --out marked-2.wav"; } \
  > renders.txt
run 0 out "wrote marked-2.wav" velmora-render --batch renders.txt
[ -s marked.wav ] && check "--batch skips a byte order mark before the first line" "" \
  || check "--batch skips a byte order mark before the first line" "marked.wav was not written"
rm -f marked.wav marked-2.wav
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
  RUN_LOCALE=$host_locale run 0 out "synth1LowPassCutoff = 1500.00 Hz" "${render[@]}" --param "synth1LowPassCutoff=1,5 kHz"
  RUN_LOCALE=$host_locale run 0 out "synth1LowPassRes = 5.55" "${render[@]}" --param synth1LowPassRes=5.55
  RUN_LOCALE=$host_locale same_reading synth1LowPassCutoff "800"$'\xd9\xab'"5"$'\xc2\xa0'"Hz" "800.5 Hz"
  RUN_LOCALE=$host_locale run 2 err "a space inside the number may group thousands" \
    "${render[@]}" --param "synth1LowPassCutoff=16"$'\xe2\x80\xaf'"000 Hz"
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


# MIDI files both renderers read alike (one reader): what the format does not allow is refused,
# naming what; a folder, a device without end and a missing file too, and nothing is written.
python3 - <<'PY'
import struct
def vlq(n):
    out = [n & 0x7F]
    while n > 0x7F:
        n >>= 7
        out.insert(0, (n & 0x7F) | 0x80)
    return bytes(out)
def header(fmt, tracks, division):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, tracks, division)
def track(body):
    return b"MTrk" + struct.pack(">I", len(body)) + body
note = b"\x00\x90\x3c\x64\x83\x60\x80\x3c\x00"
end = b"\x00\xff\x2f\x00"
files = {
    "header-only.mid": header(1, 1, 480),
    "five-tracks.mid": header(1, 5, 480) + track(note + end),
    "huge-chunk.mid": header(0, 1, 480) + b"MTrk" + struct.pack(">I", 0xFFFFFFF0) + note + end,
    "division-0.mid": header(0, 1, 0) + track(note + end),
    "text.mid": b"MThd is how a MIDI file starts; this one is text\n",
    "format-2.mid": header(2, 1, 480) + track(note + end),
}
# 100,000 tempo changes a tick apart, then a note: the tempo map must be applied in one pass.
tempos = b"".join(vlq(1) + b"\xff\x51\x03" + struct.pack(">I", 400000 + (i % 7) * 1000)[1:] for i in range(100000))
files["tempos.mid"] = header(0, 1, 96) + track(tempos + note + end)
# 100,000 notes struck at once, and let go a second later: the render takes them block by block.
chord = b"".join(b"\x00\x90" + bytes([24 + i % 80, 1 + i % 126]) for i in range(100000))
release = b"\x83\x60" + b"\x80\x18\x00" + b"".join(b"\x00\x80" + bytes([24 + i % 80, 0]) for i in range(1, 100000))
files["chord.mid"] = header(0, 1, 480) + track(chord + release + end)
for name, data in files.items():
    with open(name, "wb") as f:
        f.write(data)
PY
mkdir -p folder.mid
for p in velmora-render velmora-render-engine; do
  run 1 err "$p: header-only.mid: the header announces 1 track, but the file holds 0 tracks" "$p" --midi header-only.mid --out refused.wav
  run 1 err "$p: five-tracks.mid: the header announces 5 tracks, but the file holds 1 track" "$p" --midi five-tracks.mid --out refused.wav
  run 1 err "$p: huge-chunk.mid: track 1 claims 4294967280 bytes" "$p" --midi huge-chunk.mid --out refused.wav
  run 1 err "$p: division-0.mid: a time division of 0 ticks per quarter note" "$p" --midi division-0.mid --out refused.wav
  run 1 err "$p: text.mid: the header chunk claims 543781664 bytes" "$p" --midi text.mid --out refused.wav
  run 1 err "$p: format-2.mid: format 2 (independent patterns) cannot be rendered" "$p" --midi format-2.mid --out refused.wav
  run 1 err "$p: folder.mid is a folder" "$p" --midi folder.mid --out refused.wav
  run 1 err "$p: /dev/zero holds more than 16 MiB" "$p" --midi /dev/zero --out refused.wav
  no_file "$p writes nothing for a refused MIDI file" refused.wav
  run 2 err "$p: --midi needs a file name, not an empty text" "$p" --midi "" --out refused.wav
  run 0 out "wrote tempos.wav: 2.0 s" "$p" --midi tempos.mid --seconds 2 --out tempos.wav
  echo "      $(grep -o 'rendered .*' "$scratch/out")"
  run 0 out "wrote chord.wav: 2.0 s" "$p" --midi chord.mid --seconds 2 --out chord.wav
  echo "      $(grep -o 'rendered .*' "$scratch/out")"
  rm -f tempos.wav chord.wav
done

# The command line read whole: an empty name is no name, the last --sound counts and must be
# one, a rate is a whole number of Hz, a length must hold a sample.
for p in velmora-render velmora-render-engine; do
  run 2 err "$p: --out needs a file name, not an empty text" "$p" --out ""
  run 2 err "$p: --sound takes bright, effects or modulated, not \"loud\"" "$p" --sound bright --sound loud
  run 2 err "$p: --rate takes a sample rate in Hz, a whole number from 8000 to 192000, not \"44100.7\"" "$p" --rate 44100.7
  run 2 err "$p: --seconds 1e-9 at 48000 Hz is less than one sample" "$p" --seconds 1e-9 --out tiny.wav
  no_file "$p --seconds 1e-9 writes no WAV" tiny.wav
done
run 2 err "velmora-render: --preset needs a preset name, not an empty text" velmora-render --preset ""
run 2 err "velmora: --log-engine-messages= needs a file name, not an empty text" velmora --log-engine-messages=
run 2 err "velmora-validate: takes one plug-in bundle, given \"/missing\" and \"Velmora.vst3\"" \
  velmora-validate --checks 1 /missing Velmora.vst3

# Writes that fail are failures, naming the file: a full device, a full disk (a file-size limit
# shows one), a folder in the way. What was there stays, and no partial file is left.
for p in velmora-render velmora-render-engine; do
  run 1 err "$p: cannot write /dev/full: No space left on device" "$p" --seconds 0.05 --out /dev/full
  printf old > kept.wav
  file_limit=16
  run 1 err "$p: cannot write kept.wav: File too large" "$p" --seconds 1 --out kept.wav
  file_limit=""
  holds "$p keeps the old file when the disk is full" kept.wav old
  no_partial "$p leaves no partial file when the disk is full"
  mkdir -p takes.wav
  run 1 err "$p: cannot write takes.wav: it is a folder" "$p" --seconds 0.05 --out takes.wav
  rmdir takes.wav
  # A link is followed: the file it names is written, the link stays.
  mkdir -p takes
  ln -sfn takes/real.wav link.wav
  run 0 out "wrote link.wav" "$p" --seconds 0.05 --out link.wav
  if [ -L link.wav ] && [ "$(head -c 4 takes/real.wav)" = RIFF ]; then check "$p writes where a link points" ""
  else check "$p writes where a link points" "link replaced or target not written"; fi
  rm -rf link.wav takes
done
mkdir -p art
printf x > not-a-folder
run 1 err "velmora-art: cannot create the folder $scratch/not-a-folder" velmora-art not-a-folder
run 1 err "velmora-art: cannot create the folder /proc/x" velmora-art /proc/x
file_limit=1
run 1 err "File too large" velmora-art art
run 1 err "velmora-art: cannot write $scratch/icons/256x256/apps/velmora.png: File too large" velmora-art --app-icons icons 256
file_limit=""
no_file "velmora-art leaves no icon it could not write" icons/256x256/apps/velmora.png
no_partial "velmora-art leaves no partial file"
rm -rf art icons not-a-folder

# Standard output full or closed: every program says so and fails.
for p in "${programs[@]}"; do
  stdout_fails "$p" --help
done
stdout_fails velmora-render-engine --seconds 0.05 --out /dev/null

# Interrupted with Ctrl-C: the partial file goes, and nothing takes the WAV's name.
for p in velmora-render velmora-render-engine; do
  mkdir -p "$scratch/tmp"
  set -m
  env -u DISPLAY XDG_CONFIG_HOME="$scratch" TMPDIR="$scratch/tmp" "$build/$p" --seconds 3600 --out long.wav >/dev/null 2>&1 &
  pid=$!
  set +m
  for _ in $(seq 300); do
    compgen -G "long.wav.part*" >/dev/null && break
    sleep 0.1
  done
  started=$(compgen -G "long.wav.part*")
  kill -INT "$pid"
  wait "$pid"
  status=$?
  if [ -z "$started" ]; then check "$p interrupted" "no partial file appeared"
  elif [ "$status" != 130 ]; then check "$p interrupted" "exit status $status, expected 130 (SIGINT)"
  else check "$p interrupted" ""; fi
  no_partial "$p interrupted leaves no partial file"
  no_file "$p interrupted writes no WAV" long.wav
  left=$(ls -A "$scratch/tmp")
  check "$p interrupted leaves no scratch settings folder" "${left:+left behind: $left}"
done

# A user preset is found by name in the user's own folder, which is only read.
config_home="$scratch/home"
presets="$config_home/Zarn/User Presets/Velmora"
mkdir -p "$presets"
sed 's/name="Round Bottom"/name="My Own Bass"/' "$here/../../resources/factory/program_174.velmoraPreset" > "$presets/My Own Bass.velmoraPreset"
sed 's/name="Round Bottom"/name="Second Take"/' "$here/../../resources/factory/program_174.velmoraPreset" > "$presets/take 2.velmoraPreset"
before=$(ls -la --time-style=full-iso "$presets" | sort)
run 0 out "sound: \"My Own Bass\" (user preset" velmora-render --preset "My Own Bass" --seconds 0.05 --out /dev/null
run 0 out "sound: \"Second Take\" (user preset" velmora-render --preset "Second Take" --seconds 0.05 --out /dev/null
run 2 err "velmora-render: no factory, pack or user preset named \"Nobody\"" velmora-render --preset Nobody --out /dev/null
after=$(ls -la --time-style=full-iso "$presets" | sort)
[ "$before" = "$after" ] && check "velmora-render leaves the user's preset folder as it was" "" ||
  check "velmora-render leaves the user's preset folder as it was" "the folder changed"

# A file of a preset's name that cannot be read is named with its reason, as a run that failed (1),
# not as a preset that does not exist (2); what the library lists (an extension in capitals, a
# document without a name, under its file name) plays. Root reads any file whatever its
# permissions: its runs here give up that power, as a user has none of it.
read_as_user=()
[ "$(id -u)" = 0 ] && read_as_user=(setpriv --bounding-set -dac_override,-dac_read_search)
sed 's/name="Round Bottom"/name="Upper Case"/' "$here/../../resources/factory/program_174.velmoraPreset" > "$presets/UPPER.VELMORAPRESET"
sed 's/[[:space:]]name="Round Bottom"//' "$here/../../resources/factory/program_174.velmoraPreset" > "$presets/Nameless.velmoraPreset"
cp "$presets/My Own Bass.velmoraPreset" "$presets/Locked.velmoraPreset" && chmod 000 "$presets/Locked.velmoraPreset"
: > "$presets/Empty.velmoraPreset"
mkfifo "$presets/Pipe.velmoraPreset"
ln -s "$presets/Loop.velmoraPreset" "$presets/Loop.velmoraPreset"
ln -s /dev/zero "$presets/Zero.velmoraPreset"
while IFS='|' read -r name code stream text; do
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$config_home" HOME="$config_home" "${read_as_user[@]}" \
    timeout 60 "$build/velmora-render" --preset "$name" --seconds 0.05 --out /dev/null \
    >"$scratch/out" 2>"$scratch/err" </dev/null
  got=$?
  problem=""
  [ "$got" = "$code" ] || problem="exit code $got, expected $code"
  if [ -z "$problem" ] && ! grep -qF -- "$text" "$scratch/$stream"; then problem="std$stream lacks: $text"; fi
  check "velmora-render --preset $name" "$problem"
done <<'CASES'
Locked|1|err|velmora-render: cannot read the user preset "Locked" from
Locked|1|err|/Locked.velmoraPreset: permission denied
Pipe|1|err|/Pipe.velmoraPreset: a named pipe
Empty|1|err|/Empty.velmoraPreset: it is empty
Loop|1|err|/Loop.velmoraPreset: its symbolic links lead round in a loop
Zero|1|err|/Zero.velmoraPreset: a device
Upper Case|0|out|sound: "Upper Case" (user preset
Nameless|0|out|sound: "Nameless" (user preset
CASES
rm -f "$presets"/{Nameless,Locked,Empty,Pipe,Loop,Zero}.velmoraPreset "$presets/UPPER.VELMORAPRESET"
config_home=""

# The editor's pictures need a display: one of this script's own.
source "$here/../../scripts/private_xvfb.sh"
if start_private_xvfb "$scratch/xvfb.log" 1280x1024x24; then
  display=$DISPLAY
  run 1 err "editor-view: cannot create the folder /proc/x" editor-view --shots /proc/x
  printf x > shots-file
  run 1 err "editor-view: cannot create the folder $scratch/shots-file" editor-view --shots shots-file
  file_limit=1
  run 1 err "editor-view: cannot write $scratch/shots/editor-768x454.png: File too large" editor-view --shots shots
  file_limit=""
  no_file "editor-view lists no picture it could not write" shots/editor-768x454.png
  no_partial "editor-view leaves no partial file"
  display=""
  kill "$XVFB_PID" 2>/dev/null
  wait "$XVFB_PID" 2>/dev/null
else
  echo "skip  editor-view --shots rows: no Xvfb"
fi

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
run 1 err "velmora-packs: cannot write outdir: it is a folder" velmora-packs pack/catalogue.xml outdir
[ -d outdir ] && check "velmora-packs leaves a folder named as output a folder" "" \
  || check "velmora-packs leaves a folder named as output a folder" "outdir was replaced"
run 1 err "velmora-packs: cannot write /dev/full: No space left on device" velmora-packs pack/catalogue.xml /dev/full
run 1 err "cannot write" velmora-packs pack/catalogue.xml nowhere/out.xml

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
