#!/usr/bin/env bash
# The built-in self-tests as CI runs them: the standalone program started with "--enable-tests"
# and "--test-only" under CI=true, on a private Xvfb display and with a scratch configuration
# folder (the test log and settings never touch the user's).
#
#   app_selftest.sh VELMORA_EXECUTABLE pass   exit code 0, the log ends with the passed verdict
#   app_selftest.sh VELMORA_EXECUTABLE fail   one check forced to fail: exit code 3, failures line
set -uo pipefail
app=$1
mode=${2:-pass}
source "$(dirname "$0")/../standalone/session_common.sh"
session_begin velmora-selftest
log="$scratch/config/Velmora/test-results.log"
fail() {
  echo "FAIL: $*"
  echo "--- program output (last lines)"; tail -20 "$scratch/app.out" 2>/dev/null
  echo "--- test log (failures and last lines)"; grep -a '!!!' "$log" 2>/dev/null | head -40; tail -8 "$log" 2>/dev/null
  exit 1
}

command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 0; }
export HOME=$scratch XDG_CONFIG_HOME=$scratch/config
mkdir -p "$XDG_CONFIG_HOME"
source "$(dirname "$0")/../../scripts/private_xvfb.sh"
start_private_xvfb "$scratch/xvfb.log" 1600x1200x24 || fail "no Xvfb display"
pids+=($XVFB_PID)

unset VELMORA_SELFTEST_FORCE_FAILURE
[ "$mode" = fail ] && export VELMORA_SELFTEST_FORCE_FAILURE=1
started=$(date +%s)
CI=true timeout 300 "$app" --enable-tests --test-only >"$scratch/app.out" 2>&1
rc=$?
echo "self-test run: exit code $rc after $(( $(date +%s) - started )) s"
[ -f "$log" ] || fail "no test log at $log"

# The verdict is the last line but the closing separator; lines carry a time stamp and CR LF.
verdict=$(tr -d '\r' <"$log" | grep -v '^[[:space:]]*$' | tail -2 | head -1 | sed 's/^[0-9]*:[0-9][0-9]:[0-9][0-9] : //')
closing=$(tr -d '\r' <"$log" | grep -v '^[[:space:]]*$' | tail -1 | sed 's/^[0-9]*:[0-9][0-9]:[0-9][0-9] : //')
echo "verdict: $verdict"
[ "$closing" = "=================================================================" ] || fail "the log does not end with the separator: '$closing'"
grep -aq "RUNNING COMPLETE TEST SUITE" "$log" || fail "no banner for the complete suite"

# No JACK server runs here: the app says so once, in its own words, and libjack's own error
# lines stay out of the output.
grep -aqE 'Cannot connect to server|JackShmReadWritePtr|jack server is not running' "$scratch/app.out" \
  && fail "libjack's error lines reached the output"
notices=$(grep -ac 'JACK is not running' "$scratch/app.out")
[ "$notices" -le 1 ] || fail "the missing JACK server was reported $notices times"

if [ "$mode" = fail ]; then
  [ "$rc" -eq 3 ] || fail "exit code $rc, expected 3"
  [[ "$verdict" =~ ^'!!! TestSuite Failures !!! : '[1-9][0-9]*' failed out of '[0-9]+$ ]] || fail "verdict '$verdict'"
  grep -aq "Failure requested through VELMORA_SELFTEST_FORCE_FAILURE" "$log" || fail "the forced failure's message is not in the log"
else
  [ "$rc" -eq 0 ] || fail "exit code $rc, expected 0"
  [[ "$verdict" =~ ^'Full TestSuite Passed with '[0-9]+' tests'$ ]] || fail "verdict '$verdict'"
fi
echo "PASS"
