#!/usr/bin/env bash
# Sets up, builds and runs every test: unit and integration tests under AddressSanitizer and
# UBSan and again under ThreadSanitizer, page tests in headless Chromium, a short fuzzing run and a
# window screenshot.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
build="$top/build-test"
"$top/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DTAVIX_SANITIZE=ON -DTAVIX_FAULT_POINTS=ON
# ThreadSanitizer cannot share a build with AddressSanitizer: the same tests get a tree of their own.
tsan_build="$top/build-tsan"
"$top/scripts/build.sh" "$tsan_build" -DCMAKE_BUILD_TYPE=Debug -DTAVIX_TSAN=ON -DTAVIX_FAULT_POINTS=ON \
  -DTAVIX_BENCH=OFF

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TAVIX_BUILD_DIR="$build"
export TAVIX_TSAN_BUILD_DIR="$tsan_build"

# The token store needs a Secret Service: run everything in a private session bus with an
# unlocked keyring and a fresh home, so the user's own keyring and files are never touched.
# The caches stay the user's own: the compiler cache and the Windows build's third-party libraries
# outlive the run, so a later clone builds only what changed.
cache_home=${XDG_CACHE_HOME:-$HOME/.cache}
export CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir 2>/dev/null || echo "$cache_home/ccache")}
export TAVIX_WINDOWS_DEPS_CACHE=${TAVIX_WINDOWS_DEPS_CACHE:-$cache_home/tavix-windows-deps}
home=$(mktemp -d /tmp/tavix-test-home.XXXXXX)
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_CONFIG_HOME="$home/.config" dbus-run-session -- sh -c '
  echo -n test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$0"/scripts/test-inner.sh' "$top"
