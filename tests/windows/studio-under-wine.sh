#!/bin/sh
# Starts the Windows program under Wine in place of the Linux one, for the page suites: the same
# arguments, with the project folder in the Windows spelling of the same place (drive Z: is the
# root of this system), and the user configuration folder of the Linux one as %AppData%.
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
if [ -n "${XDG_CONFIG_HOME:-}" ]; then
  APPDATA=$(windows_path "$XDG_CONFIG_HOME")
  export APPDATA
fi
exec /usr/lib/wine/wine64 "${TAVIX_WINDOWS_BUILD_DIR:-$top/build-windows}/bin/TavixStudio.exe" "$@"
