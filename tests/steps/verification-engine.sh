#!/usr/bin/env bash
# Runs the verification tests against a real container engine. When no engine answers and we are
# root, a Docker daemon is started for the step and stopped afterwards; an engine that was already
# running is left as it was. The stand-in images are built on the first run (a few minutes).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${TAVIX_BUILD_DIR:-$top/build-test}

if ! command -v docker >/dev/null 2>&1; then
  echo "verification-engine: the docker program is missing (scripts/setup.sh installs it)"
  exit 1
fi
answers() { docker version >/dev/null 2>&1; }

started=""
log=""
stop_started() {
  if [ -n "$started" ]; then
    kill "$started" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$started" 2>/dev/null || break; sleep 0.2; done
    kill -9 "$started" 2>/dev/null || true
    wait "$started" 2>/dev/null || true
  fi
  if [ -n "$log" ]; then rm -f "$log"; fi
}
trap stop_started EXIT

if ! answers; then
  if [ "$(id -u)" -ne 0 ] || ! command -v dockerd >/dev/null 2>&1; then
    echo "verification-engine: no container engine answers, and only root can start one here"
    exit 1
  fi
  log=$(mktemp /tmp/tavix-dockerd.XXXXXX)
  dockerd >"$log" 2>&1 &
  started=$!
  for _ in $(seq 150); do answers && break; sleep 0.2; done
  if ! answers; then
    tail -n 20 "$log"
    echo "verification-engine: the Docker daemon did not start"
    exit 1
  fi
fi

"$top/scripts/verify-images.sh"
out=$(mktemp /tmp/tavix-verify-step.XXXXXX)
failed=0
# Every test program's VerifyTest suite; none of its tests may be skipped here.
# tavix_cli_test's also installs from the npm registry.
for program in tavix_project_verify_test tavix_desktop_test tavix_cli_test; do
  status=0
  TAVIX_REQUIRE_DOCKER=1 "$build/bin/$program" --gtest_filter='VerifyTest.*' >"$out" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || grep -q '\[  SKIPPED \]' "$out"; then
    cat "$out"
    echo "verification-engine: $program failed"
    failed=1
  fi
done
rm -f "$out"
# The page's verification controls against the engine.
if ! TAVIX_REQUIRE_DOCKER=1 TAVIX_BUILD_DIR="$build" "$top/scripts/node.sh" --test \
    "$top/tests/page/verification-engine.test.mjs"; then
  echo "verification-engine: the page tests failed"
  failed=1
fi
if [ "$failed" -ne 0 ]; then
  echo "verification-engine: failed"
  exit 1
fi
echo "verification-engine: ok"
