#!/usr/bin/env bash
# The test steps proper; scripts/test.sh runs this inside a private session bus.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIX_BUILD_DIR:-$top/build-test}
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
for suite in "$top"/tests/page/*.test.mjs; do
  [ -e "$suite" ] || continue
  node --test "$suite"
done
for step in "$top"/tests/steps/*.sh; do
  [ -e "$step" ] || continue
  "$step"
done
