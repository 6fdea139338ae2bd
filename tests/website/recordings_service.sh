#!/usr/bin/env bash
# The CAD recordings page against the running service with CAD on: the
# simulated Stavelin server (cameras with recorded events, database
# provisioning on the real PostgreSQL, the embedded-browser front), the
# component with an empty CAD folder, a PostgreSQL cluster of its own (the
# program's database name is fixed, so it cannot share one) and a nats-server
# of its own (a simulator answers every database-user request on its broker,
# so runs sharing one would answer each other's components). Recordings come
# only from CAD files the command drops into the folder, synced by the service
# itself.
# Usage: recordings_service.sh QUEMBRA_OLVARIS STAVELIN_SIM [COMMAND...]
# COMMAND (default: the live recordings tests) runs in website/ with
#   OLVARIS_WEB_BASE_URL  the front's address
#   OLVARIS_SERVICE_URL   the component's own HTTPS server (no user token added there)
#   OLVARIS_CAD_DIR       the watched CAD folder
#   OLVARIS_SIM_SCENARIO  the simulator's scenario file (SIGHUP to OLVARIS_SIM_PID reloads it,
#                         which it notes in OLVARIS_SIM_LOG)
#   OLVARIS_CAD_DB        the component's database (psql -d), on OLVARIS_TEST_PG_*
#   OLVARIS_SERVICE_LOG   the component's log file
set -euo pipefail
program="$1"
sim="$2"
shift 2
(($#)) || set -- node --test --test-concurrency=1 browser-tests/recordings_live.mjs
source "$(dirname "$0")/../../scripts/lib.sh"

work="$(mktemp -d "${OLVARIS_TEST_TMP:-/tmp}/web-recordings.XXXXXX")"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  stop_services
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work"/{install,data,cad,services}
SERVICE_TMP="$work/services"
start_postgres
start_nats

testcert self-signed "$work/cert.pem" "$work/key.pem" "$work/component.p12"

# Three officers with one recorded event in each of their dispatch windows
# (a dispatch every 20 minutes from 2026-01-10 00:00 UTC, cycling over
# them), and a fourth whose one event has no times.
python3 - "$work/scenario.json" <<'PY'
import datetime, json, sys
base = datetime.datetime(2026, 1, 10, tzinfo=datetime.timezone.utc)
iso = lambda t: t.strftime("%Y-%m-%dT%H:%M:%SZ")
officers = ["Ann Carter", "Ben Okafor", "Carla Reyes"]
cams = [{"id": "cam-%d" % k, "name": n, "recordedEvents": []} for k, n in enumerate(officers)]
for i in range(400):
    t = base + datetime.timedelta(minutes=20 * i)
    cams[i % 3]["recordedEvents"].append(
        {"id": 7000 + i, "start": iso(t + datetime.timedelta(minutes=2)), "end": iso(t + datetime.timedelta(minutes=12))})
cams.append({"id": "cam-dev", "name": "Dev Patel", "recordedEvents": [{"id": 6999, "start": "", "end": ""}]})
json.dump({"systemName": "Web Test VMS", "users": [{"token": "web-admin", "canManageSystem": True}],
           "cameras": cams}, open(sys.argv[1], "w"))
PY

sim_port="$(free_port)"
base_port=$((sim_port - 4))
front_port="$(free_port)"
api_key="web-$(openssl rand -hex 8)"
"$sim" --scenario "$work/scenario.json" --cert "$work/cert.pem" --key "$work/key.pem" --port "$sim_port" \
  --api-key "$api_key" --watch-pid "$$" --nats "$OLVARIS_TEST_NATS_URL" \
  --front-upstream "localhost:$((base_port + 46))" --front-port "$front_port" \
  --pg-host "$OLVARIS_TEST_PG_HOST" --pg-port "$OLVARIS_TEST_PG_PORT" --pg-admin-user "$OLVARIS_TEST_PG_USER" \
  --pg-admin-password "$OLVARIS_TEST_PG_PASSWORD" >"$work/sim.log" 2>&1 &
pids+=("$!")
sim_pid="$!"
wait_port "$sim_port" 30 && wait_port "$front_port" 30 || { cat "$work/sim.log" >&2; exit 1; }

write_registry "$work/registry.json" "$work/cert.pem" "$api_key" "$work/component.p12"
write_env_json "$work/install/env.json" "$work/data" "$base_port" "$OLVARIS_TEST_NATS_PORT"
python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
cad = {"path": work + "/cad", "fileName": "dispatch.csv",
       "cadMappings": {"officerNameColumn": "Officer", "caseNumberColumn": "Case", "dispatchIdColumn": "Dispatch",
                       "categoryColumn": "CallType", "dispatchTimeColumn": "Dispatched",
                       "clearanceTimeColumn": "Cleared"},
       "csvDelimiter": ",", "enabled": True, "username": "", "password": "", "isNetworkDrive": False,
       "fileFormat": "csv"}
fd = os.open(work + "/data/CAD.json", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
with os.fdopen(fd, "w") as f:
    json.dump(cad, f, indent=1)
PY

cp "$program" "$work/install/QuembraOlvaris"
log_file="$work/data/logs/olvaris-stavelin-component.log"
# The component connects to NATS in a task of its own and does not wait for
# it: a CAD manager that starts first cannot fetch its database credentials
# and stays off. Then the component is started again.
for ((try = 1; try <= 3; try++)); do
  OLVARIS_REGISTRY_FILE="$work/registry.json" OLVARIS_TELEMETRY_ENDPOINT="https://localhost:$sim_port" \
    OLVARIS_TELEMETRY_CA_FILE="$work/cert.pem" "$work/install/QuembraOlvaris" debug >"$work/console.log" 2>&1 &
  pids+=("$!")
  component_pid="$!"
  # The CAD manager runs once it watches the folder (database made and migrated).
  for ((i = 0; i < 900; i++)); do
    grep -qF "started watching $work/cad" "$log_file" 2>/dev/null && break 2
    grep -qF '"failed to get database user data"' "$log_file" 2>/dev/null && break
    kill -0 "$component_pid" 2>/dev/null || break 2
    sleep 0.1
  done
  grep -qF '"failed to get database user data"' "$log_file" 2>/dev/null || break
  kill "$component_pid" 2>/dev/null || true
  wait "$component_pid" 2>/dev/null || true
  mv "$log_file" "$log_file.$try"
done
if ! grep -qF "started watching $work/cad" "$log_file" 2>/dev/null || ! wait_port $((base_port + 46)) 30; then
  tail -n 30 "$log_file" >&2 || cat "$work/console.log" >&2
  exit 1
fi
db=quembra_olvaris_cad

cd "$ROOT/website"
status=0
OLVARIS_WEB_BASE_URL="https://localhost:$front_port" OLVARIS_SERVICE_URL="https://localhost:$((base_port + 46))" \
  OLVARIS_CAD_DIR="$work/cad" \
  OLVARIS_SIM_SCENARIO="$work/scenario.json" OLVARIS_SIM_PID="$sim_pid" OLVARIS_SIM_LOG="$work/sim.log" \
  OLVARIS_CAD_DB="$db" \
  OLVARIS_SERVICE_LOG="$log_file" "$@" || status=$?
if ((status)); then
  echo "== last lines of the component's log" >&2
  tail -n 40 "$log_file" >&2 || true
fi
exit "$status"
