#!/usr/bin/env bash
# Renders a fixed set of sounds with a fixed seed as 32-bit float WAV files, with this tree's
# build and with a build of a reference commit, and compares their audio byte for byte. Work that
# must keep the sound (speed, memory, refactoring) runs it before committing.
#
#   scripts/compare_renders.sh [REFERENCE]
#
# REFERENCE is any commit (default: the one in scripts/render_reference), built, render tools
# only, in $build-reference/<commit> (scripts/reference_build.sh); later runs reuse it.
# The set: the phrase, its test sounds and silence through the engine and through the plug-in
# processor, notes that wake a resting graph, and the phrase's notes on the factory programs that hold a document. Exit status 1 when any render differs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/reference_build.sh
reference_build "${1:-$(cat scripts/render_reference)}"

# name|tool|arguments
cases=(
  "engine-phrase|velmora-render-engine|"
  "engine-silence|velmora-render-engine|--silence --seconds 10"
  "processor-phrase|velmora-render|"
  "processor-silence|velmora-render|--silence --seconds 10"
  "engine-bright|velmora-render-engine|--sound bright --seconds 12"
  "engine-effects|velmora-render-engine|--sound effects --seconds 12"
  "engine-modulated|velmora-render-engine|--sound modulated --seconds 12"
  "processor-bright|velmora-render|--sound bright --seconds 12"
  "processor-effects|velmora-render|--sound effects --seconds 12"
  "processor-modulated|velmora-render|--sound modulated --seconds 12"
  "program-init|velmora-render|--program 102 --seconds 12"
  "program-startup|velmora-render|--program 174 --seconds 12"
)

out=$(mktemp -d /tmp/velmora-compare-XXXXXX)
trap 'rm -rf "$out"' EXIT

# Notes 10 s apart, so that the graph rests between them and each wakes it: a plain note, one
# with pitch bend, one under the mod wheel.
python3 - "$out/wake.mid" "$root/tools" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from midi_file import write_midi
write_midi(sys.argv[1], [(0.0, [0x90, 36, 100]), (0.5, [0x80, 36, 0]),
                         (10.0, [0x90, 43, 100]), (10.1, [0xE0, 0, 100]), (10.5, [0x80, 43, 0]), (10.6, [0xE0, 0, 64]),
                         (20.0, [0xB0, 1, 100]), (20.1, [0x90, 48, 90]), (20.6, [0x80, 48, 0]), (21.0, [0xB0, 1, 0])])
PY
cases+=(
  "engine-wake|velmora-render-engine|--midi $out/wake.mid"
  "engine-wake-1000|velmora-render-engine|--midi $out/wake.mid --block 1000"
  "processor-wake|velmora-render|--midi $out/wake.mid"
  "processor-wake-32|velmora-render|--midi $out/wake.mid --block 32"
)
# Whether two WAV files hold the same audio: channels, rate, sample size and sample bytes (their
# headers may differ, as the framework's writer adds chunks of its own).
same_audio() {
  python3 - "$1" "$2" <<'PY'
import sys

def audio(path):
    data = open(path, "rb").read()
    fmt, pos = None, 12
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        body = data[pos + 8:] if size == 0xFFFFFFFF else data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            fmt = (body[2:4], body[4:8], body[14:16])
        if chunk == b"data":
            return fmt, body
        pos += 8 + size + (size & 1)
    return fmt, None

sys.exit(0 if audio(sys.argv[1]) == audio(sys.argv[2]) else 1)
PY
}

failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r name tool args <<< "$c"
  # shellcheck disable=SC2086
  "$refdir/build/$tool" --seed 1 --float --out "$out/$name-reference.wav" $args > /dev/null
  # shellcheck disable=SC2086
  "$build/$tool" --seed 1 --float --out "$out/$name.wav" $args > /dev/null
  if same_audio "$out/$name-reference.wav" "$out/$name.wav"; then
    printf '%-20s identical\n' "$name"
  else
    printf '%-20s DIFFERS: %s\n' "$name" "$(cmp "$out/$name-reference.wav" "$out/$name.wav" 2>&1 | head -1)"
    failed=1
  fi
done
if [ "$failed" = 0 ]; then
  echo "every render is identical to $reference"
fi
exit "$failed"
