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
cleanup() {
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
"$wine" wineboot -i >/dev/null 2>&1
status=0
ctest --test-dir "$top/build-windows" --output-on-failure -j"$(nproc)" || status=$?
echo "windows step: build $((built - started)) s, tests $(($(date +%s) - built)) s"
exit $status
