#!/usr/bin/env bash
# Opens the real window under a virtual display, checks that it is mapped with its title and that
# the page was drawn, and keeps a screenshot in the build folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${TAVIX_BUILD_DIR:-$top/build-test}
shot="$build/window.png"
work=$(mktemp -d /tmp/tavix-window.XXXXXX)
display=":$((90 + RANDOM % 100))"
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/project/src" && echo "hello" > "$work/project/README.md"

Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

# The sanitizer build is slow to draw; leaks in the toolkit's own libraries are not ours.
DISPLAY="$display" ASAN_OPTIONS=detect_leaks=0 "$build/bin/TavixStudio" -project "$work/project" \
  >"$work/out.log" 2>&1 &
app=$!
for _ in $(seq 300); do
  xwininfo -display "$display" -root -tree 2>/dev/null | grep -q '"Tavix Studio"' && break
  sleep 0.1
done
xwininfo -display "$display" -root -tree | grep -q '"Tavix Studio"' || {
  echo "window-screenshot: the window never appeared"; cat "$work/out.log"; exit 1; }
# Wait until the page has been drawn: the picture gains many colours once text is rendered.
colours=0
for _ in $(seq 100); do
  import -display "$display" -window root "$shot" 2>/dev/null || true
  colours=$(identify -format '%k' "$shot" 2>/dev/null || echo 0)
  [ "$colours" -gt 20 ] && break
  sleep 0.2
done
[ "$colours" -gt 20 ] || { echo "window-screenshot: the page was not drawn ($colours colours)"; exit 1; }
kill -0 "$app" || { echo "window-screenshot: the program ended early"; cat "$work/out.log"; exit 1; }
echo "window-screenshot: ok ($shot, $colours colours)"
