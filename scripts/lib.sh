# Shared shell helpers for scripts/test.sh and scripts/run.sh. Source, don't run.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

# Debian packages the build, the tests and the demo need.
DEB_PACKAGES=(
  build-essential cmake ninja-build pkg-config git openssl ca-certificates procps
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libboost-system-dev libssl-dev libcurl4-openssl-dev libpq-dev
  libexpat1-dev nlohmann-json3-dev libnats-dev libacl1-dev acl zlib1g-dev libbrotli-dev
  nats-server postgresql postgresql-contrib
  chromium python3 fonts-inter clang-format libxml2-utils
)

log() { printf '== %s\n' "$*" >&2; }

install_missing_packages() {
  local missing=()
  local p
  for p in "${DEB_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  # Node.js may come from elsewhere than Debian; only install it when absent.
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
  if ((${#missing[@]})); then
    log "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

build_all() {
  local type="${1:-Release}"
  shift || true
  # ccache, where installed, makes rebuilds in several checkouts cheap.
  local launcher=()
  command -v ccache >/dev/null 2>&1 &&
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${launcher[@]}" "$@" >/dev/null
  # OLVARIS_JOBS bounds the compile jobs when several builds share the machine.
  cmake --build "$BUILD_DIR" --parallel "${OLVARIS_JOBS:-$(nproc)}"
}

# A free TCP port on the loopback address.
free_port() {
  python3 - <<'PY'
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
}

# Services started for tests or the demo; stop_services ends them all.
SERVICE_PIDS=()
SERVICE_DIRS=()
STOP_HOOKS=()

stop_services() {
  local h
  for h in "${STOP_HOOKS[@]}"; do eval "$h" >/dev/null 2>&1 || true; done
  local pid
  for pid in "${SERVICE_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${SERVICE_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  local d
  for d in "${SERVICE_DIRS[@]}"; do rm -rf "$d"; done
  SERVICE_PIDS=(); SERVICE_DIRS=(); STOP_HOOKS=()
}

# wait_port PORT SECONDS: until something listens on 127.0.0.1:PORT.
wait_port() {
  local port="$1" secs="${2:-30}" i
  for ((i = 0; i < secs * 10; i++)); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
  done
  log "nothing listens on port $port after ${secs}s"
  return 1
}

# start_service NAME PORT COMMAND...: runs COMMAND in the background with its
# output in $SERVICE_TMP/NAME.log and waits for PORT to open.
start_service() {
  local name="$1" port="$2"
  shift 2
  "$@" >"$SERVICE_TMP/$name.log" 2>&1 &
  SERVICE_PIDS+=("$!")
  wait_port "$port" 30 || { cat "$SERVICE_TMP/$name.log" >&2; return 1; }
}

# PostgreSQL 15 cluster in a temporary folder, run as the postgres user
# (it refuses root). Exports OLVARIS_TEST_PG_HOST/PORT/USER/PASSWORD.
# fsync is off for speed unless OLVARIS_PG_FSYNC=on (benchmarks of commits);
# OLVARIS_PG_PRELOAD names shared_preload_libraries (pg_stat_statements for
# benchmarks that report the server's load).
start_postgres() {
  local bindir
  bindir="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n1)"
  local dir
  dir="$(mktemp -d /tmp/olvaris-pg.XXXXXX)"
  SERVICE_DIRS+=("$dir")
  local run_as=()
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres:postgres "$dir"
    run_as=(runuser -u postgres --)
  fi
  local port
  port="$(free_port)"
  local pw=olvaris-test
  echo "$pw" >"$dir/pw"
  [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$dir/pw"
  "${run_as[@]}" "$bindir/initdb" -D "$dir/data" -U postgres --pwfile="$dir/pw" -A scram-sha-256 \
    --encoding=UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; return 1; }
  "${run_as[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-h 127.0.0.1 -p $port -k $dir -c fsync=${OLVARIS_PG_FSYNC:-off} -c max_connections=200 \
      ${OLVARIS_PG_PRELOAD:+-c shared_preload_libraries=$OLVARIS_PG_PRELOAD}" start >/dev/null ||
    { cat "$dir/server.log" >&2; return 1; }
  STOP_HOOKS+=("${run_as[*]} $bindir/pg_ctl -D $dir/data -m immediate stop")
  export OLVARIS_TEST_PG_HOST=127.0.0.1 OLVARIS_TEST_PG_PORT="$port"
  export OLVARIS_TEST_PG_USER=postgres OLVARIS_TEST_PG_PASSWORD="$pw"
  log "PostgreSQL on 127.0.0.1:$port"
}

# Plain nats-server on a free port. Exports OLVARIS_TEST_NATS_URL and
# OLVARIS_TEST_NATS_PORT.
start_nats() {
  local port
  port="$(free_port)"
  start_service nats "$port" nats-server -a 127.0.0.1 -p "$port" || return 1
  export OLVARIS_TEST_NATS_PORT="$port" OLVARIS_TEST_NATS_URL="nats://127.0.0.1:$port"
  log "nats-server on 127.0.0.1:$port"
}

# The registry store the component reads at start (OLVARIS_REGISTRY_FILE),
# readable by its owner only: the Stavelin server's certificate and API key
# and the component's own PKCS#12 file.
# Usage: write_registry FILE SERVER_CERT API_KEY COMPONENT_P12
write_registry() {
  python3 - "$@" <<'PY'
import json, os, sys
path, cert, api_key, p12 = sys.argv[1:5]
server = "SOFTWARE\\Quembra Communications\\QUEMBRA Stavelin Server"
registry = {
    server: {"ExternalApiPublicCertificatePath": {"type": "REG_SZ", "value": cert}},
    server + "\\Protected": {"ExternalApiKey": {"type": "REG_SZ", "value": api_key}},
    server + "\\Plugins\\quembra_olvaris": {"CertificatePath": {"type": "REG_SZ", "value": p12}},
}
fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
with os.fdopen(fd, "w") as f:
    json.dump(registry, f, indent=2)
PY
}

# The env.json beside the program: NATS without TLS on NATS_PORT.
# Usage: write_env_json FILE DATA_DIR BASE_PORT NATS_PORT
write_env_json() {
  python3 - "$@" <<'PY'
import json, sys
path, data, base_port, nats_port = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
env = {"natsServerPort": nats_port, "natsClientCertPath": "", "natsClientPrivateKeyPath": "", "natsCaCertPath": "",
       "stavelinComponentDataPath": data, "basePort": base_port, "logLevel": "info"}
with open(path, "w") as f:
    json.dump(env, f, indent=2)
PY
}

# The tests' certificate maker (tools/testcert, built with the rest):
# `testcert self-signed CERT KEY [P12]` or `testcert pki DIR`.
testcert() {
  "${OLVARIS_TESTCERT:-$BUILD_DIR/tools/testcert/olvaris-testcert}" "$@"
}

# nats-server that speaks only TLS and verifies client certificates, on a
# free port, with a throw-away authority, server and client certificate.
# Exports OLVARIS_TEST_NATS_TLS_URL and OLVARIS_TEST_NATS_TLS_CA/CERT/KEY
# (the authority and the client's certificate and key).
start_nats_tls() {
  local dir port
  dir="$(mktemp -d /tmp/olvaris-nats-tls.XXXXXX)"
  SERVICE_DIRS+=("$dir")
  port="$(free_port)"
  testcert pki "$dir" || return 1
  cat >"$dir/nats.conf" <<CONF
listen: 127.0.0.1:$port
tls {
  cert_file: "$dir/server.pem"
  key_file: "$dir/server.key"
  ca_file: "$dir/ca.pem"
  verify: true
  timeout: 2
}
CONF
  start_service nats-tls "$port" nats-server -c "$dir/nats.conf" || return 1
  export OLVARIS_TEST_NATS_TLS_URL="nats://127.0.0.1:$port" OLVARIS_TEST_NATS_TLS_CA="$dir/ca.pem"
  export OLVARIS_TEST_NATS_TLS_CERT="$dir/client.pem" OLVARIS_TEST_NATS_TLS_KEY="$dir/client.key"
  log "nats-server (TLS, client certificates) on 127.0.0.1:$port"
}
