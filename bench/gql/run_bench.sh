#!/usr/bin/env bash
# Runs the GraphQL benchmark on both implementations. Usage: run_bench.sh [build dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
cmake --build "$build" --target gql_bench
"$build/bench/gql/gql_bench" --benchmark_min_time=2
cd "$here/node"
[ -d node_modules/graphql ] || npm install --no-audit --no-fund
node bench.mjs
