#!/usr/bin/env bash
# The debug adapter's sessions (dap.test.mjs) through the protocol's test client, the version
# pinned in package-lock.json (npm ci installs it when node_modules is missing or older than
# the lock file), against the programs of TREEVM_BIN through the front end's `treevm dap`.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
: "${TREEVM_BIN:?TREEVM_BIN names the folder of the programs}"
export TREEVM_BIN="$(realpath "$TREEVM_BIN")"
stamp="$here/node_modules/.package-lock.json"
if [[ ! "$stamp" -nt "$here/package-lock.json" || ! "$stamp" -nt "$here/package.json" ]]; then
  (cd "$here" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi
export TREEVM="$here/../../tools/treevm/treevm"
exec node --test "$here/dap.test.mjs"
