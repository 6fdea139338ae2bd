#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz and
# runs one of them, or each in turn, for SECONDS seconds.
# Usage: scripts/fuzz.sh TARGET|"TARGET ..."|all SECONDS
# Targets: csv xml cad_config json env graphql. New inputs are kept in
# build-fuzz/corpus/TARGET, crashes in build-fuzz/artifacts; the seeds come
# from fuzz/corpus/TARGET.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

TARGETS=(csv xml cad_config json env graphql)
target="${1:?usage: scripts/fuzz.sh TARGET|all SECONDS}"
seconds="${2:-60}"
FUZZ_DIR="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"

command -v clang++ >/dev/null 2>&1 || { log "fuzzing needs clang"; exit 1; }
launcher=()
command -v ccache >/dev/null 2>&1 &&
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$ROOT" -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DOLVARIS_FUZZ=ON -DOLVARIS_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$FUZZ_DIR" --target fuzzers --parallel "${OLVARIS_JOBS:-$(nproc)}"

run() {
  local t="$1"
  local corpus="$FUZZ_DIR/corpus/$t" artifacts="$FUZZ_DIR/artifacts"
  mkdir -p "$corpus" "$artifacts"
  log "fuzzing $t for ${seconds}s"
  # A run that finds a crash, a leak, a time-out or an input taking 2 GiB
  # exits non-zero and leaves the input in $artifacts.
  "$FUZZ_DIR/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$t-" "$corpus" "$ROOT/fuzz/corpus/$t" \
    >"$FUZZ_DIR/$t.log" 2>&1 || { tail -n 60 "$FUZZ_DIR/$t.log" >&2; log "fuzz_$t failed; see $FUZZ_DIR/$t.log"; return 1; }
  grep -E '^stat::number_of_executed_units' "$FUZZ_DIR/$t.log" >&2 || true
}

[ "$target" = all ] && target="${TARGETS[*]}"
status=0
for t in $target; do run "$t" || status=1; done
exit "$status"
