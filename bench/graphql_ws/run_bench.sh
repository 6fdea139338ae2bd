#!/usr/bin/env bash
# The GraphQL WebSocket benchmark: builds the bench and the transport tests'
# server, then runs it (it starts the server itself).
# Usage: bench/graphql_ws/run_bench.sh [build dir] [graphql_ws_bench options...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
[ "$#" -gt 0 ] && shift
cmake --build "$build" --parallel "${OLVARIS_JOBS:-4}" --target graphql_ws_bench
"$build/bench/graphql_ws/graphql_ws_bench" "$@"
