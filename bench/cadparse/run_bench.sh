#!/usr/bin/env bash
# Throughput and peak memory of cadparse on generated CSV and XML files: the
# CSV beside Python's csv module reading it into dictionaries and dumping
# JSON; each XML size beside `xmllint --stream` (libxml2's streaming reader,
# which builds nothing) and Python's ElementTree iterparse. --baseline runs
# another cadparse build (say, of an earlier commit) on the same files, each
# of its runs next to one of the current build's. The files are generated
# into a temporary folder and removed.
#
# Usage: bench/cadparse/run_bench.sh [--csv-mib N] [--xml-mib "N ..."] [--runs N] [--build DIR] [--baseline BIN]
#   defaults: 1024 MiB CSV, XML of 1, 10, 64 and 256 MiB, best of 3 runs,
#   build dir $BUILD_DIR or ./build; --csv-mib 0 leaves the CSV out.
# Times are those of whole processes (start-up included), wall and CPU (user
# and system, all threads), each the best of the runs; MB/s is from the wall
# time; peaks are the largest resident size seen. On a busy machine the CPU
# times are the steadier ones.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
csv_mib=1024
xml_mib="1 10 64 256"
runs=3
baseline=""
while (($#)); do
  case "$1" in
    --csv-mib) csv_mib="$2"; shift 2 ;;
    --xml-mib) xml_mib="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --baseline) baseline="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

bin="$build/bench/cadparse/cadparse"
[ -x "$bin" ] || { echo "missing $bin: build the cadparse target first" >&2; exit 1; }
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "missing baseline $baseline" >&2; exit 1; }
command -v xmllint >/dev/null || { echo "xmllint missing (Debian package libxml2-utils)" >&2; exit 1; }

work="$(mktemp -d /tmp/cadparse-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# One timed run: prints "seconds peak_MiB" and leaves the program's output in $work/out.
timed() {
  local t0=$EPOCHREALTIME kb user sys
  /usr/bin/time -f '%M %U %S' -o "$work/time" "$@" >"$work/out" 2>&1 || {
    echo "failed: $* ($(tail -n 2 "$work/out"))" >&2
    echo "0 0 0"
    return
  }
  local t1=$EPOCHREALTIME
  read -r kb user sys <<<"$(tail -n 1 "$work/time")"
  echo "$(awk "BEGIN{printf \"%.3f %.2f\", $t1 - $t0, $user + $sys}") $((kb / 1024))"
}

# Interleaved runs of the programs in `entries` ("label|command ...") on one
# file; prints one line per program with its best time and largest peak.
compare() {
  local file="$1"
  local size n=${#entries[@]}
  size=$(stat -c %s "$file")
  local -a best cpu peak records
  local r i
  for ((r = 0; r < runs; r++)); do
    for ((i = 0; i < n; i++)); do
      local entry="${entries[i]}"
      local cmd="${entry#*|}" secs c pk
      # shellcheck disable=SC2086
      read -r secs c pk <<<"$(timed $cmd)"
      if [ -z "${best[i]:-}" ] || awk "BEGIN{exit !($secs < ${best[i]})}"; then best[i]=$secs; fi
      if [ -z "${cpu[i]:-}" ] || awk "BEGIN{exit !($c < ${cpu[i]})}"; then cpu[i]=$c; fi
      ((pk > ${peak[i]:-0})) && peak[i]=$pk
      records[i]="$(sed -n 's/.* records=\([0-9]*\).*/\1/p' "$work/out" | tail -n 1)"
    done
  done
  for ((i = 0; i < n; i++)); do
    local entry="${entries[i]}"
    local label="${entry%%|*}"
    local mbs
    mbs=$(awk "BEGIN{s=${best[i]}; printf \"%.1f\", (s > 0 ? $size / 1e6 / s : 0)}")
    printf '%-20s %7s MB/s %8s s wall %7s s cpu %5s MiB peak %9s records\n' "$label" "$mbs" "${best[i]}" \
      "${cpu[i]}" "${peak[i]}" "${records[i]:--}"
  done
}

if ((csv_mib > 0)); then
  python3 "$here/gen_cad_files.py" csv --size-mib "$csv_mib" --out "$work/dispatch.csv" --config "$work/CAD-csv.json"
  echo "== CSV $csv_mib MiB; best of $runs runs"
  entries=("cadparse csv|$bin $work/CAD-csv.json $work/dispatch.csv")
  [ -n "$baseline" ] && entries+=("baseline csv|$baseline $work/CAD-csv.json $work/dispatch.csv")
  entries+=("python csv+json|python3 $here/python_csv_baseline.py $work/dispatch.csv")
  compare "$work/dispatch.csv"
  rm -f "$work/dispatch.csv"
fi

for mib in $xml_mib; do
  python3 "$here/gen_cad_files.py" xml --size-mib "$mib" --out "$work/dispatch.xml" --config "$work/CAD-xml.json"
  echo "== XML $mib MiB ($(($(stat -c %s "$work/dispatch.xml") / 1024)) KiB); best of $runs runs"
  entries=("cadparse xml|$bin $work/CAD-xml.json $work/dispatch.xml")
  [ -n "$baseline" ] && entries+=("baseline xml|$baseline $work/CAD-xml.json $work/dispatch.xml")
  entries+=("xmllint --stream|xmllint --stream --noout $work/dispatch.xml")
  entries+=("python iterparse|python3 $here/python_xml_baseline.py $work/dispatch.xml Incident")
  compare "$work/dispatch.xml"
  rm -f "$work/dispatch.xml"
done
