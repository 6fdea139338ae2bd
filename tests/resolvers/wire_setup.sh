# Sourced by tests/website/service_pages.sh before the simulator starts, for
# the resolvers over the wire: a PostgreSQL cluster of this run's own (the
# component's database name is fixed), cameras that dispatches match, and a
# connection-info answer carrying the simulator's own certificate. CAD starts
# switched off; the tests set it up through the endpoint.
# Exports OLVARIS_WIRE_WORK (the run's folder: data/, cad/, cert.pem).
start_postgres || exit 1
trap 'status=$?; ((status)) && tail -n 40 "$work/data/logs/olvaris-stavelin-component.log" >&2; cleanup' EXIT
sim_args+=(--pg-host "$OLVARIS_TEST_PG_HOST" --pg-port "$OLVARIS_TEST_PG_PORT"
  --pg-admin-user "$OLVARIS_TEST_PG_USER" --pg-admin-password "$OLVARIS_TEST_PG_PASSWORD")
python3 - "$work" <<'PY'
import base64, json, sys
work = sys.argv[1]
def ev(i, start, end):
    return {"id": i, "start": "2026-01-10T%s:00Z" % start, "end": "2026-01-10T%s:00Z" % end}
cameras = [
    {"id": "cam-ann", "name": "Ann", "recordedEvents": [ev(101, "08:10", "08:20"), ev(102, "09:10", "09:20"),
                                                        ev(103, "10:10", "10:20")]},
    {"id": "cam-bob", "name": "Bob", "recordedEvents": [ev(201, "08:40", "08:50"), ev(202, "11:40", "11:50")]},
]
cert = base64.b64encode(open(work + "/cert.pem", "rb").read()).decode()
subject = "components.stavelinserver.olvaris.create-connection-info-requests.v1"
scenario = {"systemName": "Wire & <Test> VMS", "users": [{"token": "wire-admin", "canManageSystem": True}],
            "cameras": cameras,
            "nats": {"replies": {subject: {
                "connectionInfo": {"applicationVersion": "24.2.0",
                                   "authenticationTokenUris": ["https://localhost:29204/IDP/connect/token"],
                                   "blobApiKey": "wire-blob-key-0123", "httpsCertificate": cert},
                "replyStatus": {"statusCode": 0, "statusMessage": ""}}}}}
json.dump(scenario, open(work + "/scenario.json", "w"), indent=1)
PY
export OLVARIS_WIRE_WORK="$work"
