#!/usr/bin/env bash
# Builds every fuzz target (fuzz/*_fuzz.cc) with clang and libFuzzer and runs each for a short
# while on its seed corpus. A crash, a leak or a broken invariant fails the step; the input that
# caused it is kept in the build folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${TAVIX_FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${TAVIX_FUZZ_SECONDS:-20}

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja \
  -DTAVIX_FUZZ=ON -DTAVIX_TESTS=OFF -DTAVIX_BENCH=OFF >/dev/null
targets=()
for source in "$top"/fuzz/*_fuzz.cc; do
  targets+=("$(basename "$source" .cc)")
done
cmake --build "$build" -j4 --target "${targets[@]}"

artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
# New inputs go to a scratch corpus so that the committed seeds stay as they are.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
for target in "${targets[@]}"; do
  echo "fuzzing $target for ${seconds}s"
  mkdir -p "$scratch/$target"
  status=0
  "$build/bin/$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$artifacts/$target-" -print_final_stats=1 \
    "$scratch/$target" "$top/fuzz/corpus/$target" >"$scratch/$target.log" 2>&1 || status=$?
  tail -n 12 "$scratch/$target.log"
  if [ "$status" -ne 0 ]; then
    echo "$target failed; the input is in $artifacts" >&2
    failed=1
  fi
done
exit "$failed"
