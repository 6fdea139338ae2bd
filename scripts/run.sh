#!/usr/bin/env bash
# Runs the component against a simulated Stavelin server, PostgreSQL and NATS,
# and feeds it one CAD file, so the whole CAD road can be watched.
#
# Usage: scripts/run.sh [--once] [--no-build]
#   --once      exit (stopping everything) once the CAD file was processed
#   --no-build  use the programs already in $BUILD_DIR
# Everything of a run lives in $DEMO_DIR (default $BUILD_DIR/demo), which is
# made afresh on every start.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

once=0
build=1
for a in "$@"; do
  case "$a" in
    --once) once=1 ;;
    --no-build) build=0 ;;
    -h | --help)
      sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "unknown argument $a (see --help)" >&2
      exit 2
      ;;
  esac
done

DEMO_DIR="${DEMO_DIR:-$BUILD_DIR/demo}"
DEMO_SRC="$ROOT/scripts/demo"

if ((build)); then
  install_missing_packages
  [ -x "$ROOT/website/build.sh" ] && "$ROOT/website/build.sh"
  build_all Release
fi
PROGRAM="$BUILD_DIR/cmd/stavelincomponent/QuembraOlvaris"
SIM="$BUILD_DIR/tools/stavelin-sim/stavelin-sim"
for p in "$PROGRAM" "$SIM"; do
  [ -x "$p" ] || { log "missing $p (build first, or drop --no-build)"; exit 1; }
done

rm -rf "$DEMO_DIR"
mkdir -p "$DEMO_DIR"/{install,data,cad-drop,sim}
SERVICE_TMP="$DEMO_DIR/services"
mkdir -p "$SERVICE_TMP"

component_pid=""
# The component first, while the simulator can still take its pages back.
stop_all() {
  if [ -n "$component_pid" ] && kill -0 "$component_pid" 2>/dev/null; then
    log "stopping the component"
    kill -INT "$component_pid" 2>/dev/null || true
    local i
    for ((i = 0; i < 150; i++)); do
      kill -0 "$component_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$component_pid" 2>/dev/null || true
    local rc=0
    wait "$component_pid" 2>/dev/null || rc=$?
    log "the component ended with exit code $rc"
  fi
  component_pid=""
  stop_services
}
trap stop_all EXIT
trap 'exit 130' INT TERM

start_postgres
start_nats

# --- simulated Stavelin server -------------------------------------------
log "throw-away certificate for the simulator"
# The same as the component's own web server certificate, as the installer
# leaves it: PKCS#12 without a password.
testcert self-signed "$DEMO_DIR/sim/cert.pem" "$DEMO_DIR/sim/key.pem" "$DEMO_DIR/component.p12"
api_key="demo-$(openssl rand -hex 16)"
cp "$DEMO_SRC/scenario.json" "$DEMO_DIR/sim/scenario.json"
: >"$DEMO_DIR/sim/journal.jsonl"

# The component finds the server's API at basePort + 4 and serves its own
# pages at basePort + 46; the simulator's front plays the Stavelin client's
# embedded browser in front of them.
sim_port="$(free_port)"
base_port=$((sim_port - 4))
front_port="$(free_port)"
# In a session of its own, so that Ctrl+C leaves it to take the pages back.
start_service stavelin-sim "$sim_port" setsid "$SIM" --scenario "$DEMO_DIR/sim/scenario.json" \
  --cert "$DEMO_DIR/sim/cert.pem" --key "$DEMO_DIR/sim/key.pem" --journal "$DEMO_DIR/sim/journal.jsonl" \
  --port "$sim_port" --api-key "$api_key" --watch-pid "$$" --nats "$OLVARIS_TEST_NATS_URL" \
  --front-upstream "localhost:$((base_port + 46))" --front-port "$front_port" \
  --pg-host "$OLVARIS_TEST_PG_HOST" --pg-port "$OLVARIS_TEST_PG_PORT" \
  --pg-admin-user "$OLVARIS_TEST_PG_USER" --pg-admin-password "$OLVARIS_TEST_PG_PASSWORD"
log "stavelin-sim on https://localhost:$sim_port"

