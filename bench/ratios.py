"""Ratios of benchmarks timed in the same rounds.

    ratios.py ROUND.json [ROUND.json ...] -- A B [A B ...]

Each file is one Google Benchmark JSON run (a round). For each pair, the real time of A over B in
each round, as median, minimum and maximum, and the median times of both.
"""
import json
import statistics
import sys

split = sys.argv.index("--")
files, names = sys.argv[1:split], sys.argv[split + 1:]
rounds = []
for f in files:
    times = {}
    for r in json.load(open(f))["benchmarks"]:
        if r.get("run_type", "iteration") == "iteration" and not r.get("error_occurred"):
            times[r["name"]] = r["real_time"]
    rounds.append(times)
for a, b in zip(names[0::2], names[1::2]):
    both = [r for r in rounds if a in r and b in r]
    if not both:
        print(f"{a} / {b}: no round has both")
        continue
    ratios = [r[a] / r[b] for r in both]
    print(f"{a} / {b}: {statistics.median(ratios):.2f} (min {min(ratios):.2f}, max {max(ratios):.2f}, "
          f"{len(both)} rounds); medians {statistics.median(r[a] for r in both):.2f} and "
          f"{statistics.median(r[b] for r in both):.2f} ms")
