#!/usr/bin/env bash
# Lays out a managed installation of the freshly built workbench, to try the launcher:
#   scripts/make-install.sh DEST [VERSION]
# DEST gets TavixStudioLauncher, the tavix command-line program, versions/VERSION-<sha256>/TavixStudio
# and current.json naming that build. VERSION defaults to 0.1.0. An existing installation keeps its other versions;
# current.json is switched to this one. The programs come from build/bin, or from
# $TAVIX_BUILD_DIR/bin when that is set.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 DEST [VERSION]" >&2
  exit 2
fi
dest=$1
version=${2:-0.1.0}
bin=${TAVIX_BUILD_DIR:-$top/build}/bin

if ! [[ $version =~ ^(0|[1-9][0-9]{0,5})\.(0|[1-9][0-9]{0,5})\.(0|[1-9][0-9]{0,5})$ ]]; then
  echo "version must be three numbers such as 0.1.0, got \"$version\"" >&2
  exit 2
fi
for program in TavixStudio TavixStudioLauncher tavix; do
  if [ ! -f "$bin/$program" ]; then
    echo "$bin/$program is missing: build first (./scripts/build.sh build)" >&2
    exit 1
  fi
done

app_sha=$(sha256sum "$bin/TavixStudio" | cut -d' ' -f1)
launcher_sha=$(sha256sum "$bin/TavixStudioLauncher" | cut -d' ' -f1)
version_dir="$dest/versions/$version-$app_sha"

install -d -m 0755 "$dest" "$dest/versions" "$version_dir"
install -m 0755 "$bin/TavixStudio" "$version_dir/TavixStudio"
install -m 0755 "$bin/TavixStudioLauncher" "$dest/TavixStudioLauncher.new"
mv -f "$dest/TavixStudioLauncher.new" "$dest/TavixStudioLauncher"
install -m 0755 "$bin/tavix" "$dest/tavix.new"
mv -f "$dest/tavix.new" "$dest/tavix"

# The record is replaced in one step, so a launcher never reads half of it.
printf '{"product":"desktop","version":"%s","applicationSha256":"%s","launcherSha256":"%s"}\n' \
  "$version" "$app_sha" "$launcher_sha" >"$dest/current.json.new"
mv -f "$dest/current.json.new" "$dest/current.json"

echo "Installed version $version in $dest. Start it with:"
echo "  $dest/TavixStudioLauncher -project FOLDER"
echo "Prepare an npm project's dependencies for verification with:"
echo "  $dest/tavix prepare npm FOLDER"
