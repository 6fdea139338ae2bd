#!/usr/bin/env bash
# The GraphQL WebSocket benchmark: builds the bench and the transport tests'
# server, then runs it beside the npm graphql-ws server (graphql_ws_server.mjs
# over the locked client packages; left out without node). The bench starts
# both servers itself.
# Usage: bench/graphql_ws/run_bench.sh [build dir] [graphql_ws_bench options...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
build="${1:-$root/build}"
[ "$#" -gt 0 ] && shift
cmake --build "$build" --parallel "${OLVARIS_JOBS:-4}" --target graphql_ws_bench
npm=()
if command -v node >/dev/null; then
  clients="$root/tests/graphql_transport/clients"
  "$clients/install.sh"
  tls="$(mktemp -d)"
  trap 'rm -rf "$tls"' EXIT
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost -days 1 \
    -keyout "$tls/key.pem" -out "$tls/cert.pem" 2>/dev/null
  export OLVARIS_CLIENTS="$clients" OLVARIS_API="$root/api" OLVARIS_TLS_KEY="$tls/key.pem" OLVARIS_TLS_CERT="$tls/cert.pem"
  npm=(--npm-server "node $here/graphql_ws_server.mjs")
fi
# Each side holds a descriptor per socket.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
"$build/bench/graphql_ws/graphql_ws_bench" "${npm[@]}" "$@"
