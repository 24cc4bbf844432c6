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
source "$top/tests/steps/lib/xvfb.sh"
xvfb_pid=
end_wine_session() { /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; }
cleanup() {
  end_wine_session
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
"$wine" wineboot -i >/dev/null 2>&1
status=0
# Git for the tests that need it: the test tool that starts the Linux Git, found on the Windows
# search path as Git (Wine starts no Linux program found by bare name).
WINEPATH="Z:$(printf '%s' "$top/build-windows/bin/forward" | tr / '\\')" \
  ctest --test-dir "$top/build-windows" --output-on-failure -j"$(nproc)" || status=$?
# The window that hears of the session's end needs a desktop, which the tests above run without
# (so that nothing waits for a click): its test runs again on a virtual display, and must run. The
# Wine session of the tests above, which has no desktop, ends first.
end_wine_session
/usr/lib/wine/wineserver -w >/dev/null 2>&1 || true
if start_xvfb "$prefix" 640x480x24; then
  DISPLAY=$display TAVIX_REQUIRE_DESKTOP=1 "$wine" "$top/build-windows/bin/tavix_platform_test.exe" \
    --gtest_filter='TerminationWatchWinTest.*' || status=1
else
  echo "windows: Xvfb did not start" >&2
  status=1
fi
end_wine_session
kill "$xvfb_pid" 2>/dev/null || true
xvfb_pid=
"$top/tests/windows/launcher-archive.sh" || status=1
tested=$(date +%s)
# The browser shell of the Windows program, driven by the page suites in Chromium as the Linux one
# is: opening and browsing the project, the bridge and its token, start-up and the typed folder
# path, connecting to a stand-in Studio server, streamed replies, saved sessions, project chats,
# proposals with typed moves and removals applied and undone on disk, the explorer's search and
# Git changes, the Git review, keyboard use and accessibility. studio-under-wine.sh starts the
# Windows program with Git through the test tool above; the suites spell paths and folder keys as
# that program does (drive Z:). The two verification suites run on Linux only: they need the
# docker program, which a Windows program under Wine does not find.
for suite in accessibility bridge connection controls every-control explore explorer generation \
  git-review keyboard markdown modules review sessions startup sync; do
  # Each suite starts from a fresh configuration, as on Linux, where every shell has its own: no
  # connection or session remembered by the suite before.
  app_data="$prefix/drive_c/users/$(id -un)/AppData/Roaming"
  rm -rf "$app_data/TavixAI"
  TAVIX_SHELL_PROGRAM="$top/tests/windows/studio-under-wine.sh" TAVIX_SHELL_DRIVE=Z: \
    TAVIX_SHELL_CONFIG_DIR="$app_data" \
    timeout 900 "$top/scripts/node.sh" --test "$top/tests/page/$suite.test.mjs" || status=1
done
echo "windows step: build $((built - started)) s, tests $((tested - built)) s," \
  "page suites $(($(date +%s) - tested)) s"
exit $status
