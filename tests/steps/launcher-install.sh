#!/usr/bin/env bash
# scripts/make-install.sh lays out an installation that the built launcher accepts and starts,
# with the launcher's tests' stand-in program in place of the desktop application, and the tavix
# command-line program beside the launcher.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${TAVIX_BUILD_DIR:-$top/build-test}
work=$(mktemp -d /tmp/tavix-install-step.XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/build/bin"
cp "$build/bin/TavixStudioLauncher" "$build/bin/tavix" "$work/build/bin/"
cp "$build/bin/tavix_launcher_test_application" "$work/build/bin/TavixStudio"
TAVIX_BUILD_DIR="$work/build" "$top/scripts/make-install.sh" "$work/install" 2.3.4 >/dev/null

sha=$(sha256sum "$work/build/bin/TavixStudio" | cut -d' ' -f1)
app="$work/install/versions/2.3.4-$sha/TavixStudio"
[ -x "$app" ] || { echo "launcher-install: $app was not laid out" >&2; exit 1; }

out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$work/install/TavixStudioLauncher" -project "a b")
expected=$(printf 'exe=%s\n8:-project\n3:a b' "$app")
if [ "$out" != "$expected" ]; then
  echo "launcher-install: unexpected output from the installed application:" >&2
  echo "$out" >&2
  exit 1
fi
if ! "$work/install/tavix" --help | grep -q '^usage: tavix prepare npm'; then
  echo "launcher-install: the installed tavix program does not answer" >&2
  exit 1
fi
echo "launcher-install: ok"
