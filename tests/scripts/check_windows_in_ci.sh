#!/usr/bin/env bash
# scripts/check-windows with CI set fails where it can't run the Windows forms' tests, and says
# why before it compiles anything: wine64 hidden, no network namespace to be had (unshare
# hidden), or HALVANE_SKIP_WINE=1. What a case hides, it hides by a bind mount in a mount
# namespace of its own, which goes with it. Needs root; exits with 77 (skipped) otherwise.
set -uo pipefail
root=$1
if [[ $(id -u) != 0 ]] || ! unshare -m true 2>/dev/null; then
  echo "a mount namespace of the test's own needs root"
  exit 77
fi

failed=0
# expect_failure <what to hide, or nothing> <HALVANE_SKIP_WINE> <the reason the script must give>
expect_failure() {
  local hidden=$1 skip=$2 reason=$3 output status
  output=$(env -u HALVANE_SKIP_WINE CI=true ${skip:+HALVANE_SKIP_WINE=$skip} unshare -m bash -c '
    if [[ -n $1 && -e $1 ]]; then mount --bind /dev/null "$1" || exit 125; fi
    exec "$2/scripts/check-windows"' _ "$hidden" "$root" 2>&1)
  status=$?
  if ((status == 0 || status == 125)); then
    echo "FAIL (${hidden:-HALVANE_SKIP_WINE=$skip}): exit status $status"
    failed=1
  elif [[ $output != *"check-windows: $reason: with CI set the Windows forms' tests must run"* ]]; then
    echo "FAIL (${hidden:-HALVANE_SKIP_WINE=$skip}): no reason given; the output was:"
    echo "$output"
    failed=1
  elif [[ $output == *"compile for Windows"* ]]; then
    echo "FAIL (${hidden:-HALVANE_SKIP_WINE=$skip}): it compiled first"
    failed=1
  else
    echo "ok (${hidden:-HALVANE_SKIP_WINE=$skip}): $output"
  fi
}

expect_failure /usr/lib/wine/wine64 "" "wine64 is missing (scripts/setup installs it)"
expect_failure "$(command -v unshare)" "" "no private network namespace can be made here (needs root)"
expect_failure "" 1 "HALVANE_SKIP_WINE=1"
exit "$failed"
