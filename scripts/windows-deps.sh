#!/usr/bin/env bash
# Builds the third-party libraries of the Windows programs from Debian's own source packages and
# prints the folder that holds them (include/, lib/). Debian ships no mingw builds of them, and
# nothing prebuilt comes from elsewhere.
#
# The sources come through apt with a source list of this script's own (the system's apt settings
# are left alone). The result is kept in a cache outside the repository, one folder per set of
# source digests, compiler and recipe, so a clean clone on the same machine reuses it; only a change
# of any of them builds again. Usage: scripts/windows-deps.sh (progress on stderr).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cache=${TAVIX_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavix-windows-deps}
packages=(re2 utf8proc curl cpp-httplib)
host=x86_64-w64-mingw32
jobs=$(nproc)
say() { echo "windows-deps: $*" >&2; }

mkdir -p "$cache/apt/lists/partial" "$cache/apt/archives/partial"
apt_dir=$cache/apt
echo "deb-src http://deb.debian.org/debian bookworm main" > "$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::Archives=$apt_dir/archives"
          -o "APT::Sandbox::User=root" -q)
# One build at a time per cache (two clones may start the test command together).
exec 9>"$cache/lock"
flock 9

# The digests of the source files as the signed index lists them, with the compiler and this
# recipe, name the build. Without the network the newest finished build is used.
key_input=$(mktemp)
trap 'rm -f "$key_input"' EXIT
if apt-get "${apt_opts[@]}" update >/dev/null 2>&1; then
  for p in "${packages[@]}"; do
    apt-get "${apt_opts[@]}" source --print-uris "$p" 2>/dev/null | grep "^'" >> "$key_input" ||
      { say "no source package $p in the index"; exit 1; }
  done
  { "$host-g++-posix" --version | head -1; sha256sum "$0" | cut -d' ' -f1; } >> "$key_input"
  digest=$(sha256sum "$key_input" | cut -c1-16)
else
  digest=$(ls -t "$cache"/*/done 2>/dev/null | head -1 | xargs -r dirname | xargs -r basename)
  [ -n "$digest" ] || { say "cannot reach the Debian archive and nothing is cached"; exit 1; }
  say "offline: using the cached build $digest"
fi
prefix=$cache/$digest
if [ -f "$prefix/done" ]; then
  echo "$prefix"
  exit 0
fi

say "building into $prefix"
rm -rf "$prefix"
work=$prefix.work
rm -rf "$work"
mkdir -p "$work" "$prefix/include" "$prefix/lib"
cd "$work"
for p in "${packages[@]}"; do
  # apt checks every file against the signed index; dpkg-source applies Debian's patches.
  apt-get "${apt_opts[@]}" source "$p" >/dev/null 2>&1 || { say "fetching $p failed"; exit 1; }
done

cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release
       -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF)

say "utf8proc"
cmake -S utf8proc-*/ -B b-utf8proc "${cross[@]}" -DUTF8PROC_ENABLE_TESTING=OFF >/dev/null
cmake --build b-utf8proc -j "$jobs" >/dev/null
cmake --install b-utf8proc >/dev/null

say "re2 (its Unicode tables made from Debian's unicode-data)"
(cd re2-*/re2 &&
  python3 make_unicode_casefold.py > unicode_casefold.cc &&
  python3 make_unicode_groups.py > unicode_groups.cc &&
  perl make_perl_groups.pl > perl_groups.cc)
cmake -S re2-*/ -B b-re2 "${cross[@]}" -DRE2_BUILD_TESTING=OFF >/dev/null
cmake --build b-re2 -j "$jobs" >/dev/null
cmake --install b-re2 >/dev/null

say "curl (Schannel, HTTP and HTTPS only)"
cmake -S curl-*/ -B b-curl "${cross[@]}" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
  -DHTTP_ONLY=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_ZLIB=OFF \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF \
  -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF -DPICKY_COMPILER=OFF >/dev/null
cmake --build b-curl -j "$jobs" >/dev/null
cmake --install b-curl >/dev/null

say "cpp-httplib (the full header)"
cp cpp-httplib-*/httplib.h "$prefix/include/"

rm -rf "$work"
touch "$prefix/done"
echo "$prefix"
