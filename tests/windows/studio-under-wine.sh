#!/bin/sh
# Starts the Windows program under Wine in place of the Linux one, for the page suites: the same
# arguments, with the project folder in the Windows spelling of the same place (drive Z: is the
# root of this system). Wine gives every program the %AppData% of its prefix whatever the
# environment says, so the Linux configuration folder is not passed on.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
count=$#
previous=
for arg in "$@"; do
  if [ "$previous" = "-project" ]; then arg=$(windows_path "$arg"); fi
  set -- "$@" "$arg"
  previous=$arg
done
shift "$count"
build=${TAVIX_WINDOWS_BUILD_DIR:-$top/build-windows}
# A Linux program does not start from a Windows one by bare name: Git is found on the Windows
# search path as the test tool that starts it (tests/windows/git_forwarder_win.cc).
WINEPATH="$(windows_path "$build/bin/forward")${WINEPATH:+;$WINEPATH}"
export WINEPATH
exec /usr/lib/wine/wine64 "$build/bin/TavixStudio.exe" "$@"
