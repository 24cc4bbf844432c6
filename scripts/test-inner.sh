#!/usr/bin/env bash
# The test steps proper; scripts/test.sh runs this inside a private session bus. Every step runs
# even when an earlier one fails; the failures are listed at the end.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIX_BUILD_DIR:-$top/build-test}
failed=()

ctest --test-dir "$build" --output-on-failure -j"$(nproc)" || failed+=("ctest")
for suite in "$top"/tests/page/*.test.mjs; do
  [ -e "$suite" ] || continue
  "$top/scripts/node.sh" --test "$suite" || failed+=("page: $(basename "$suite")")
done
for step in "$top"/tests/steps/*.sh; do
  [ -e "$step" ] || continue
  "$step" || failed+=("step: $(basename "$step")")
done

if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "All tests passed."
