#!/usr/bin/env python3
"""Writes a large, realistic CAD export for the parser benchmark.

  gen_cad_files.py csv --size-mib 1024 --out /tmp/x/dispatch.csv --config /tmp/x/CAD-csv.json
  gen_cad_files.py xml --size-mib 256  --out /tmp/x/dispatch.xml --config /tmp/x/CAD-xml.json

Many officers, quoted fields with separators, quotes and line breaks, several
zone offsets, and a few bad rows (blank officer, bad time, wrong field count,
stray quote) so the refusal paths run as well. The CAD.json written beside it
maps the columns or element paths.
"""
import argparse
import json
import random

CATEGORIES = ["Traffic stop", "Theft", "Burglary", "Domestic", "Noise complaint", "Welfare check",
              "Assault", "Alarm", "Suspicious person", "Collision <minor>", "Fraud & forgery", "Trespass"]
STREETS = ["Main St", "Elm Ave", "Harbour Rd", "Oak Lane", "Station Sq", "Mill Way", "Kingsway", "Ridge Dr"]
WORDS = ("caller reports vehicle parked across driveway subject left prior to arrival advised "
         "no further action required units cleared scene witness statement taken report to follow").split()
OFFSETS = ["Z", "+02:00", "-05:00", "+01:00", "+05:30"]


def officers(n, rnd):
    first = ["Anna", "Ben", "Chloe", "David", "Emma", "Farid", "Grace", "Hugo", "Ines", "Jon", "Kai", "Lena",
             "Mats", "Nora", "Omar", "Pia", "Quinn", "Rosa", "Sven", "Tara", "Ulla", "Viktor", "Wen", "Yara"]
    last = ["Andersen", "Berg", "Costa", "Dahl", "Ek", "Fischer", "Gunn", "Holm", "Iversen", "Jensen",
            "Keller", "Lund", "Moreau", "Nagy", "Olsen", "Petrov", "Quist", "Rossi", "Strand", "Torres"]
    names = set()
    while len(names) < n:
        names.add(f"{rnd.choice(first)} {rnd.choice(last)} {rnd.randint(100, 9999)}")
    return sorted(names)


def stamp(rnd, base_minute):
    day = 1 + base_minute // 1440 % 28
    month = 1 + base_minute // (1440 * 28) % 12
    minute = base_minute % 1440
    frac = "" if rnd.random() < 0.7 else f".{rnd.randint(0, 999):03d}"
    return (f"2024-{month:02d}-{day:02d}T{minute // 60:02d}:{minute % 60:02d}:{rnd.randint(0, 59):02d}"
            f"{frac}{rnd.choice(OFFSETS)}")


def narrative(rnd):
    text = " ".join(rnd.choice(WORDS) for _ in range(rnd.randint(4, 18)))
    r = rnd.random()
    if r < 0.15:
        text += ', caller said "hurry"'
    elif r < 0.25:
        text += "\nsecond line of the narrative"
    return text


def csv_quote(s):
    if any(c in s for c in ',"\n\r') or s.startswith(" "):
        return '"' + s.replace('"', '""') + '"'
    return s


def write_csv(path, size, rnd, staff):
    header = ["Incident Number", "Officer", "Call Type", "Dispatched", "Cleared", "Case Number",
              "Address", "Narrative", "Priority", "Unit"]
    written = 0
    n = 0
    with open(path, "w", newline="", encoding="utf-8") as f:
        head = ",".join(header) + "\r\n"
        f.write(head)
        written += len(head)
        while written < size:
            rows = []
            for _ in range(5000):
                n += 1
                start = rnd.randint(0, 500000)
                disp = stamp(rnd, start)
                clr = stamp(rnd, start + rnd.randint(5, 180))
                case = "" if rnd.random() < 0.3 else f"CN-{rnd.randint(1, 10**7):07d}"
                fields = [f"INC{n:09d}", rnd.choice(staff), rnd.choice(CATEGORIES), disp, clr, case,
                          f"{rnd.randint(1, 400)} {rnd.choice(STREETS)}, Springfield", narrative(rnd),
                          str(rnd.randint(1, 5)), f"U{rnd.randint(1, 300)}"]
                bad = rnd.random()
                if bad < 0.0001:
                    fields[1] = " "                      # blank officer
                elif bad < 0.0002:
                    fields[3] = disp.replace("T", " ")   # not RFC 3339
                elif bad < 0.0003:
                    fields = fields[:5]                  # wrong field count
                line = ",".join(csv_quote(x) for x in fields)
                if 0.0003 <= bad < 0.0004:
                    line = line.replace("Springfield", 'Spring"field', 1)  # stray quote
                rows.append(line)
            chunk = ("\r\n".join(rows) + "\r\n").encode("utf-8")
            if written + len(chunk) > size:
                # Stay at or below the size asked for (1024 MiB is the parser's limit).
                keep = []
                room = size - written
                for r in rows:
                    b = (r + "\r\n").encode("utf-8")
                    if len(b) > room:
                        break
                    keep.append(b)
                    room -= len(b)
                chunk = b"".join(keep)
                f.write(chunk.decode("utf-8"))
                written += len(chunk)
                break
            f.write(chunk.decode("utf-8"))
            written += len(chunk)
    return {"path": "/cad", "fileName": path.rsplit("/", 1)[-1],
            "cadMappings": {"officerNameColumn": "Officer", "caseNumberColumn": "Case Number",
                            "dispatchIdColumn": "Incident Number", "categoryColumn": "Call Type",
                            "dispatchTimeColumn": "Dispatched", "clearanceTimeColumn": "Cleared"},
            "csvDelimiter": ",", "enabled": True, "username": "", "password": "", "isNetworkDrive": False,
            "fileFormat": "csv"}


