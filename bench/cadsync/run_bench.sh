#!/usr/bin/env bash
# The sync benchmark against a PostgreSQL of its own with fsync on (commits
# cost what they cost in production) that records every statement
# (pg_stat_statements, with the statements that triggers run): after the
# runs, the statements by total time on the server, with their calls and rows.
# Usage: bench/cadsync/run_bench.sh [benchmark arguments...]   (build first)
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
SERVICE_TMP="$(mktemp -d /tmp/olvaris-bench.XXXXXX)"
SERVICE_DIRS+=("$SERVICE_TMP")
trap stop_services EXIT
OLVARIS_PG_FSYNC=on OLVARIS_PG_PRELOAD=pg_stat_statements start_postgres
export PGPASSWORD="$OLVARIS_TEST_PG_PASSWORD"
psql=(psql -X -q -h "$OLVARIS_TEST_PG_HOST" -p "$OLVARIS_TEST_PG_PORT" -U "$OLVARIS_TEST_PG_USER" -d postgres)
"${psql[@]}" -c "CREATE EXTENSION IF NOT EXISTS pg_stat_statements"
# The statements that triggers run are listed on their own too.
"${psql[@]}" -c "ALTER SYSTEM SET pg_stat_statements.track = 'all'" -c "SELECT pg_reload_conf()" >/dev/null
"$BUILD_DIR/bench/cadsync/cadsync_bench" "$@"
echo "== statements on the server, all runs (pg_stat_statements)"
"${psql[@]}" -c "SELECT calls, rows, round(total_exec_time::numeric, 0) AS total_ms,
                        round((total_exec_time / greatest(calls, 1))::numeric, 3) AS mean_ms,
                        left(regexp_replace(query, '\s+', ' ', 'g'), 90) AS statement
                 FROM pg_stat_statements ORDER BY total_exec_time DESC LIMIT 25"
