# Sourced by service_pages.sh before the simulator starts, for the CAD
# settings pages: a PostgreSQL cluster of this run's own (the component's
# database name is fixed, so it cannot share the test run's), a camera that
# dispatches can match, the mount.cifs stand-in, and
# a stored share setting whose password the share refuses.
# Exports OLVARIS_WEB_CAD_DIR, OLVARIS_WEB_XML_DIR and OLVARIS_WEB_SHARE_DIR.
start_postgres || exit 1
sim_args+=(--pg-host "$OLVARIS_TEST_PG_HOST" --pg-port "$OLVARIS_TEST_PG_PORT"
  --pg-admin-user "$OLVARIS_TEST_PG_USER" --pg-admin-password "$OLVARIS_TEST_PG_PASSWORD")
cat >"$work/scenario.json" <<'JSON'
{"systemName": "Web Test VMS", "users": [{"token": "web-admin", "canManageSystem": true}],
 "cameras": [{"id": "cam-ann", "name": "Ann Carter", "recordedEvents": [
   {"id": 101, "start": "2026-01-10T08:10:00Z", "end": "2026-01-10T08:20:00Z"}]}]}
JSON

mkdir -p "$work/share" "$work/xml"
# The share's password, Latin-1 bytes as the service decodes them: "pässwörd".
printf 'p\344ssw\366rd' >"$work/share/expected"
printf 'Officer,officerId,Case,Dispatch,Category,Dispatched,Cleared\n' >"$work/cad/dispatch.csv"
python3 - "$work" <<'PY'
import base64, json, os, sys
work = sys.argv[1]
cad = {"path": "/" + work + "/cad", "fileName": "dispatch.csv", "csvDelimiter": ",", "enabled": True,
       "username": "cad-reader", "password": base64.b64encode(b"old-secret").decode(), "isNetworkDrive": True,
       "fileFormat": "csv",
       "cadMappings": {"officerNameColumn": "Officer", "dispatchIdColumn": "Dispatch", "categoryColumn": "Category",
                       "dispatchTimeColumn": "Dispatched", "clearanceTimeColumn": "Cleared",
                       "caseNumberColumn": "Case"}}
fd = os.open(work + "/data/CAD.json", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
with os.fdopen(fd, "w") as f:
    json.dump(cad, f, indent=1)
PY
export PATH="$ROOT/tests/website/share-standin:$PATH"
export OLVARIS_WEB_SHARE_DIR="$work/share" OLVARIS_WEB_CAD_DIR="$work/cad" OLVARIS_WEB_XML_DIR="$work/xml"