def xml_text(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def write_xml(path, size, rnd, staff):
    written = 0
    n = 0
    with open(path, "w", encoding="utf-8") as f:
        head = '<?xml version="1.0" encoding="UTF-8"?>\n<c:CadExport xmlns:c="urn:cad">\n <Incidents>\n'
        f.write(head)
        written += len(head)
        while written < size:
            parts = []
            for _ in range(2000):
                n += 1
                start = rnd.randint(0, 500000)
                case = "" if rnd.random() < 0.3 else f"CN-{rnd.randint(1, 10**7):07d}"
                units = []
                for u in range(rnd.choices([1, 2, 3], [6, 3, 1])[0]):
                    cleared = stamp(rnd, start + rnd.randint(5, 180))
                    if rnd.random() < 0.0002:
                        cleared = "soon"
                    units.append(
                        f"    <Unit code=\"U{rnd.randint(1, 300)}\">\n"
                        f"     <Officer>{xml_text(rnd.choice(staff))}</Officer>\n"
                        f"     <Dispatched>{stamp(rnd, start + u)}</Dispatched>\n"
                        f"     <Cleared>{cleared}</Cleared>\n"
                        f"     <Radio><Channel>{rnd.randint(1, 16)}</Channel></Radio>\n"
                        f"    </Unit>\n")
                parts.append(
                    f"  <Incident>\n   <IncidentNumber>INC{n:09d}</IncidentNumber>\n"
                    f"   <CallType>{xml_text(rnd.choice(CATEGORIES))}</CallType>\n"
                    f"   <CaseNumber>{case}</CaseNumber>\n"
                    f"   <Address>{rnd.randint(1, 400)} {rnd.choice(STREETS)}</Address>\n"
                    f"   <Narrative>{xml_text(narrative(rnd))}</Narrative>\n"
                    f"   <Units>\n{''.join(units)}   </Units>\n  </Incident>\n")
            chunk = "".join(parts)
            f.write(chunk)
            written += len(chunk.encode("utf-8"))
        f.write(" </Incidents>\n</c:CadExport>\n")
    base = "CadExport>Incidents>Incident>"
    return {"path": "/cad", "fileName": "", "cadMappings": {
        "officerNameColumn": base + "Units>Unit>Officer", "caseNumberColumn": base + "CaseNumber",
        "dispatchIdColumn": base + "IncidentNumber", "categoryColumn": base + "CallType",
        "dispatchTimeColumn": base + "Units>Unit>Dispatched", "clearanceTimeColumn": base + "Units>Unit>Cleared"},
        "csvDelimiter": ",", "enabled": True, "username": "", "password": "", "isNetworkDrive": False,
        "fileFormat": "xml"}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("format", choices=["csv", "xml"])
    ap.add_argument("--size-mib", type=float, default=64)
    ap.add_argument("--out", required=True)
    ap.add_argument("--config", required=True)
    ap.add_argument("--officers", type=int, default=2000)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rnd = random.Random(a.seed)
    staff = officers(a.officers, rnd)
    size = int(a.size_mib * 1048576)
    cfg = (write_csv if a.format == "csv" else write_xml)(a.out, size, rnd, staff)
    with open(a.config, "w", encoding="utf-8") as f:
        json.dump(cfg, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
