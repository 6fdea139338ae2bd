#!/usr/bin/env bash
# Checks the README's naming rule with clang-tidy's readability-identifier-naming
# (configured in .clang-tidy) over every C++ file of the build, or over the files
# changed against main with --changed. Needs build/compile_commands.json, which
# any configured build writes; headers are checked through the files that include them.
# Usage: scripts/naming.sh [--changed] [--report]
#   --report  prints the findings but exits 0.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${BUILD_DIR:-$root/build}"

tidy="$(command -v clang-tidy-14 || command -v clang-tidy || true)"
if [ -z "$tidy" ]; then
  echo "clang-tidy is not installed" >&2
  exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "naming: $build/compile_commands.json is missing; configure the build first" >&2
  exit 1
fi

changed=0 report=0
for a in "$@"; do
  case "$a" in
    --changed) changed=1 ;;
    --report) report=1 ;;
    *) echo "usage: scripts/naming.sh [--changed] [--report]" >&2; exit 2 ;;
  esac
done

# The translation units of the build that are ours (not fetched dependencies).
mapfile -t units < <(python3 - "$build/compile_commands.json" "$root" <<'PY'
import json, os, sys
root = sys.argv[2] + "/"
seen = set()
for e in json.load(open(sys.argv[1])):
    f = os.path.normpath(os.path.join(e["directory"], e["file"]))
    if f.startswith(root) and not f.startswith(root + "build") and f not in seen:
        seen.add(f)
        print(f)
PY
)

if [ "$changed" = 1 ]; then
  base="$(git merge-base HEAD main 2>/dev/null || echo HEAD)"
  mapfile -t touched < <({ git diff --name-only "$base" -- '*.cpp' '*.h'; git ls-files --others --exclude-standard -- '*.cpp' '*.h'; } | sort -u)
  keep=()
  for u in "${units[@]}"; do
    rel="${u#"$root"/}"
    for t in "${touched[@]}"; do
      # A changed header is checked through every unit that names it in an include.
      if [ "$rel" = "$t" ] || { [[ "$t" == *.h ]] && grep -qF "\"$t\"" "$u"; }; then
        keep+=("$u")
        break
      fi
    done
  done
  units=("${keep[@]}")
fi
[ "${#units[@]}" -eq 0 ] && exit 0

out="$(mktemp)" raw="${NAMING_RAW:-$(mktemp)}"
trap 'rm -f "$out"; [ -n "${NAMING_RAW:-}" ] || rm -f "$raw"' EXIT
# Headers are checked only in our own folders; the compiler flags gcc knows and
# clang does not are no finding.
printf '%s\0' "${units[@]}" |
  xargs -0 -n 4 -P "${OLVARIS_JOBS:-$(nproc)}" "$tidy" -p "$build" --quiet \
    "--header-filter=^$root/(internal|cmd|tools|tests|bench|fuzz)/" \
    --extra-arg=-Wno-unknown-warning-option 2>/dev/null >"$raw" || true
grep -E '^/.*: (warning|error): ' "$raw" | sed "s|^$root/||" | sort -u >"$out" || true

if [ -s "$out" ]; then
  cat "$out"
  echo "naming: $(wc -l <"$out") names break the README's naming rule (.clang-tidy)" >&2
  [ "$report" = 1 ] || exit 1
fi
