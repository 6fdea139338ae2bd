#!/usr/bin/env bash
# Throughput and peak memory of cadparse on a large generated CSV and XML
# file, beside Python's csv module reading the same CSV into dictionaries and
# dumping JSON. The files are generated into a temporary folder and removed.
#
# Usage: bench/cadparse/run_bench.sh [--csv-mib N] [--xml-mib N] [--runs N] [--build DIR]
#   defaults: 1024 MiB CSV, 256 MiB XML, best of 3 runs, build dir $BUILD_DIR or ./build
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
csv_mib=1024
xml_mib=256
runs=3
while (($#)); do
  case "$1" in
    --csv-mib) csv_mib="$2"; shift 2 ;;
    --xml-mib) xml_mib="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

bin="$build/bench/cadparse/cadparse"
[ -x "$bin" ] || { echo "missing $bin: build the cadparse target first" >&2; exit 1; }

work="$(mktemp -d /tmp/cadparse-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

echo "== generating ${csv_mib} MiB CSV and ${xml_mib} MiB XML in $work" >&2
python3 "$here/gen_cad_files.py" csv --size-mib "$csv_mib" --out "$work/dispatch.csv" --config "$work/CAD-csv.json"
python3 "$here/gen_cad_files.py" xml --size-mib "$xml_mib" --out "$work/dispatch.xml" --config "$work/CAD-xml.json"

# One cadparse run: prints "MB/s peak_MiB records refused seconds".
one_run() {
  local cfg="$1" file="$2" out
  out="$(/usr/bin/time -f 'maxrss_kb=%M' "$bin" "$cfg" "$file" 2>&1 >/dev/null | grep -E '^(summary|maxrss_kb)')"
  local mbs peak recs refused secs
  mbs="$(sed -n 's/.*MB\/s=\([0-9.]*\).*/\1/p' <<<"$out")"
  recs="$(sed -n 's/.* records=\([0-9]*\).*/\1/p' <<<"$out")"
  refused="$(sed -n 's/.*rows_refused=\([0-9]*\).*/\1/p' <<<"$out")"
  secs="$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$out")"
  peak="$(sed -n 's/maxrss_kb=\([0-9]*\)/\1/p' <<<"$out")"
  if grep -q ' error=' <<<"$out"; then
    echo "cadparse failed on $file: $(sed -n 's/.* error=//p' <<<"$out")" >&2
  fi
  echo "$mbs $((peak / 1024)) $recs $refused $secs"
}

# Best throughput of N runs, with the largest peak memory seen.
best_of() {
  local label="$1" cfg="$2" file="$3" best="" line maxpeak=0
  for _ in $(seq "$runs"); do
    line="$(one_run "$cfg" "$file")"
    read -r mbs peak recs refused secs <<<"$line"
    ((peak > maxpeak)) && maxpeak=$peak
    if [ -z "$best" ] || awk "BEGIN{exit !($mbs > ${best%% *})}"; then best="$line"; fi
  done
  read -r mbs _ recs refused secs <<<"$best"
  printf '%-22s %10s MB/s %8s s %8s MiB peak %12s records %6s refused\n' "$label" "$mbs" "$secs" "$maxpeak" "$recs" "$refused"
}

size_csv=$(stat -c %s "$work/dispatch.csv")
size_xml=$(stat -c %s "$work/dispatch.xml")
echo "== CSV $((size_csv / 1048576)) MiB, XML $((size_xml / 1048576)) MiB; best of $runs runs" >&2
best_of "cadparse csv" "$work/CAD-csv.json" "$work/dispatch.csv"
best_of "cadparse xml" "$work/CAD-xml.json" "$work/dispatch.xml"

py="$(/usr/bin/time -f 'maxrss_kb=%M' python3 "$here/python_csv_baseline.py" "$work/dispatch.csv" 2>&1)"
py_mbs="$(sed -n 's/.*MB\/s=\([0-9.]*\).*/\1/p' <<<"$py")"
py_secs="$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$py")"
py_recs="$(sed -n 's/.* records=\([0-9]*\).*/\1/p' <<<"$py")"
py_peak="$(sed -n 's/maxrss_kb=\([0-9]*\)/\1/p' <<<"$py")"
printf '%-22s %10s MB/s %8s s %8s MiB peak %12s records\n' "python csv+json" "$py_mbs" "$py_secs" "$((py_peak / 1024))" "$py_recs"
