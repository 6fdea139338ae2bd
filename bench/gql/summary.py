"""Medians over the rounds of run_bench.sh: ops/s of each benchmark for this
build (and the baseline), and the ratios to graphql-js that the aims name."""
import glob
import json
import os
import re
import statistics
import sys

out = sys.argv[1]


# By wall time, and by the benchmark thread's CPU time (ops per CPU-second),
# which a loaded machine's waits for a core do not inflate; the CPU figure
# leaves out work on the pool's threads, so only the wall figure of a full
# query that hops to the pool counts all of its work.
by_cpu = "--cpu" in sys.argv


def engine(side):
    runs = {}
    for path in sorted(glob.glob(os.path.join(out, side + ".*.json"))):
        with open(path) as f:
            for b in json.load(f)["benchmarks"]:
                if b.get("run_type") == "iteration":
                    v = 1e9 / b["cpu_time"] if by_cpu else b["ops/s"]
                    runs.setdefault(b["run_name"].split("/")[0], []).append(v)
    return {k: statistics.median(v) for k, v in runs.items()}


node_runs = {}
for path in sorted(glob.glob(os.path.join(out, "node.*.txt"))):
    with open(path) as f:
        for line in f:
            m = re.match(r"(.+?)\s+(\d+) ops/s\s+(\d+) ops/cpu-s", line.strip())
            if m:
                node_runs.setdefault(m.group(1), []).append(float(m.group(3 if by_cpu else 2)))
node = {k: statistics.median(v) for k, v in node_runs.items()}
print("\n== by " + ("CPU time (ops per CPU-second)" if by_cpu else "wall time (ops/s)"))

sides = [(s, engine(s)) for s in ("baseline", "current")]
sides = [(s, v) for s, v in sides if v]
names = list(sides[-1][1])
print("\n%-30s" % "median ops/s" + "".join("%14s" % s for s, _ in sides) + ("%10s" % "ratio" if len(sides) == 2 else ""))
for n in names:
    vals = [v.get(n) for _, v in sides]
    row = "%-30s" % n + "".join("%14.0f" % x if x else "%14s" % "-" for x in vals)
    if len(vals) == 2 and all(vals):
        row += "%10.2f" % (vals[1] / vals[0])
    print(row)
print()
for n, v in node.items():
    print("%-30s%14.0f  (graphql-js)" % (n, v))
print()
pairs = [("BM_PageFull", "page full"), ("BM_PageCached", "page execute only"),
         ("BM_IntrospectionFull", "introspection full"), ("BM_IntrospectionCached", "introspection execute only")]
for bench, js in pairs:
    if js not in node:
        continue
    print("%-30s" % (bench + " / " + js) + "".join("%14.1f" % (v[bench] / node[js]) if bench in v else "%14s" % "-"
                                                  for _, v in sides))
