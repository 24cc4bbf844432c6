#!/usr/bin/env bash
# With a display, a refused launch shows the "Tavix Studio" error dialog instead of writing to
# standard error; pressing Return closes it and the launcher exits with code 1.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${TAVIX_BUILD_DIR:-$top/build-test}
work=$(mktemp -d /tmp/tavix-dialog-step.XXXXXX)
xvfb_pid=
launcher_pid=
cleanup() {
  [ -z "$launcher_pid" ] || kill "$launcher_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "launcher-dialog: $*" >&2
  exit 1
}

source "$top/tests/steps/lib/xvfb.sh"
start_xvfb "$work" || fail "Xvfb did not start"
export DISPLAY=$display
unset WAYLAND_DISPLAY

# An installation folder without current.json.
mkdir "$work/install"
cp "$build/bin/TavixStudioLauncher" "$work/install/"
# The toolkit keeps some of its start-up allocations for the life of the process. Its bridge to
# assistive technologies is off (NO_AT_BRIDGE): without an accessibility bus on the machine the
# bridge reports that on standard error, and nothing else may be written there.
NO_AT_BRIDGE=1 ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
  "$work/install/TavixStudioLauncher" >"$work/out" 2>"$work/err" &
launcher_pid=$!

window=
for _ in $(seq 300); do
  window=$(xdotool search --name '^Tavix Studio$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "no window titled \"Tavix Studio\" appeared"
sleep 0.5
xdotool windowfocus --sync "$window" key Return

code=0
for _ in $(seq 100); do
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$launcher_pid" 2>/dev/null && fail "the dialog did not close on Return"
wait "$launcher_pid" || code=$?
launcher_pid=
[ "$code" -eq 1 ] || fail "the launcher exited with $code, not 1"
[ ! -s "$work/err" ] || fail "standard error was written: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "standard output was written: $(cat "$work/out")"
echo "launcher-dialog: ok"
