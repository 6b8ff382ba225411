#!/usr/bin/env bash
# Velmora beside a peer synthesizer on the benchmark phrase: the phrase through Velmora's VST3
# bundle in the framework's VST3 host (velmora-render --vst3) and through the peer's LV2 plug-in in
# a small LV2 host (velmora-lv2-phrase), in turns on one pinned core, each timing only the plug-in's
# own processing of the same notes at 48 kHz in blocks of 256. Prints each one's median real-time
# factor and the median of the rounds' ratios (Velmora's factor over the peer's); then how eight
# copies playing at once on the same core fare (their throughput over one copy's alone in the same
# round: 1 when sharing the core costs nothing); then the heap a further
# instance takes at 48 and 96 kHz, each as a host loads it (heap figures do not drift).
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

# Eight copies started together on the core against eight times one copy alone, whole processes
# timed from start to end (load included, as it is in both): 1 when sharing the core costs
# nothing.
seconds_of() {
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
together() {
  for i in 1 2 3 4 5 6 7 8; do
    taskset -c "$core" "$@" > /dev/null 2>&1 &
  done
  wait
}
vshare=()
oshare=()
vcmd=("$build/velmora-render" --vst3 --seed 1 --float --out /dev/null)
ocmd=("$build/velmora-lv2-phrase" "$peer")
for _ in $(seq "$rounds"); do
  one=$(seconds_of taskset -c "$core" "${vcmd[@]}")
  eight=$(seconds_of together "${vcmd[@]}")
  vshare+=("$(echo "8 * $one / $eight" | bc -l)")
  one=$(seconds_of taskset -c "$core" "${ocmd[@]}")
  eight=$(seconds_of together "${ocmd[@]}")
  oshare+=("$(echo "8 * $one / $eight" | bc -l)")
done
python3 - "$peer" "${vshare[*]}" "${oshare[*]}" <<'PY'
import statistics, sys
peer, v, o = sys.argv[1], [float(x) for x in sys.argv[2].split()], [float(x) for x in sys.argv[3].split()]
print(f"eight at once on the core, their throughput over one alone ({len(v)} rounds, median, range):")
print(f"  Velmora through its VST3 {statistics.median(v):7.2f} ({min(v):.2f} to {max(v):.2f})")
print(f"  {peer:24} {statistics.median(o):7.2f} ({min(o):.2f} to {max(o):.2f})")
PY

echo "heap per further instance:"
for rate in 48000 96000; do
  mine=$(taskset -c "$core" "$build/velmora-memory" --rate "$rate" --instances 3 | sed -n 's/.*each further instance \([0-9.]*\) MiB heap.*/\1/p')
  theirs=$(taskset -c "$core" "$build/velmora-lv2-phrase" "$peer" --memory --rate "$rate" 2>/dev/null | sed -n 's/.*instance at [0-9]* Hz: \([0-9.]*\) MiB heap.*/\1/p')
  echo "  at $rate Hz: Velmora through its VST3 $mine MiB, $peer $theirs MiB"
done
