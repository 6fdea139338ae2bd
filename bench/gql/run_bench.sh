#!/usr/bin/env bash
# Runs the GraphQL benchmark beside the reference JavaScript implementation.
# Usage: run_bench.sh [--baseline BIN] [--rounds N] [build dir] [more Google Benchmark flags]
# Each round runs the engine's benchmarks (repeated and interleaved in random
# order, so the default and the serial executor see the same load), then
# node's. With --baseline an earlier build's gql_bench runs first in every
# round, and the answers of both builds must be byte-identical. summary.py
# gives each side's median over the rounds and the ratios, by wall time and
# by CPU time (on a loaded machine the second is the one to compare).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
baseline=""
rounds=3
while [ $# -gt 0 ]; do
  case "$1" in
    --baseline) baseline="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    *) break ;;
  esac
done
build="${1:-$here/../../build}"
shift || true
cmake --build "$build" --target gql_bench
current="$build/bench/gql/gql_bench"
(cd "$here/node" && { [ -d node_modules/graphql ] || npm ci --no-audit --no-fund; })

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$current" --answers >"$out/answers.current"
echo "answers sha256: $(sha256sum <"$out/answers.current" | cut -c1-64) (this build)"
if [ -n "$baseline" ]; then
  [ -x "$baseline" ] || { echo "missing baseline $baseline" >&2; exit 1; }
  "$baseline" --answers >"$out/answers.baseline"
  echo "answers sha256: $(sha256sum <"$out/answers.baseline" | cut -c1-64) (baseline)"
  cmp -s "$out/answers.baseline" "$out/answers.current" || { echo "the answers differ" >&2; exit 1; }
fi

flags=(--benchmark_min_time=0.5 --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
  --benchmark_format=json "$@")
for ((r = 1; r <= rounds; r++)); do
  echo "== round $r of $rounds"
  [ -z "$baseline" ] || "$baseline" "${flags[@]}" >"$out/baseline.$r.json"
  "$current" "${flags[@]}" >"$out/current.$r.json"
  (cd "$here/node" && node bench.mjs) | tee "$out/node.$r.txt"
done
python3 "$here/summary.py" "$out"
python3 "$here/summary.py" "$out" --cpu
