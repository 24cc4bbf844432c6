#!/usr/bin/env bash
# Sets up, builds and starts the workbench on the folder given (default: the current folder).
# With a display it opens the window; without one it starts the browser shell and prints the
# address to open.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
folder=$(cd "${1:-.}" && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_TESTS=OFF -DTAVIX_BENCH=OFF
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$top/build/bin/TavixStudio" -project "$folder"
fi
echo "No display found: starting the browser shell. Open the address below in a browser." >&2
exec "$top/build/bin/TavixStudio" --serve -project "$folder"
