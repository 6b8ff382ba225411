#!/usr/bin/env bash
# Runs a program on an Xvfb of its own, for the tests that show windows: ctest runs their test
# programs through this, so they run the same with or without a display (CI has none) and never
# meet another test's windows or the focus on a desktop someone is using.
#
#   on_private_display.sh GEOMETRY PROGRAM ARGS...
#
# Listing a test program's tests needs no display: that runs the program directly.
set -uo pipefail
geometry=$1
shift

for arg in "$@"; do
  [ "$arg" = "--gtest_list_tests" ] && exec "$@"
done

command -v Xvfb >/dev/null || { echo "Xvfb is missing (xvfb; scripts/setup.sh installs it)" >&2; exit 2; }
source "$(dirname "$0")/private_xvfb.sh"
log=$(mktemp "${TMPDIR:-/tmp}/velmora-xvfb.XXXXXX")
child=""
cleanup() {
  [ -n "$child" ] && kill "$child" 2>/dev/null
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  rm -f "$log"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

if ! start_private_xvfb "$log" "$geometry"; then
  echo "Xvfb did not start:" >&2
  cat "$log" >&2
  exit 2
fi

"$@" &
child=$!
wait "$child"
status=$?
child=""
exit $status
