#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the full
# suite in a release build with the plug-in (last), after the engine tests under
# AddressSanitizer with UndefinedBehaviorSanitizer, the engine and threaded tests under
# ThreadSanitizer (engine only: those builds never compile JUCE) and a short run of every fuzz
# target (clang, libFuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh

# pch_defines: ccache may cache the files compiled against a precompiled header.
export CCACHE_SLOPPINESS=time_macros,pch_defines
# On a miss, the compiler's own list of headers (-MD) names what the result depends on: ccache
# does not run the preprocessor as well.
export CCACHE_DEPEND=1
jobs=$(nproc)
build=${VELMORA_BUILD_DIR:-$root/build}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_PLUGIN=ON
cmake --build "$build" -j "$jobs"

if [ "${VELMORA_SKIP_SANITIZERS:-0}" != "1" ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # -O1: the instrumented tests run several times faster than unoptimised, with the same checks.
  # -g1: line tables are all a sanitizer's report needs, at two thirds of the compile time of -g.
  # Each test program runs as a few shards, not a process per case: an instrumented process's
  # start and leak scan cost more than most cases.
  cmake -S . -B "$build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
        -DVELMORA_SANITIZE=address -DVELMORA_BUILD_BENCH=OFF -DVELMORA_BUILD_PLUGIN=OFF -DVELMORA_TEST_SHARDS=4
  cmake --build "$build-asan" -j "$jobs"
  # The sweeps over every parameter, rate and routing run in the release suite below; in these
  # instrumented builds they would take minutes each and reach no code the other cases miss.
  sweeps='*InstrumentExtremes*:*ModMatrixInstrument*:*EffectHostRates*'
  GTEST_FILTER="-$sweeps" ctest --test-dir "$build-asan" --output-on-failure -j "$jobs" --timeout 900 \
        -L 'platform|engine|nodes|instrument|cvlink'

  # The engine's tests and the threaded ones elsewhere (the build compiles no others; their
  # programs choose the threaded cases themselves).
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  cmake -S . -B "$build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
        -DVELMORA_SANITIZE=thread \
        -DVELMORA_BUILD_BENCH=OFF -DVELMORA_BUILD_PLUGIN=OFF -DVELMORA_TEST_SHARDS=4
  cmake --build "$build-tsan" -j "$jobs" --target velmora_tsan_tests
  GTEST_FILTER="-$sweeps" ctest --test-dir "$build-tsan" --output-on-failure -j "$jobs" --timeout 900
fi

if [ "${VELMORA_SKIP_FUZZ:-0}" != "1" ]; then
  # Each reader of outside input under libFuzzer for a few seconds from its seeds, replaying the
  # inputs of earlier findings (fuzz/regressions); any finding fails the run.
  VELMORA_FUZZ_BUILD_DIR="$build-fuzz" VELMORA_FUZZ_JOBS="$jobs" VELMORA_FUZZ_SEED="${VELMORA_FUZZ_SEED:-1}" \
    fuzz/run.sh "${VELMORA_FUZZ_SECONDS:-12}"
fi

# The release suite runs last so that its summary closes the output.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
