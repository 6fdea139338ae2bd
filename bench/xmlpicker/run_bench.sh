#!/usr/bin/env bash
# The XML mapping picker on templates of 10,001 and 100,001 elements (or the
# sizes given): opening and each search keystroke, in headless Chromium on the
# built pages. --baseline REV builds the web application of git revision REV
# (its website/ folder alone, with this checkout's packages when its lock
# file is the same) and times both builds in turn.
# Usage: bench/xmlpicker/run_bench.sh [--baseline REV] [elements ...]
#   (the harness's certificate maker comes from the build: build first)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/lib.sh"
rev=""
if [ "${1:-}" = "--baseline" ]; then
  rev="${2:?--baseline needs a git revision}"
  shift 2
fi
"$ROOT/website/build.sh"
export OLVARIS_TESTCERT="${OLVARIS_TESTCERT:-$BUILD_DIR/tools/testcert/olvaris-testcert}"
if [ -z "$rev" ]; then
  exec node "$here/bench.mjs" "$@"
fi

work="$(mktemp -d /tmp/olvaris-picker-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
git -C "$ROOT" archive "$rev" website | tar -x -C "$work"
(
  cd "$work/website"
  if cmp -s package-lock.json "$ROOT/website/package-lock.json"; then
    ln -s "$ROOT/website/node_modules" node_modules
  else
    npm ci --no-audit --no-fund --loglevel=error
  fi
  npx --no-install vite build --logLevel warn
)
OLVARIS_PICKER_BASELINE_DIST="$work/website/dist" node "$here/bench.mjs" "$@"
