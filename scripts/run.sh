#!/usr/bin/env bash
# Installs what is missing, builds the plug-in and the render tool, then renders the built-in
# 30-second phrase through the plug-in processor to a WAV file and prints the real-time factor.
# Extra arguments go to velmora-render (for example --midi FILE, --rate 44100, --bench).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh

export CCACHE_SLOPPINESS=time_macros
build=${VELMORA_BUILD_DIR:-$root/build}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_PLUGIN=ON
cmake --build "$build" -j "$(nproc)" --target velmora-render Velmora_VST3

"$build/velmora-render" --out "$build/velmora.wav" "$@"
echo "VST3 plug-in: $build/Velmora_artefacts/Release/VST3/Velmora.vst3"
