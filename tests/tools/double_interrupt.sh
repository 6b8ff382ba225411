#!/usr/bin/env bash
# Ctrl-C pressed twice during a long render, and the same two signals sent to the renderer's
# process group as runners (timeout, make) send them: every try ends by SIGINT and leaves neither
# the partial WAV, nor a WAV under the name, nor a scratch settings folder.
#
#   double_interrupt.sh BUILD_DIR [TRIES]
set -uo pipefail

build=$(cd "${1:?usage: double_interrupt.sh BUILD_DIR [TRIES]}" && pwd)
tries=${2:-20}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-interrupt.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

failed=0
for p in velmora-render velmora-render-engine; do
  for target in process group; do
    bad=0
    for try in $(seq "$tries"); do
      mkdir -p tmp config
      # A process group of its own (a job under job control), so that the group's signal reaches
      # the renderer alone.
      set -m
      env -u DISPLAY XDG_CONFIG_HOME="$scratch/config" HOME="$scratch/config" TMPDIR="$scratch/tmp" \
        "$build/$p" --seconds 3600 --out long.wav >/dev/null 2>&1 </dev/null &
      pid=$!
      set +m
      for _ in $(seq 600); do
        compgen -G "long.wav.part*" >/dev/null && break
        sleep 0.05
      done
      problem=""
      compgen -G "long.wav.part*" >/dev/null || problem="no partial file appeared"
      if [ "$target" = group ]; then
        kill -INT -- "-$pid"; kill -INT -- "-$pid"
      else
        kill -INT "$pid"; kill -INT "$pid"
      fi
      wait "$pid"
      status=$?
      [ -n "$problem" ] || [ "$status" = 130 ] || problem="exit status $status, expected 130 (SIGINT)"
      left=$(ls -A . | grep -v -x -e tmp -e config)
      [ -n "$problem" ] || [ -z "$left" ] || problem="left behind: $left"
      tmp_left=$(ls -A tmp)
      [ -n "$problem" ] || [ -z "$tmp_left" ] || problem="left in TMPDIR: $tmp_left"
      if [ -n "$problem" ]; then
        bad=$((bad + 1))
        echo "FAIL  $p, two SIGINTs to the $target, try $try: $problem"
      fi
      find . -mindepth 1 -maxdepth 1 ! -name config -exec rm -rf {} +
    done
    if [ "$bad" = 0 ]; then
      echo "ok    $p, two SIGINTs to the $target: $tries tries, nothing left"
    fi
    failed=$((failed + bad))
  done
done
[ "$failed" = 0 ]
