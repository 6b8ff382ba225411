#!/usr/bin/env bash
# Times the benchmark phrase with this tree's build against a build of a reference commit, in
# turns on one core, and prints the median of the pairs' speed ratios: this build's real-time
# factor over the reference's (2 means twice as fast). Turns keep the ratio meaningful while the
# machine's speed drifts; one pair alone says little.
#
#   scripts/compare_speed.sh [REFERENCE [PAIRS [CORE]]]
#
# REFERENCE defaults to 8340973, the code the speed work started from; PAIRS to 12; CORE to the
# last processor.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/reference_build.sh
reference_build "${1:-8340973}"
pairs=${2:-12}
core=${3:-$(( $(nproc) - 1 ))}

factor() {  # the real-time factor the tool prints for the phrase
  taskset -c "$core" "$1" --seed 1 --float --out /dev/null | sed -n 's/.*rendered \([0-9.]*\)x real time.*/\1/p'
}
for tool in velmora-render-engine velmora-render; do
  ratios=()
  for _ in $(seq "$pairs"); do
    before=$(factor "$refdir/build/$tool")
    now=$(factor "$build/$tool")
    ratios+=("$now/$before")
  done
  python3 - "$tool" "${ratios[@]}" <<'PY'
import statistics, sys
r = sorted(float(a) / float(b) for a, b in (x.split('/') for x in sys.argv[2:]))
print(f"{sys.argv[1]:24} {statistics.median(r):.3f}x the reference's speed (pairs {len(r)}, {r[0]:.3f} to {r[-1]:.3f})")
PY
done
