#!/usr/bin/env bash
# Builds the tier probes of a build tree: the first must build (it stays
# inside the rules), every other must fail, and for the reason it was made
# for: a header not found (an include across a boundary) or an undefined
# reference (a call across one).
#   tier_check.sh BUILD_DIR ALLOWED_PROBE PROBE...
set -u
build=$1
allowed=$2
shift 2
passed=0 failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if cmake --build "$build" --target "$allowed" >"$log" 2>&1; then
  passed=$((passed + 1))
else
  echo "FAIL: $allowed stays inside the rules but did not build:"
  tail -20 "$log"
  failed=$((failed + 1))
fi
for probe in "$@"; do
  case $probe in
    *_includes_*) reason='No such file or directory' ;;
    *) reason='undefined reference' ;;
  esac
  if cmake --build "$build" --target "$probe" >"$log" 2>&1; then
    echo "FAIL: $probe built: the boundary it crosses is open"
    failed=$((failed + 1))
  elif grep -qF "$reason" "$log"; then
    passed=$((passed + 1))
  else
    echo "FAIL: $probe failed, but not with \"$reason\":"
    tail -20 "$log"
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
