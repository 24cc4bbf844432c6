#!/usr/bin/env bash
# A hostile Studio server cannot make the program hold what it sends: the browser shell's program
# talks to the Studio double, which streams a 200 MiB answer to an Ask and to a retried chat reply
# and serves chat replies made of millions of empty messages within their byte limits. After each
# call the program's peak resident memory (reset before it) may have grown by at most a bound far
# below what the reply itself would take. Runs in a private session bus with a keyring of its own.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${TAVIX_BUILD_DIR:-$top/build-test}
program=${TAVIX_MEMORY_PROGRAM:-$build/bin/TavixStudio}

if [ "${1:-}" != --in-bus ]; then
  work=$(mktemp -d /tmp/tavix-memory-bounds.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home"
  rc=0
  HOME="$work/home" XDG_CONFIG_HOME="$work/config" TAVIX_MEMORY_WORK="$work" TAVIX_BUILD_DIR="$build" \
    TAVIX_MEMORY_PROGRAM="$program" dbus-run-session -- sh -c \
    'echo -n memory-bounds | gnome-keyring-daemon --unlock --components=secrets >/dev/null
     exec "$0" --in-bus' "$0" || rc=$?
  exit "$rc"
fi

work=$TAVIX_MEMORY_WORK
bound_kib=$((96 * 1024))
fail() {
  echo "memory-bounds: $*"
  [ -f "$work/serve.log" ] && tail -20 "$work/serve.log"
  exit 1
}
cleanup() {
  [ -n "${serve:-}" ] && kill "$serve" 2>/dev/null || true
  [ -n "${studio_pid:-}" ] && kill "$studio_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
# Freed memory goes back to use at once, so the peak shows what is held, not what was freed.
export ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=4:thread_local_quarantine_size_kb=256

source "$top/tests/steps/lib/studio-double.sh"
start_studio_double "$work"

XDG_CONFIG_HOME="$work/config" "$program" --serve --listen 127.0.0.1:0 >"$work/serve.log" 2>&1 &
serve=$!
for _ in $(seq 100); do grep -q '^http' "$work/serve.log" && break; sleep 0.1; done
address=$(grep -m1 '^http' "$work/serve.log") || fail "the browser shell printed no address"
call() {
  curl -sS --max-time 120 -H "X-Tavix-Token: ${address#*#token=}" -H 'Content-Type: application/json' \
    -d "{\"method\":\"$1\",\"args\":$2}" "${address%%/#*}/bridge/call"
}
connected=$(call Connect "[\"$origin\",\"$token\",false]")
grep -q '"result"' <<<"$connected" || fail "could not connect: $connected"

# Runs a call with the peak reset before it; fails when the peak grew by more than the bound.
measured() {
  local what=$1 method=$2 args=$3 expect=$4
  echo 5 >"/proc/$serve/clear_refs"
  local before peak answer
  before=$(awk '/^VmRSS/ {print $2}' "/proc/$serve/status")
  answer=$(call "$method" "$args")
  peak=$(awk '/^VmHWM/ {print $2}' "/proc/$serve/status")
  grep -q "$expect" <<<"${answer:0:4096}" || fail "$what: unexpected answer ${answer:0:300}"
  echo "memory-bounds: $what: peak grew by $(((peak - before) / 1024)) MiB (answer ${#answer} bytes)"
  [ $((peak - before)) -le "$bound_kib" ] ||
    fail "$what: the peak grew by $(((peak - before) / 1024)) MiB, more than $((bound_kib / 1024)) MiB"
}

# 3,200 deltas of 64 KiB: 200 MiB of answer.
piece=$(head -c 65535 /dev/zero | tr '\0' a)
flood="{\"event\":{\"delta\":\"$piece\\\\n\"},\"repeat\":3200}"
studio "{\"method\":\"POST\",\"path\":\"/api/complete\",\"replies\":[{\"steps\":[$flood,{\"event\":{\"done\":true}}]}]}"
studio "{\"method\":\"POST\",\"path\":\"/api/sync/chats/c1/retry\",\"replies\":[{\"steps\":[$flood,{\"event\":{\"done\":true,\"id\":\"c2\"}}]}]}"
generation='{"id":"1","model":"studio-small","mode":"ask","prompt":"Flood me","files":[],"readOnlyFiles":[],'
generation+='"newFiles":[],"moveFiles":[],"removeFiles":[],"useRepositoryGuidance":false,"projectFiles":[],'
generation+='"sync":false,"chatId":"","chatMode":"","testProfile":"","gitFollowUp":null}'
measured "a 200 MiB answer" Generate "[$generation]" '"result"'
measured "a 200 MiB retried reply" RetrySyncChat '["c1","2",{"messageId":"m1","actionId":"a1","model":"studio-small"}]' '"chatId":"c2"'

# Replies within their byte limits (24 MiB and 8 MiB) made of empty messages, then one message.
block=$(printf '{},%.0s' $(seq 1000))
empties() { printf '{"send":"{\\"id\\":\\"c1\\",\\"messages\\":["},{"send":"%s","repeat":%d},' "$block" "$1"; }
last='{"send":"{\"role\":\"user\",\"content\":\"kept\"}]}"}'
studio "{\"method\":\"GET\",\"path\":\"/api/sync/chats/c1/messages\",\"replies\":[{\"steps\":[$(empties 8000)$last]}]}"
studio "{\"method\":\"GET\",\"path\":\"/api/sync/chats/c1\",\"replies\":[{\"steps\":[$(empties 2700)$last]}]}"
measured "a transcript page of 8 million empty messages" SyncTranscript '["c1","",""]' '"content":"kept"'
measured "a chat of 2.7 million empty messages" SyncChat '["c1"]' '"content":"kept"'
kill -0 "$serve" || fail "the program ended early"
echo "memory-bounds: ok"
