#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: scripts/test.sh [--sanitize] [ctest arguments...] [-- ctest arguments...]
# --sanitize may stand anywhere before a "--"; everything else goes to ctest
# after its default "--parallel $(nproc)", so a -j or --parallel given here
# wins. A run that selects no tests (no -R, -E, -L, -LE, -I, -U, -N,
# --rerun-failed, --tests-from-file, --exclude-from-file or their long forms)
# is the whole run: it checks the C++ format first and ends with the fuzz
# targets, whatever else it passes to ctest (--parallel, --repeat, ...).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build_type=Release
extra=()
ctest_args=()
whole=1
rest=0
sanitize=0
for arg in "$@"; do
  if ((rest)); then
    ctest_args+=("$arg")
  elif [ "$arg" = -- ]; then
    rest=1
    continue
  elif [ "$arg" = --sanitize ]; then
    BUILD_DIR="$ROOT/build-asan"
    sanitize=1
    build_type=Debug
    extra=(-DOLVARIS_SANITIZE=ON -DOLVARIS_BENCH=OFF)
    continue
  else
    ctest_args+=("$arg")
  fi
  case "$arg" in
    -R | -R?* | -E | -E?* | -L | -L?* | -LE | -LE?* | -I | -I?* | -U | -N | --tests-regex* | --exclude-regex* | \
      --label-regex* | --label-exclude* | --tests-information* | --union | --show-only* | --rerun-failed | \
      --tests-from-file* | --exclude-from-file*)
      whole=0
      ;;
  esac
done

install_missing_packages
# The whole run checks the C++ format first.
if ((whole)); then "$ROOT/scripts/format.sh"; fi
[ -x "$ROOT/website/build.sh" ] && "$ROOT/website/build.sh"
"$ROOT/tests/graphql_transport/clients/install.sh"
build_all "$build_type" "${extra[@]}"
# The whole run checks the naming rule in every file once the build is
# configured; a name that breaks it fails the run.
if [ "$#" -eq 0 ]; then BUILD_DIR="$BUILD_DIR" "$ROOT/scripts/naming.sh"; fi

SERVICE_TMP="$(mktemp -d /tmp/olvaris-test.XXXXXX)"
SERVICE_DIRS+=("$SERVICE_TMP")
trap stop_services EXIT
start_postgres
start_nats
start_nats_tls
export OLVARIS_TEST_TMP="$SERVICE_TMP"

# Under the sanitizers every finding fails its test: UBSan would only print
# and go on, and without a stack its report names no caller. LeakSanitizer
# checks each test program as it exits. The programs the tests start (the
# simulator, the service program, the test servers) inherit the same
# settings; they end with _Exit, which it does not see. A caller's own
# settings win.
if ((sanitize)); then
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:check_initialization_order=1:strict_init_order=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
fi

cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)" "${ctest_args[@]}"

# The whole run ends with a short run of the fuzz
# targets where clang is installed; OLVARIS_FUZZ_SECONDS=0 leaves it out.
fuzz_seconds="${OLVARIS_FUZZ_SECONDS:-10}"
if ((whole)) && [ "$fuzz_seconds" != 0 ] && command -v clang++ >/dev/null 2>&1; then
  "$ROOT/scripts/fuzz.sh" "${OLVARIS_FUZZ_TARGETS:-csv xml json cad_config env graphql}" "$fuzz_seconds"
fi
