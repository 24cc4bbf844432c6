#!/usr/bin/env bash
# Prepares the dependency volume the npm verification profile mounts, with the built tavix
# program (tavix prepare npm; see the README):
#   scripts/prepare-npm.sh [PROJECT_FOLDER]
# The program comes from build/bin, or from $TAVIX_BUILD_DIR/bin when that is set.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program=${TAVIX_BUILD_DIR:-$top/build}/bin/tavix
if [ ! -x "$program" ]; then
  echo "$program is missing: build first (./scripts/build.sh build)" >&2
  exit 1
fi
exec "$program" prepare npm "$@"
