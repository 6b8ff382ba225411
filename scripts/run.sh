#!/usr/bin/env bash
# Installs what is missing, builds the plug-in and the standalone application, and starts the
# application. Without a display it says so and renders the built-in 30-second phrase through
# the plug-in processor to a WAV file instead, printing the real-time factor; extra arguments
# then go to velmora-render (for example --midi FILE, --rate 44100, --bench).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh

# pch_defines: ccache may cache the files compiled against a precompiled header.
export CCACHE_SLOPPINESS=time_macros,pch_defines
build=${VELMORA_BUILD_DIR:-$root/build}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_PLUGIN=ON
cmake --build "$build" -j "$(nproc)" --target velmora velmora-render Velmora_VST3

echo "VST3 plug-in: $build/Velmora_artefacts/Release/VST3/Velmora.vst3"
if [ -z "${DISPLAY:-}" ]; then
  echo "No display (\$DISPLAY is empty): the application cannot open its window."
  for arg in "$@"; do
    if [ "$arg" = "--bench" ] || [ "$arg" = "--help" ] || [ "$arg" = "-h" ]; then
      # The benchmark and the help write no WAV file: say only what runs.
      echo "Running velmora-render $* instead."
      exec "$build/velmora-render" "$@"
    fi
  done
  echo "Rendering the demo phrase to $build/velmora.wav instead."
  "$build/velmora-render" --out "$build/velmora.wav" "$@"
  exit 0
fi
exec "$build/velmora"
