#!/usr/bin/env bash
# Prepares the dependency volume the npm verification profile mounts: installs the project's
# locked dependencies on this machine (scripts off), then copies them into a Docker volume named
# after the dependency key, through a container that has no network.
#
# Usage: scripts/prepare-npm.sh PROJECT_FOLDER
#
# The key is the SHA-256 of "tavix-npm-v1", NUL, the project's canonical path in lower case,
# NUL, the image id of node:24-bookworm-slim, NUL, and the bytes of package-lock.json. Run it
# again whenever the lock file, the image or the project's location changes.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 PROJECT_FOLDER" >&2
  exit 2
fi
image="node:24-bookworm-slim"
docker_cmd=${DOCKER:-docker}

project=$(realpath -e -- "$1")
for f in package.json package-lock.json; do
  if [ ! -f "$project/$f" ] || [ -L "$project/$f" ]; then
    echo "npm needs tracked package.json and package-lock.json files" >&2
    exit 1
  fi
done
image_id=$("$docker_cmd" image inspect --format '{{.Id}}' "$image") || {
  echo "prepare the local Docker image $image before verifying" >&2
  exit 1
}

key=$(python3 - "$project" "$image_id" "$project/package-lock.json" <<'PY'
import hashlib, sys
project, image_id, lock = sys.argv[1], sys.argv[2], sys.argv[3]
digest = hashlib.sha256()
digest.update(b"tavix-npm-v1\0" + project.lower().encode() + b"\0" + image_id.encode() + b"\0")
with open(lock, "rb") as f:
    digest.update(f.read())
print(digest.hexdigest())
PY
)
volume="tavix-npm-$key"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Only the two npm files are copied: nothing else of the project takes part in the install.
cp -- "$project/package.json" "$project/package-lock.json" "$work/"
(cd "$work" && npm ci --ignore-scripts --no-audit --no-fund --no-update-notifier >/dev/null)
mkdir -p "$work/node_modules"
printf '%s' "$key" >"$work/node_modules/.tavix-npm-ready"

# A volume of this name is replaced as a whole, so a half-filled one never stays behind.
"$docker_cmd" volume rm -f "$volume" >/dev/null 2>&1 || true
"$docker_cmd" volume create --driver local --label "io.tavix.npm-dependencies=$key" "$volume" >/dev/null
if ! tar -C "$work/node_modules" -c . | "$docker_cmd" run --rm -i --network none \
  --cap-drop ALL --cap-add CHOWN --cap-add DAC_OVERRIDE --cap-add FOWNER \
  --security-opt no-new-privileges=true --entrypoint /bin/sh \
  --mount "type=volume,source=$volume,target=/deps" "$image_id" \
  -c 'tar -C /deps -x --no-same-owner && chown -R 0:0 /deps && chmod -R a+rX,go-w /deps'; then
  "$docker_cmd" volume rm -f "$volume" >/dev/null 2>&1 || true
  echo "could not fill the npm dependency volume" >&2
  exit 1
fi
echo "$volume"
