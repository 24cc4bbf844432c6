#!/usr/bin/env bash
# Builds local stand-ins for the container images the verification profiles run, for machines that
# cannot reach an image registry. One minimal Debian root carries every interpreter; it is imported once
# and tagged with each profile's image name. Images already present are left alone, so only the first
# run pays (about five minutes). Needs root (debootstrap) and a running container engine.
set -euo pipefail

images=("python:3.13-slim" "golang:1.26.5-bookworm" "node:24-bookworm-slim")
docker_cmd=${DOCKER:-docker}

# Raised whenever the root's content changes, so that stand-ins built by an older version of this
# script are built again. Real images are never replaced.
stand_in_version=2
needs_build() {
  local image=$1 comment label
  comment=$("$docker_cmd" image inspect --format '{{.Comment}}' "$image" 2>/dev/null) || return 0
  label=$("$docker_cmd" image inspect --format '{{index .Config.Labels "io.tavix.stand-in"}}' \
    "$image" 2>/dev/null || true)
  # An imported image is one of ours: unlabelled ones come from before the label existed.
  if [ -n "$label" ] && [ "$label" != "<no value>" ]; then
    [ "$label" != "$stand_in_version" ]
  else
    [ "$comment" = "Imported from -" ]
  fi
}

missing=()
replaced=()
for image in "${images[@]}"; do
  if needs_build "$image"; then
    missing+=("$image")
    old=$("$docker_cmd" image inspect --format '{{.Id}}' "$image" 2>/dev/null || true)
    [ -n "$old" ] && replaced+=("$old")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "verification images present"
  exit 0
fi

# The Debian mirror apt already uses; no other download site is needed.
mirror=${DEBIAN_MIRROR:-}
if [ -z "$mirror" ]; then
  mirror=$(awk '/^URIs:/ && $2 ~ /\/debian\/?$/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
fi
if [ -z "$mirror" ]; then
  mirror=$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
fi
mirror=${mirror:-http://deb.debian.org/debian}

work=$(mktemp -d)
cleanup() {
  # debootstrap mounts /proc and /sys inside the root while it configures; never remove through a mount.
  local m
  for m in $(awk -v w="$work/" 'index($2, w) == 1 { print $2 }' /proc/self/mounts | sort -r); do
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
  done
  if awk -v w="$work/" 'index($2, w) == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
    echo "leaving $work: something is still mounted below it" >&2
    return
  fi
  rm -rf "$work"
}
trap cleanup EXIT
root="$work/root"

echo "building the verification root from $mirror (a few minutes)"
# debootstrap does not resolve the alternative dependencies of npm, so npm is added by apt inside
# the new root, from the same mirror, together with the C compiler and headers that Go's cgo
# builds need (the network package, packages with C parts), as the real Go images carry them.
debootstrap --variant=minbase --include=python3,nodejs,golang-go bookworm "$root" "$mirror" \
  >"$work/debootstrap.log" 2>&1 || {
  tail -n 30 "$work/debootstrap.log" >&2
  exit 1
}
rm -f "$root/etc/resolv.conf"
cp /etc/resolv.conf "$root/etc/resolv.conf"
{
  chroot "$root" apt-get update &&
    DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y --no-install-recommends npm gcc libc6-dev
} >"$work/apt.log" 2>&1 || {
  tail -n 30 "$work/apt.log" >&2
  exit 1
}
chroot "$root" apt-get clean
: >"$root/etc/resolv.conf"

# The paths the profiles run.
mkdir -p "$root/usr/local/bin" "$root/usr/local/go/bin"
ln -sf /usr/bin/python3 "$root/usr/local/bin/python"
ln -sf /usr/bin/node "$root/usr/local/bin/node"
ln -sf /usr/bin/npm "$root/usr/local/bin/npm"
ln -sf /usr/lib/go/bin/go "$root/usr/local/go/bin/go"
ln -sf /usr/lib/go/bin/gofmt "$root/usr/local/go/bin/gofmt"
# Package caches are not needed inside the image.
rm -rf "$root/var/cache/apt/archives/"*.deb "$root/var/lib/apt/lists/"*

first=${missing[0]}
tar -C "$root" -c . | "$docker_cmd" import \
  --change 'ENV PATH=/usr/local/go/bin:/usr/local/bin:/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin' \
  --change "LABEL io.tavix.stand-in=$stand_in_version" \
  - "$first" >/dev/null
for image in "${missing[@]:1}"; do
  "$docker_cmd" tag "$first" "$image"
done
# Older stand-ins that no container uses any more go; one still in use stays until it is not.
for id in "${replaced[@]}"; do
  "$docker_cmd" image rm "$id" >/dev/null 2>&1 || true
done
echo "built: ${missing[*]}"
