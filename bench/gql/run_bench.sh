#!/usr/bin/env bash
# Runs the GraphQL benchmark on both implementations.
# Usage: run_bench.sh [build dir] [more Google Benchmark flags]
# The engine's runs are repeated and interleaved in random order, so the
# default and the serial executor see the same load; the medians compare.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
shift || true
cmake --build "$build" --target gql_bench
"$build/bench/gql/gql_bench" --benchmark_min_time=0.5 --benchmark_repetitions=6 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true "$@"
cd "$here/node"
[ -d node_modules/graphql ] || npm ci --no-audit --no-fund
node bench.mjs
