#!/usr/bin/env python3
"""The comparison a user would make for XML: Python's ElementTree iterparse
turning each incident into a dictionary of its texts by element path and
dumping it as JSON, freeing every incident once read. Prints one summary line.

  python_xml_baseline.py FILE INCIDENT_TAG
"""
import json
import os
import resource
import sys
import time
import xml.etree.ElementTree as ET


def local(tag):
    return tag.rsplit("}", 1)[-1]


def texts(elem, prefix, out):
    for child in elem:
        key = prefix + ">" + local(child.tag)
        if child.text and child.text.strip():
            out[key] = child.text.strip()
        texts(child, key, out)


def main():
    path, incident = sys.argv[1], sys.argv[2]
    start = time.monotonic()
    incidents = 0
    out_bytes = 0
    for _, elem in ET.iterparse(path, events=("end",)):
        if local(elem.tag) != incident:
            continue
        row = {}
        texts(elem, incident, row)
        out_bytes += len(json.dumps(row, sort_keys=True))
        incidents += 1
        elem.clear()
    seconds = time.monotonic() - start
    size = os.path.getsize(path)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print(f"summary: python-iterparse incidents={incidents} bytes={size} seconds={seconds:.3f} "
          f"MB/s={size / 1e6 / seconds:.1f} peak_rss_MiB={peak:.1f} json_bytes={out_bytes}")


if __name__ == "__main__":
    main()
