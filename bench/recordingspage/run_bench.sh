#!/usr/bin/env bash
# The recordings page on 1,000,000 dispatches: from a filter change (search
# text, an officer, a sort click, the next page) to the new rows shown in
# headless Chromium, median of 20 each, against the running service with the
# simulated Stavelin server and its own PostgreSQL and NATS (recordings_service.sh).
# Usage: bench/recordingspage/run_bench.sh   (build first: scripts/test.sh or build_all)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/lib.sh"
"$ROOT/website/build.sh"
SERVICE_TMP="$(mktemp -d /tmp/olvaris-bench.XXXXXX)"
SERVICE_DIRS+=("$SERVICE_TMP")
trap stop_services EXIT
export OLVARIS_TEST_TMP="$SERVICE_TMP"
"$ROOT/tests/website/recordings_service.sh" "$BUILD_DIR/cmd/stavelincomponent/QuembraOlvaris" \
  "$BUILD_DIR/tools/stavelin-sim/stavelin-sim" \
  sh -c "PGPASSWORD=\"\$OLVARIS_TEST_PG_PASSWORD\" psql -q -v ON_ERROR_STOP=1 -h \"\$OLVARIS_TEST_PG_HOST\" \
    -p \"\$OLVARIS_TEST_PG_PORT\" -U \"\$OLVARIS_TEST_PG_USER\" -d \"\$OLVARIS_CAD_DB\" -f '$here/load.sql' &&
    node '$here/bench.mjs'"
