#!/usr/bin/env bash
# Tests about files the user may not read skip themselves when run as root, for whom permission
# bits do not apply. Under root (as in CI) run them again as an unprivileged user, so that they
# really run somewhere.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${TAVIX_BUILD_DIR:-$top/build-test}
if [ "$(id -u)" -ne 0 ]; then
  echo "unprivileged: already unprivileged; the tests ran in ctest"
  exit 0
fi
work=$(mktemp -d /tmp/tavix-unprivileged.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 0777 "$work"
out="$work/out.txt"
# The checkout may sit where only root can go (root's home): the user runs a copy of the program.
install -m 0755 "$build/bin/tavix_project_test" "$work/tavix_project_test"
setpriv --reuid=65534 --regid=65534 --clear-groups \
  env HOME="$work" TMPDIR="$work" ASAN_OPTIONS=detect_leaks=0 \
  "$work/tavix_project_test" --gtest_filter='SnapshotTest.UnreadableFileFails' >"$out" 2>&1 || {
  cat "$out"; exit 1; }
if grep -q '\[  SKIPPED \]' "$out" || ! grep -q '\[  PASSED  \] 1 test' "$out"; then
  cat "$out"
  echo "unprivileged: the test did not run"
  exit 1
fi
echo "unprivileged: ok"
