#!/usr/bin/env bash
# Runs velmora-validate for ctest, on a private Xvfb display when no display is set (the editor
# checks need one).
#
#   run_validator.sh [--expect-failure CHECK] VALIDATOR ARGS...
#
# With --expect-failure the run passes only when the validator fails and names CHECK: the test of
# the harness itself, run on a deliberately broken build.
set -uo pipefail

expect=""
if [ "${1:-}" = "--expect-failure" ]; then
  expect=$2
  shift 2
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-validate.XXXXXX")
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  if ! command -v Xvfb >/dev/null; then
    echo "no DISPLAY and no Xvfb: install xvfb (scripts/setup.sh does)"
    exit 2
  fi
  source "$(dirname "$0")/../../scripts/private_xvfb.sh"
  if ! start_private_xvfb "$scratch/xvfb.log" 1280x1024x24; then
    echo "Xvfb did not start:"
    cat "$scratch/xvfb.log"
    exit 2
  fi
  xvfb=$XVFB_PID
fi

run=("$@")
if [ -z "$expect" ]; then
  "${run[@]}"
  exit $?
fi

log="$scratch/output.txt"
"${run[@]}" >"$log" 2>&1
status=$?
cat "$log"
if [ "$status" -ne 1 ]; then
  echo "EXPECTED the validator to fail (exit 1) and name check $expect; it exited with $status"
  exit 1
fi
if ! grep -q "FAIL \[$expect\]" "$log"; then
  echo "EXPECTED a failure of check $expect; none was reported"
  exit 1
fi
echo "caught: the broken build fails check $expect"
