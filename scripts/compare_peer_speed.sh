#!/usr/bin/env bash
# Velmora beside a peer synthesizer on the benchmark phrase: the phrase through Velmora's VST3
# bundle in the framework's VST3 host (velmora-render --vst3) and through the peer's LV2 plug-in in
# a small LV2 host (velmora-lv2-phrase), in turns on one pinned core, each timing only the plug-in's
# own processing of the same notes at 48 kHz in blocks of 256. Prints each one's median real-time
# factor and the median of the rounds' ratios (Velmora's factor over the peer's); then the heap a
# further instance takes at 48 and 96 kHz, each as a host loads it (heap figures do not drift).
#
#   scripts/compare_peer_speed.sh [ROUNDS [CORE [PEER_URI]]]
#
# ROUNDS defaults to 9, CORE to the last processor, PEER_URI to synthv1's. The peer needs its LV2
# package and the host lilv's development files: apt-get install synthv1-lv2 liblilv-dev.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-9}
core=${2:-$(( $(nproc) - 1 ))}
peer=${3:-http://synthv1.sourceforge.net/lv2}
build=${VELMORA_BUILD_DIR:-build}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_PLUGIN=ON > /dev/null
fi
cmake --build "$build" -j "${VELMORA_JOBS:-3}" --target velmora-render velmora-memory > /dev/null
if ! cmake --build "$build" -j "${VELMORA_JOBS:-3}" --target velmora-lv2-phrase > /dev/null 2>&1; then
  echo "velmora-lv2-phrase is not built: it needs lilv (apt-get install liblilv-dev, then configure again)" >&2
  exit 2
fi

factor() { sed -n 's/.*rendered \([0-9.]*\)x real time.*/\1/p'; }
velmora=()
other=()
for _ in $(seq "$rounds"); do
  velmora+=("$(taskset -c "$core" "$build/velmora-render" --vst3 --seed 1 --float --out /dev/null | factor)")
  other+=("$(taskset -c "$core" "$build/velmora-lv2-phrase" "$peer" 2>/dev/null | factor)")
done
python3 - "$peer" "${velmora[*]}" "${other[*]}" <<'PY'
import statistics, sys
peer, v, o = sys.argv[1], [float(x) for x in sys.argv[2].split()], [float(x) for x in sys.argv[3].split()]
ratios = sorted(a / b for a, b in zip(v, o))
print(f"phrase, 48 kHz, blocks of 256, {len(v)} rounds in turns (median, range):")
print(f"  Velmora through its VST3 {statistics.median(v):7.1f}x real time ({min(v):.1f} to {max(v):.1f})")
print(f"  {peer:24} {statistics.median(o):7.1f}x real time ({min(o):.1f} to {max(o):.1f})")
print(f"  ratio                    {statistics.median(ratios):7.3f} ({ratios[0]:.3f} to {ratios[-1]:.3f})")
PY

echo "heap per further instance:"
for rate in 48000 96000; do
  mine=$(taskset -c "$core" "$build/velmora-memory" --rate "$rate" --instances 3 | sed -n 's/.*each further instance \([0-9.]*\) MiB heap.*/\1/p')
  theirs=$(taskset -c "$core" "$build/velmora-lv2-phrase" "$peer" --memory --rate "$rate" 2>/dev/null | sed -n 's/.*instance at [0-9]* Hz: \([0-9.]*\) MiB heap.*/\1/p')
  echo "  at $rate Hz: Velmora through its VST3 $mine MiB, $peer $theirs MiB"
done
