#!/usr/bin/env bash
# The web application's size and, in headless Chromium, the time from
# navigation to each page's first data, against the demo (scripts/run.sh
# --no-build, started and stopped here: build first) or, with
# OLVARIS_WEB_BASE_URL set, against the simulator's front of a demo already
# running. --baseline BUILD_DIR starts a second demo with an earlier build's
# programs (its build folder, built with its own web tree) and loads both in
# turn.
# Usage: bench/website/run_bench.sh [--baseline BUILD_DIR]
set -euo pipefail
baseline=""
if [ "${1:-}" = "--baseline" ]; then
  baseline="$(cd "${2:?--baseline needs a build folder}" && pwd)"
  shift 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/lib.sh"
"$ROOT/website/build.sh"
cd "$ROOT/website"
if [ -n "${OLVARIS_WEB_BASE_URL:-}" ]; then
  exec node "$here/bench.mjs"
fi

work="$(mktemp -d /tmp/olvaris-web-bench.XXXXXX)"
pids=()
finish() {
  # run.sh stops the component and its services when it ends.
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT

# A demo of the programs in build folder $2, logging to $work/$1.log.
start_demo() {
  BUILD_DIR="$2" DEMO_DIR="$work/$1" "$ROOT/scripts/run.sh" --no-build >"$work/$1.log" 2>&1 &
  pids+=($!)
}
# The pages' base address once demo $1 has synced its CAD file.
front_of() {
  until grep -q '^Running;' "$work/$1.log"; do
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null || { cat "$work/$1.log" >&2; exit 1; }; done
    sleep 0.2
  done
  local front
  front="$(grep -o 'https://localhost:[0-9]*/cad-recordings' "$work/$1.log" | head -n 1)"
  echo "${front%/cad-recordings}"
}

start_demo current "$BUILD_DIR"
[ -n "$baseline" ] && start_demo baseline "$baseline"
current="$(front_of current)"
if [ -n "$baseline" ]; then
  OLVARIS_WEB_BASELINE_URL="$(front_of baseline)" OLVARIS_WEB_BASE_URL="$current" node "$here/bench.mjs"
else
  OLVARIS_WEB_BASE_URL="$current" node "$here/bench.mjs"
fi
