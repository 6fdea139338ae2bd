#!/usr/bin/env bash
# The pages in headless Chromium against the running service: the component's
# own HTTPS server with the embedded pages, reached through the simulator's
# embedded-browser front (which adds the user token), as the Stavelin client
# shows them. The run has a nats-server of its own: a simulator answers every
# database-user and connection-info request on its broker, so two runs on one
# broker would answer each other's components.
# Usage: service_pages.sh QUEMBRA_OLVARIS STAVELIN_SIM [COMMAND...]
# COMMAND (default: the browser tests) runs in website/ with
# OLVARIS_WEB_BASE_URL naming the front (and the OLVARIS_SIM_* and
# OLVARIS_SERVICE_* variables exported below). OLVARIS_WEB_SETUP names a script
# sourced before the simulator starts: it may write its own scenario.json and
# data/CAD.json below $work, add to sim_args and export what COMMAND needs.
set -euo pipefail
program="$1"
sim="$2"
shift 2
(($#)) || set -- node --test browser-tests/
source "$(dirname "$0")/../../scripts/lib.sh"

work="$(mktemp -d "${OLVARIS_TEST_TMP:-/tmp}/web-service.XXXXXX")"
pids=()
cleanup() {
  local p failed=()
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # The simulator and the service end cleanly when asked to; any other end
  # (a sanitizer's finding, whose report is in their log) fails the run.
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || failed+=("$p"); done
  if ((${#failed[@]})); then
    log "ended with an error: process ${failed[*]} (the simulator is ${sim_pid:-not started})"
    tail -n 80 "$work/sim.log" "$work/console.log" >&2 || true
  fi
  stop_services
  rm -rf "$work"
  # Otherwise the run ends with the status it had.
  ((${#failed[@]} == 0)) || exit 1
}
trap cleanup EXIT
mkdir -p "$work"/{install,data,cad,services}
SERVICE_TMP="$work/services"
start_nats

testcert self-signed "$work/cert.pem" "$work/key.pem" "$work/component.p12"
echo '{"systemName": "Web Test VMS", "users": [{"token": "web-admin", "canManageSystem": true}]}' >"$work/scenario.json"
sim_args=()
[ -z "${OLVARIS_WEB_SETUP:-}" ] || source "$OLVARIS_WEB_SETUP"

sim_port="$(free_port)"
base_port=$((sim_port - 4))
front_port="$(free_port)"
api_key="web-$(openssl rand -hex 8)"
"$sim" --scenario "$work/scenario.json" --cert "$work/cert.pem" --key "$work/key.pem" --port "$sim_port" \
  --api-key "$api_key" --watch-pid "$$" --nats "$OLVARIS_TEST_NATS_URL" \
  --front-upstream "localhost:$((base_port + 46))" --front-port "$front_port" --journal "$work/journal.jsonl" \
  "${sim_args[@]}" >"$work/sim.log" 2>&1 &
pids+=("$!")
sim_pid="$!"
wait_port "$sim_port" 30 && wait_port "$front_port" 30 || { cat "$work/sim.log" >&2; exit 1; }

write_registry "$work/registry.json" "$work/cert.pem" "$api_key" "$work/component.p12"
write_env_json "$work/install/env.json" "$work/data" "$base_port" "$OLVARIS_TEST_NATS_PORT"
python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
cad = {"path": work + "/cad", "fileName": "dispatch.csv", "cadMappings": {}, "csvDelimiter": ",", "enabled": False,
       "username": "", "password": "", "isNetworkDrive": False, "fileFormat": "csv"}
if not os.path.exists(work + "/data/CAD.json"):
    fd = os.open(work + "/data/CAD.json", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as f:
        json.dump(cad, f, indent=1)
PY

cp "$program" "$work/install/QuembraOlvaris"
OLVARIS_REGISTRY_FILE="$work/registry.json" OLVARIS_TELEMETRY_ENDPOINT="https://localhost:$sim_port" \
  OLVARIS_TELEMETRY_CA_FILE="$work/cert.pem" "$work/install/QuembraOlvaris" debug >"$work/console.log" 2>&1 &
pids+=("$!")
if ! wait_port $((base_port + 46)) 60; then
  tail -n 30 "$work/data/logs/olvaris-stavelin-component.log" >&2 || cat "$work/console.log" >&2
  exit 1
fi

cd "$ROOT/website"
# Tests that change the scenario (SIGHUP reloads it), read the journal or the
# component's log, or talk to the component without the front.
export OLVARIS_SIM_SCENARIO="$work/scenario.json" OLVARIS_SIM_PID="$sim_pid" OLVARIS_SIM_LOG="$work/sim.log" \
  OLVARIS_SIM_JOURNAL="$work/journal.jsonl" OLVARIS_SERVICE_PORT=$((base_port + 46)) \
  OLVARIS_SERVICE_LOG="$work/data/logs/olvaris-stavelin-component.log"
OLVARIS_WEB_BASE_URL="https://localhost:$front_port" "$@"
