#!/usr/bin/env bash
# SUCCESS to the cadRecordings events of 100 subscriptions on 1,000,000
# dispatches, against a PostgreSQL of its own that records every statement
# (pg_stat_statements), so that the rounds report the server's load too.
# --baseline runs another build of the benchmark (say, of an earlier commit)
# against the same server and data first, then the current one.
# Usage: bench/resolvers/run_bench.sh [--baseline BIN] [benchmark arguments...]   (build first)
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
baseline=""
if [ "${1:-}" = "--baseline" ]; then
  baseline="$2"
  shift 2
  [ -x "$baseline" ] || { echo "missing baseline $baseline" >&2; exit 1; }
fi
SERVICE_TMP="$(mktemp -d /tmp/olvaris-bench.XXXXXX)"
SERVICE_DIRS+=("$SERVICE_TMP")
trap stop_services EXIT
OLVARIS_PG_PRELOAD=pg_stat_statements start_postgres
if [ -n "$baseline" ]; then
  echo "== baseline: $baseline"
  "$baseline" "$@"
  echo "== current: $BUILD_DIR/bench/resolvers/recordings_push_bench"
fi
"$BUILD_DIR/bench/resolvers/recordings_push_bench" "$@"
