#!/usr/bin/env bash
# SUCCESS to the cadRecordings events of 100 subscriptions on 1,000,000
# dispatches, against a PostgreSQL of its own that records every statement
# (pg_stat_statements), so that the rounds report the server's load too.
# Usage: bench/resolvers/run_bench.sh [benchmark arguments...]   (build first)
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
SERVICE_TMP="$(mktemp -d /tmp/olvaris-bench.XXXXXX)"
SERVICE_DIRS+=("$SERVICE_TMP")
trap stop_services EXIT
OLVARIS_PG_PRELOAD=pg_stat_statements start_postgres
"$BUILD_DIR/bench/resolvers/recordings_push_bench" "$@"
