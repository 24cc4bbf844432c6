#!/usr/bin/env bash
# Runs the Node.js that scripts/setup.sh installed from the npm registry (the version pinned in
# package.json), whatever Node.js the system has or lacks.
set -euo pipefail
case "$(uname -m)" in
  x86_64) cpu=x64 ;;
  aarch64) cpu=arm64 ;;
  *) echo "no Node.js package for this processor ($(uname -m))" >&2; exit 1 ;;
esac
exec "$(cd "$(dirname "$0")/.." && pwd)/node_modules/node-linux-$cpu/bin/node" "$@"
