#!/usr/bin/env bash
# The web application's size and, in headless Chromium, the time from
# navigation to each page's first data, against the demo (scripts/run.sh
# --no-build, started and stopped here: build first) or, with
# OLVARIS_WEB_BASE_URL set, against the simulator's front of a demo already
# running.
# Usage: bench/website/run_bench.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/lib.sh"
"$ROOT/website/build.sh"
cd "$ROOT/website"
if [ -n "${OLVARIS_WEB_BASE_URL:-}" ]; then
  exec node "$here/bench.mjs"
fi

demo="$(mktemp -d /tmp/olvaris-web-bench.XXXXXX)"
DEMO_DIR="$demo/demo" "$ROOT/scripts/run.sh" --no-build >"$demo/run.log" 2>&1 &
demo_pid=$!
finish() {
  # run.sh stops the component and its services when it ends.
  kill -TERM "$demo_pid" 2>/dev/null || true
  wait "$demo_pid" 2>/dev/null || true
  rm -rf "$demo"
}
trap finish EXIT
# The demo prints the pages' addresses once its CAD file was synced.
until grep -q '^Running;' "$demo/run.log"; do
  kill -0 "$demo_pid" 2>/dev/null || { cat "$demo/run.log" >&2; exit 1; }
  sleep 0.2
done
front="$(grep -o 'https://localhost:[0-9]*/cad-recordings' "$demo/run.log" | head -n 1)"
OLVARIS_WEB_BASE_URL="${front%/cad-recordings}" node "$here/bench.mjs"