# --- the component's settings ----------------------------------------------
cp "$PROGRAM" "$DEMO_DIR/install/QuembraOlvaris"
write_registry "$DEMO_DIR/registry.json" "$DEMO_DIR/sim/cert.pem" "$api_key" "$DEMO_DIR/component.p12"
write_env_json "$DEMO_DIR/install/env.json" "$DEMO_DIR/data" "$base_port" "$OLVARIS_TEST_NATS_PORT"
python3 - "$DEMO_DIR" <<'PY'
import json, os, sys
demo = sys.argv[1]
cad = {"path": demo + "/cad-drop", "fileName": "dispatch.csv",
       "cadMappings": {"officerNameColumn": "Officer", "caseNumberColumn": "Case",
                       "dispatchIdColumn": "Dispatch", "categoryColumn": "CallType",
                       "dispatchTimeColumn": "Dispatched", "clearanceTimeColumn": "Cleared"},
       "csvDelimiter": ",", "enabled": True, "username": "", "password": "",
       "isNetworkDrive": False, "fileFormat": "csv"}
fd = os.open(demo + "/data/CAD.json", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
with os.fdopen(fd, "w") as f:
    json.dump(cad, f, indent=1)
PY

export OLVARIS_REGISTRY_FILE="$DEMO_DIR/registry.json"
# Telemetry goes to the simulator's ingestion endpoint, never to the cloud.
export OLVARIS_TELEMETRY_ENDPOINT="https://localhost:$sim_port"
export OLVARIS_TELEMETRY_CA_FILE="$DEMO_DIR/sim/cert.pem"

LOG_FILE="$DEMO_DIR/data/logs/olvaris-stavelin-component.log"
JOURNAL="$DEMO_DIR/sim/journal.jsonl"

# wait_log TEXT SECONDS: until the component's log has a line with TEXT.
wait_log() {
  local text="$1" secs="$2" i
  for ((i = 0; i < secs * 10; i++)); do
    grep -qF "$text" "$LOG_FILE" 2>/dev/null && return 0
    kill -0 "$component_pid" 2>/dev/null || { log "the component ended; see $LOG_FILE"; return 1; }
    sleep 0.1
  done
  log "no \"$text\" in $LOG_FILE after ${secs}s"
  return 1
}

# --- the component ---------------------------------------------------------
log "starting QuembraOlvaris debug"
"$DEMO_DIR/install/QuembraOlvaris" debug >"$DEMO_DIR/console.log" 2>&1 &
component_pid=$!
wait_log "started watching $DEMO_DIR/cad-drop" 60 || { tail -n 20 "$LOG_FILE" >&2 || true; exit 1; }

log "dropping the CAD file into $DEMO_DIR/cad-drop"
cp "$DEMO_SRC/dispatch.csv" "$DEMO_DIR/cad-drop/dispatch.csv"
wait_log "CAD file took" 60 || { tail -n 20 "$LOG_FILE" >&2 || true; exit 1; }

# --- where to look -----------------------------------------------------------
psql_cmd="PGPASSWORD=$OLVARIS_TEST_PG_PASSWORD psql -h $OLVARIS_TEST_PG_HOST -p $OLVARIS_TEST_PG_PORT -U $OLVARIS_TEST_PG_USER -d quembra_olvaris_cad"
query="SELECT d.dispatch_number, d.officer, d.category, e.event_id, e.camera_id FROM cad.dispatches d JOIN cad.eventdispatches l ON l.dispatch_id = d.id JOIN cad.events e ON e.event_id = l.event_id ORDER BY 1, 4"

echo
echo "The CAD file was processed:"
grep -F '"cad file synced"' "$LOG_FILE" | tail -n 1
echo
echo "The component's pages, as the Stavelin client shows them (its user token added;"
echo "the browser must accept the demo's throw-away certificate):"
for page in cad-recordings cad-settings connection-file snapshots; do
  echo "  https://localhost:$front_port/$page"
done
echo
echo "Service log:        $LOG_FILE"
echo "Simulator journal:  $JOURNAL"
echo "Category assignments the simulator received:"
python3 - "$JOURNAL" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    j = json.loads(line)
    if j.get("subject") == "internal.recording.event.category":
        for a in j.get("assignments") or []:
            print("  event %s: %s" % (a.get("eventId"), ", ".join(a.get("categories", {}))))
PY
echo
echo "Rows in the component's database (the command works while the demo runs):"
echo "  $psql_cmd -c \"$query\""
if command -v psql >/dev/null 2>&1; then
  PGPASSWORD="$OLVARIS_TEST_PG_PASSWORD" psql -h "$OLVARIS_TEST_PG_HOST" -p "$OLVARIS_TEST_PG_PORT" \
    -U "$OLVARIS_TEST_PG_USER" -d quembra_olvaris_cad -c "$query" | sed 's/^/  /'
fi

if ((once)); then
  exit 0
fi
echo "Running; drop more files into $DEMO_DIR/cad-drop. Ctrl+C stops everything."
# Ctrl+C reaches the component too, which then stops by itself.
rc=0
wait "$component_pid" || rc=$?
component_pid=""
log "the component ended with exit code $rc"
