#!/usr/bin/env bash
# The test steps proper; scripts/test.sh runs this inside a private session bus. Every step runs
# even when an earlier one fails; the failures are listed at the end.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIX_BUILD_DIR:-$top/build-test}
failed=()

ctest --test-dir "$build" --output-on-failure -j"$(nproc)" || failed+=("ctest")
# The same tests under ThreadSanitizer. A race makes the test program end with a failure once it
# has finished; the suppressions cover only system libraries that were not built with it.
tsan_build=${TAVIX_TSAN_BUILD_DIR:-$top/build-tsan}
if [ -d "$tsan_build" ]; then
  tsan_run=()
  # This compiler's ThreadSanitizer cannot map its shadow memory when addresses are randomised
  # with more than 28 bits; then the tests run without address randomisation.
  if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then
    tsan_run=(setarch "$(uname -m)" -R)
  fi
  # Death tests re-run the test program instead of only forking it: a forked copy of a program
  # with threads may not start threads of its own under ThreadSanitizer.
  TSAN_OPTIONS="suppressions=$top/tests/tsan.supp:second_deadlock_stack=1" GTEST_DEATH_TEST_STYLE=threadsafe \
    "${tsan_run[@]}" ctest --test-dir "$tsan_build" --output-on-failure -j"$(nproc)" ||
    failed+=("ctest (ThreadSanitizer)")
else
  failed+=("ctest (ThreadSanitizer): $tsan_build was not built")
fi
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
