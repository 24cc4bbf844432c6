#!/usr/bin/env bash
# A reply streams into the real window: under a virtual display the window restores a remembered
# connection to the Studio test double, a prompt is typed into it as a person would, and the
# double's reply is held halfway. Screenshots of the half and of the whole reply are kept in the
# build folder and read back with OCR, so the reply's words must be on the screen.
# Runs in a private session bus with a keyring of its own, so no user's keyring is touched.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${TAVIX_BUILD_DIR:-$top/build-test}
# OCR on one thread: tesseract's own thread pool spins for minutes on a loaded machine.
export OMP_THREAD_LIMIT=1

if [ "${1:-}" != --in-bus ]; then
  work=$(mktemp -d /tmp/tavix-window-reply.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home"
  rc=0
  HOME="$work/home" XDG_CONFIG_HOME="$work/config" TAVIX_WINDOW_WORK="$work" TAVIX_BUILD_DIR="$build" \
    dbus-run-session -- sh -c 'echo -n window-reply | gnome-keyring-daemon --unlock --components=secrets >/dev/null
      exec "$0" --in-bus' "$0" || rc=$?
  exit "$rc"
fi

work=$TAVIX_WINDOW_WORK
half="$build/window-reply-half.png"
whole="$build/window-reply.png"
display=":$((200 + RANDOM % 100))"
fail() {
  echo "window-reply: $*"
  [ -f "$work/out.log" ] && tail -20 "$work/out.log"
  [ -n "${xvfb:-}" ] && import -display "$display" -window root "$build/window-reply-failed.png" 2>/dev/null || true
  exit 1
}
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null || true
  [ -n "${serve:-}" ] && kill "$serve" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  [ -n "${studio_pid:-}" ] && kill "$studio_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
mkdir -p "$work/project" && echo "hello" > "$work/project/README.md"
export ASAN_OPTIONS=detect_leaks=0  # the toolkit's own leaks are not ours

# The Studio double; each command is answered with one line, kept in $answer.
source "$top/tests/steps/lib/studio-double.sh"
start_studio_double "$work"
# How many times the double was asked for a path.
asked() { studio '{"requests":true}'; grep -o "\"target\":\"$1\"" <<<"$answer" | wc -l; }
steps='{"event":{"delta":"TAVIX STREAMS THIS ANSWER\n"}},{"gate":true},'
steps+='{"event":{"delta":"AND FINISHES IT HERE"}},{"event":{"done":true}}'
studio "{\"method\":\"POST\",\"path\":\"/api/complete\",\"replies\":[{\"steps\":[$steps]}]}"

# The keyring makes its default collection a moment after it was unlocked (longer on a busy
# machine): wait until it stores.
for _ in $(seq 300); do
  echo -n probe | secret-tool store --label='Tavix test probe' tavix-window-reply probe 2>/dev/null && break
  sleep 0.1
done
secret-tool clear tavix-window-reply probe 2>/dev/null || fail "the private keyring never became usable"

# Remember a connection to the double, through the browser shell's bridge, as the page would.
XDG_CONFIG_HOME="$work/config" "$build/bin/TavixStudio" --serve --listen 127.0.0.1:0 >"$work/serve.log" 2>&1 &
serve=$!
for _ in $(seq 100); do grep -q '^http' "$work/serve.log" && break; sleep 0.1; done
address=$(grep -m1 '^http' "$work/serve.log") || fail "the browser shell printed no address"
connected=$(curl -sS -H "X-Tavix-Token: ${address#*#token=}" -H 'Content-Type: application/json' \
  -d "{\"method\":\"Connect\",\"args\":[\"$origin\",\"$token\",true]}" "${address%%/#*}/bridge/call")
grep -q '"result"' <<<"$connected" || fail "could not remember the connection: $connected"
kill "$serve"; wait "$serve" 2>/dev/null || true; serve=

Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY="$display"
XDG_CONFIG_HOME="$work/config" "$build/bin/TavixStudio" -project "$work/project" >"$work/out.log" 2>&1 &
app=$!
window=$(timeout 60 xdotool search --sync --name '^Tavix Studio$' | head -1) || fail "the window never appeared"

# The window restored the connection once the double has been asked for its routes a second time.
for _ in $(seq 300); do [ "$(asked /api/models)" -ge 2 ] && break; sleep 0.1; done
[ "$(asked /api/models)" -ge 2 ] || fail "the window did not restore the connection"
sleep 2  # the page adopts the connection after the call returns

# The prompt sits at the top of the composer, in the middle column near the window's foot.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT - 150)) click 1
xdotool type --delay 30 'Explain README.md'
xdotool key ctrl+Return
for _ in $(seq 100); do [ "$(asked /api/complete)" -ge 1 ] && break; sleep 0.1; done
studio '{"requests":true}'
grep -q 'Explain README.md' <<<"$answer" || fail "the typed prompt never reached Studio"

# Reads the words on the screen once they are there.
screen_text() {
  for _ in $(seq 50); do
    import -display "$display" -window root "$1" 2>/dev/null || true
    tesseract "$1" - 2>/dev/null | tr -s ' \n' '  ' | grep -q "$2" && return 0
    sleep 0.3
  done
  return 1
}
screen_text "$half" 'TAVIX STREAMS THIS ANSWER' || fail "the first half of the reply is not on the screen ($half)"
tesseract "$half" - 2>/dev/null | grep -q 'FINISHES' && fail "the held half of the reply was shown early"
studio '{"gate":true}'
screen_text "$whole" 'AND FINISHES IT HERE' || fail "the whole reply is not on the screen ($whole)"
colours=$(identify -format '%k' "$whole")
[ "$colours" -gt 20 ] || fail "the screenshot is blank ($colours colours)"
kill -0 "$app" || fail "the program ended early"
echo "window-reply: ok ($half, $whole)"
