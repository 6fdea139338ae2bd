#!/usr/bin/env bash
# Installs the locked client packages (npm ci) when the lock file changed.
set -euo pipefail
cd "$(dirname "$0")"
lock_hash="$(sha256sum package-lock.json | cut -d' ' -f1)"
if [ "$(cat node_modules/.olvaris-lock 2>/dev/null || true)" != "$lock_hash" ]; then
  echo "== GraphQL client tests: npm ci" >&2
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_hash" >node_modules/.olvaris-lock
fi
