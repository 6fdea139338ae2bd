#!/usr/bin/env python3
"""The comparison a user would make: Python's csv module reading the file into
dictionaries and dumping each row as JSON. Prints one summary line.

  python_csv_baseline.py FILE [DELIMITER]
"""
import csv
import json
import os
import resource
import sys
import time


def main():
    path = sys.argv[1]
    delim = sys.argv[2] if len(sys.argv) > 2 else ","
    start = time.monotonic()
    rows = 0
    out_bytes = 0
    with open(path, newline="", encoding="utf-8", errors="replace") as f:
        for row in csv.DictReader(f, delimiter=delim):
            out_bytes += len(json.dumps(row, sort_keys=True))
            rows += 1
    seconds = time.monotonic() - start
    size = os.path.getsize(path)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print(f"summary: python-csv records={rows} bytes={size} seconds={seconds:.3f} "
          f"MB/s={size / 1e6 / seconds:.1f} peak_rss_MiB={peak:.1f} json_bytes={out_bytes}")


if __name__ == "__main__":
    main()
