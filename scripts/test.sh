#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: scripts/test.sh [--sanitize] [ctest arguments...]
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build_type=Release
extra=()
if [ "${1:-}" = "--sanitize" ]; then
  shift
  BUILD_DIR="$ROOT/build-asan"
  build_type=Debug
  extra=(-DOLVARIS_SANITIZE=ON -DOLVARIS_BENCH=OFF)
fi

install_missing_packages
# The whole run (no ctest arguments) checks the C++ format first.
[ "$#" -eq 0 ] && "$ROOT/scripts/format.sh"
[ -x "$ROOT/website/build.sh" ] && "$ROOT/website/build.sh"
"$ROOT/tests/graphql_transport/clients/install.sh"
build_all "$build_type" "${extra[@]}"

SERVICE_TMP="$(mktemp -d /tmp/olvaris-test.XXXXXX)"
SERVICE_DIRS+=("$SERVICE_TMP")
trap stop_services EXIT
start_postgres
start_nats
start_nats_tls
export OLVARIS_TEST_TMP="$SERVICE_TMP"

cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)" "$@"

# The whole run (no ctest arguments) ends with a short run of the fuzz
# targets where clang is installed; OLVARIS_FUZZ_SECONDS=0 leaves it out.
fuzz_seconds="${OLVARIS_FUZZ_SECONDS:-10}"
if [ "$#" -eq 0 ] && [ "$fuzz_seconds" != 0 ] && command -v clang++ >/dev/null 2>&1; then
  "$ROOT/scripts/fuzz.sh" "${OLVARIS_FUZZ_TARGETS:-csv xml json cad_config env graphql}" "$fuzz_seconds"
fi
