#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests with mingw-w64 into one tree.
# Usage: scripts/build-windows.sh [BUILD_DIR [cmake options...]] (BUILD_DIR defaults to build-windows).
# The third-party libraries come from scripts/windows-deps.sh (built once per machine, cached);
# every compile goes through the compiler cache that the Linux builds use too. ctest in the tree
# runs the test programs under Wine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build-windows}
[ $# -gt 0 ] && shift
deps=$("$top/scripts/windows-deps.sh")
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-30G}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$top" -B "$dir" -G Ninja "${launcher[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DTAVIX_WINDOWS_DEPS="$deps" \
  -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64 -DTAVIX_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$dir"

# The archive users unpack: a managed installation, as scripts/make-install.sh lays out on Linux.
version=0.1.0
bin=$dir/bin
stage=$dir/zip-stage
rm -rf "$stage" "$dir/tavix-studio-windows-amd64.zip"
app_sha=$(sha256sum "$bin/TavixStudio.exe" | cut -d' ' -f1)
launcher_sha=$(sha256sum "$bin/TavixStudioLauncher.exe" | cut -d' ' -f1)
mkdir -p "$stage/versions/$version-$app_sha"
cp "$bin/TavixStudio.exe" "$stage/versions/$version-$app_sha/TavixStudio.exe"
cp "$bin/TavixStudioLauncher.exe" "$stage/TavixStudioLauncher.exe"
printf '{"product":"desktop","version":"%s","applicationSha256":"%s","launcherSha256":"%s"}\n' \
  "$version" "$app_sha" "$launcher_sha" >"$stage/current.json"
(cd "$stage" && python3 -m zipfile -c ../tavix-studio-windows-amd64.zip \
  TavixStudioLauncher.exe current.json versions)
rm -rf "$stage"
