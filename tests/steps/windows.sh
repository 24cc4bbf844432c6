#!/usr/bin/env bash
# The Windows programs: cross-built with mingw-w64 (scripts/build-windows.sh) and every test program
# run under Wine, in a fresh Wine prefix that goes away afterwards.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
wine=/usr/lib/wine/wine64
started=$(date +%s)
"$top/scripts/build-windows.sh" "$top/build-windows"
built=$(date +%s)

prefix=$(mktemp -d /tmp/tavix-wine.XXXXXX)
export WINEPREFIX="$prefix" WINEDEBUG=-all
# No prompts for the .NET and HTML engines, which nothing here uses.
export WINEDLLOVERRIDES="mscoree,mshtml="
xvfb=
cleanup() {
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
"$wine" wineboot -i >/dev/null 2>&1
status=0
ctest --test-dir "$top/build-windows" --output-on-failure -j"$(nproc)" || status=$?
# The window that hears of the session's end needs a desktop, which the tests above run without
# (so that nothing waits for a click): its test runs again on a virtual display, and must run. The
# Wine session of the tests above, which has no desktop, ends first.
/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
/usr/lib/wine/wineserver -w >/dev/null 2>&1 || true
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$prefix/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$prefix/display" ] && break
  sleep 0.1
done
DISPLAY=":$(head -n1 "$prefix/display")" TAVIX_REQUIRE_DESKTOP=1 \
  "$wine" "$top/build-windows/bin/tavix_platform_test.exe" \
  --gtest_filter='TerminationWatchWinTest.*' || status=1
/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
kill "$xvfb" 2>/dev/null || true
xvfb=
"$top/tests/windows/launcher-archive.sh" || status=1
tested=$(date +%s)
# The browser shell of the Windows program, driven by the page suites in Chromium as the Linux one
# is: opening and browsing the project, the bridge and its token, connecting to a stand-in Studio
# server, streamed replies, proposals with typed moves and removals applied and undone on disk,
# and the explorer's project search and Git changes. Git is the Linux one, started through the
# test tool build-windows/bin/forward/git.exe, which studio-under-wine.sh puts on the Windows
# search path (Wine starts no Linux program found by bare name). The other suites run on Linux
# only: they set up what the Linux program keeps its own way (saved sessions keyed by the folder's
# identity, the Linux folder picker), or, like the Git review and verification suites and the
# model exploration, have not been shown to hold under Wine yet.
for suite in bridge connection controls explorer generation modules review; do
  TAVIX_SHELL_PROGRAM="$top/tests/windows/studio-under-wine.sh" \
    TAVIX_SHELL_CONFIG_DIR="$prefix/drive_c/users/$(id -un)/AppData/Roaming" \
    "$top/scripts/node.sh" --test "$top/tests/page/$suite.test.mjs" || status=1
done
echo "windows step: build $((built - started)) s, tests $((tested - built)) s," \
  "page suites $(($(date +%s) - tested)) s"
exit $status
