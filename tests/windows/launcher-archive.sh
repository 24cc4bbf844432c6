#!/usr/bin/env bash
# The archive users unpack, under Wine: its launcher checks and starts the application, handing
# it its arguments and standard handles (so `--serve` prints the page's address, and the bridge
# behind it answers), and refuses an application whose bytes were changed.
# Needs WINEPREFIX set to a booted prefix; ends that prefix's Wine session when done.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
wine=/usr/lib/wine/wine64
archive=${TAVIX_WINDOWS_BUILD_DIR:-$top/build-windows}/tavix-studio-windows-amd64.zip
work=$(mktemp -d /tmp/tavix-archive.XXXXXX)
cleanup() {
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "launcher-archive: $*" >&2
  exit 1
}
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

python3 -m zipfile -e "$archive" "$work/install"
mkdir "$work/project"
printf 'hello\n' >"$work/project/notes.txt"
launch() {
  "$wine" "$work/install/TavixStudioLauncher.exe" --serve -project "$(windows_path "$work/project")"
}

launch >"$work/out" 2>"$work/err" &
for _ in $(seq 300); do
  [ -s "$work/out" ] && break
  sleep 0.1
done
address=$(head -n1 "$work/out" | tr -d '\r')
[[ "$address" =~ ^http://127\.0\.0\.1:[0-9]+/#token=[A-Za-z0-9_-]+$ ]] ||
  fail "no page address on standard output: '$address' ($(cat "$work/err"))"
listing=$(curl -s --max-time 30 -X POST "${address%%#*}bridge/call" \
  -H "X-Tavix-Token: ${address##*token=}" -H 'Content-Type: application/json' \
  -d '{"method":"Browse","args":["."]}')
[[ "$listing" == *'"name":"notes.txt"'* ]] || fail "the bridge did not list the project: $listing"
/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
wait || true

# One byte more in the installed application: the launcher must refuse it and start nothing.
printf 'x' >>"$(ls "$work"/install/versions/*/TavixStudio.exe)"
status=0
launch >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "a changed application was not refused (exit status $status)"
[ ! -s "$work/out" ] || fail "a changed application was started: $(cat "$work/out")"
grep -q "the installed executable could not be verified" "$work/err" ||
  fail "the refusal does not say why: $(cat "$work/err")"
echo "launcher-archive: passed"
