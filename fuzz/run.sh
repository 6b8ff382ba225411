#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer),
# gathers their seeds from the repository and runs each from its corpus for a while:
#
#   fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]      (default: 15 seconds, every target)
#
# Exits 1 on the first finding (a crash, a leak, undefined behaviour, a time-out, a property that
# fails) after running the rest; the input that found it is in BUILD/findings/TARGET/. The
# inputs in fuzz/regressions/TARGET/ are replayed at every run. The corpus each run grows is kept
# in BUILD/corpus/TARGET/, so that later runs start where earlier ones stopped.
# BUILD is $VELMORA_FUZZ_BUILD_DIR, by default build-fuzz in the repository. The targets run
# side by side, $VELMORA_FUZZ_JOBS at a time (by default as many as there are cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-15}
shift || true
build=${VELMORA_FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${VELMORA_FUZZ_JOBS:-$(nproc)}
# A fixed seed (VELMORA_FUZZ_SEED) makes a run repeat the inputs of an earlier one: the test
# script's short runs use one, so that what they find is found again by the same command.
seed=()
[ -n "${VELMORA_FUZZ_SEED:-}" ] && seed=(-seed="$VELMORA_FUZZ_SEED")

export CCACHE_SLOPPINESS=time_macros,pch_defines
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build "$build" -j "$jobs"

targets=("$@")
[ ${#targets[@]} -gt 0 ] || read -r -a targets <<<"$(tr ';' ' ' <"$build/targets.txt")"

# The seeds: the repository's presets and pictures, and the small hand-made inputs in fuzz/seeds.
# Copied into the build folder at each run (the folders libFuzzer reads are never written).
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds"/{presets,pictures}
# The factory presets all have one shape: every tenth of them, and the self-test's.
cp resources/factory/program_*0.velmoraPreset resources/selftest/presets/*.velmoraPreset "$seeds/presets/"
cp resources/selftest/*.png "$seeds/pictures/"
for picture in resources/packs/sources/*/thumbnail.jpg; do
  cp "$picture" "$seeds/pictures/$(basename "$(dirname "$picture")").jpg"
done
seed_folders() {
  case $1 in
    xml_gate_fuzz | xml_start_tag_fuzz | preset_file_fuzz) echo "$seeds/presets fuzz/seeds/xml fuzz/seeds/settings_file" ;;
    settings_file_fuzz) echo "fuzz/seeds/settings_file fuzz/seeds/xml" ;;
    json_fuzz) echo "fuzz/seeds/json tools/sound_design" ;;
    notification_store_fuzz) echo "fuzz/seeds/notification_store fuzz/seeds/json" ;;
    image_fuzz) echo "$seeds/pictures" ;;
    *) echo "fuzz/seeds/${1%_fuzz}" ;;
  esac
}

# A smaller quarantine than the default: freed memory is reused sooner, which doubles the speed
# of the XML targets and still catches a use after free within thousands of allocations.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=1:quarantine_size_mb=64
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# One target's run; its status is left in $build/logs/TARGET.status.
run_target() {
  local target=$1 name=${1%_fuzz} corpus findings log
  corpus=$build/corpus/$name
  findings=$build/findings/$name
  log=$build/logs/$name.log
  mkdir -p "$corpus" "$findings"
  local dict=() replay=()
  case $target in xml_* | settings_file_fuzz | preset_file_fuzz) dict=(-dict=fuzz/xml.dict) ;; esac
  [ -d "fuzz/regressions/$name" ] && replay=("fuzz/regressions/$name")
  local status=0
  # shellcheck disable=SC2046
  "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 \
    -print_final_stats=1 -artifact_prefix="$findings/" "${seed[@]}" "${dict[@]}" \
    "$corpus" $(seed_folders "$target") "${replay[@]}" >"$log" 2>&1 || status=$?
  echo "$status" >"$build/logs/$name.status"
}

# The targets run side by side, as many at a time as there are jobs: each is one process on one
# core. Their lines are printed in the targets' order once all have ended.
mkdir -p "$build/logs"
running=0
for target in "${targets[@]}"; do
  rm -f "$build/logs/${target%_fuzz}.status"
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=()
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  log=$build/logs/$name.log
  if [ "$(cat "$build/logs/$name.status" 2>/dev/null)" = 0 ]; then
    runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    echo "fuzz: $name: no finding in ${seconds}s (${runs:-?} inputs)"
  else
    echo "fuzz: $name: FINDING (log $log, input in $build/findings/$name/)"
    grep -E 'ERROR:|Property failed|runtime error|SUMMARY|^Test unit written' -A3 "$log" | head -40 || tail -40 "$log"
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in: ${failed[*]}"
  exit 1
fi
