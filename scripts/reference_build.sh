# Sourced by the comparison scripts: builds the render tools of a reference commit and of this tree.
#   reference_build REFERENCE   sets $reference (the full hash), $refdir and $build
# REFERENCE is exported with git archive and built in $build-reference/<commit>; later runs reuse it.
reference_build() {
  root=$(pwd)
  export CCACHE_SLOPPINESS=time_macros,pch_defines CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$root")}
  build=${VELMORA_BUILD_DIR:-$root/build}
  local jobs=${VELMORA_JOBS:-4}
  local tools=(velmora-render velmora-render-engine)
  # Never go on without a commit: the folder below would then be build-reference itself.
  reference=$(git rev-parse --verify --quiet "$1^{commit}") || { echo "no commit named '$1'" >&2; return 1; }
  refdir=$build-reference/$reference
  if [ ! -x "$refdir/build/velmora-render" ]; then
    rm -rf "$refdir"
    mkdir -p "$refdir/src"
    git archive "$reference" | tar -x -C "$refdir/src"
    cmake -S "$refdir/src" -B "$refdir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_PLUGIN=ON \
          -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF > "$refdir/configure.log"
  fi
  cmake --build "$refdir/build" -j "$jobs" --target "${tools[@]}" > "$refdir/build.log"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_PLUGIN=ON > /dev/null
  fi
  cmake --build "$build" -j "$jobs" --target "${tools[@]}" > /dev/null
}
