#!/usr/bin/env bash
# Runs the Node.js that scripts/setup.sh installed from the npm registry (the version pinned in
# package.json), whatever Node.js the system has or lacks.
exec "$(cd "$(dirname "$0")/.." && pwd)/node_modules/.bin/node" "$@"
