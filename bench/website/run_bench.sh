#!/usr/bin/env bash
# The web application's size and load time. Usage: run_bench.sh
# With OLVARIS_WEB_BASE_URL set (the simulator's front of a running demo) the
# pages load from the service; otherwise from a static HTTPS server of website/dist.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../website/build.sh"
cd "$here/../../website"
node "$here/bench.mjs"
