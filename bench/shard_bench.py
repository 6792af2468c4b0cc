#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Four shards side by side against one process: `tessaline-convert --shard K/4 --jobs 1`
for K = 0..3 at once against `tessaline-convert --jobs 4`, on the same N small documents,
both into an output folder of their own.

    python3 bench/shard_bench.py [--program build/bin/tessaline-convert] [--small 200] [--runs 3]
    python3 bench/shard_bench.py --prepare DIR [...]

The first form makes the set in a temporary folder, runs each command once untimed (the
warm workers start), then times them in turn, A B A B ..., each figure one whole run (wall
clock), and prints the medians, their ratio and whether every document was converted. With
--prepare the set stays in DIR and the two commands are printed, for an outside timer such
as `/usr/bin/time -v` or hyperfine. The goal: the sharded run at most 1.10x the single one.
"""

import argparse
import csv
import shlex
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from cli_bench import small_set
from converter_bench import fresh

ROOT = Path(__file__).resolve().parent.parent
SHARDS = 4


def commands(program, work):
    source = work / "small"
    single = (f"{shlex.quote(str(program))} --quiet --jobs {SHARDS} --output-dir {work / 'out-single'} "
              f"--report {work / 'single.csv'} {source}")
    shard = (f"{shlex.quote(str(program))} --quiet --shard $k/{SHARDS} --jobs 1 --output-dir {work / 'out-sharded'} "
             f"--report {work / 'shard-$k.csv'} {source}")
    sharded = f"for k in $(seq 0 {SHARDS - 1}); do {shard} & done; wait"
    return ["sh", "-c", sharded], ["sh", "-c", single]


def converted(reports):
    rows = []
    for report in reports:
        with open(report, newline="", encoding="utf-8") as f:
            rows += [row["source"] for row in csv.DictReader(f) if row["status"] == "converted"]
    return len(rows), len(set(rows))


def timed(command):
    start = time.monotonic()
    subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=False)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=str(ROOT / "build" / "bin" / "tessaline-convert"))
    parser.add_argument("--small", type=int, default=200)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--prepare", metavar="DIR", help="make the set in DIR and print the two commands")
    args = parser.parse_args()
    program = Path(args.program).resolve()
    with tempfile.TemporaryDirectory(prefix="shard-bench-") as tmp:
        work = Path(args.prepare).resolve() if args.prepare else Path(tmp)
        small_set(args.small, fresh(work / "small"))
        sharded, single = commands(program, work)
        if args.prepare:
            print(shlex.join(sharded))
            print(shlex.join(single))
            return
        for command in (sharded, single):
            timed(command)
        figures = {"sharded": [], "single": []}
        for _ in range(args.runs):
            figures["sharded"].append(timed(sharded))
            figures["single"].append(timed(single))
        done_sharded = converted([work / f"shard-{k}.csv" for k in range(SHARDS)])
        done_single = converted([work / "single.csv"])
    a, b = statistics.median(figures["sharded"]), statistics.median(figures["single"])
    print(f"{args.small} documents, {args.runs} runs each, median wall seconds")
    print(f"  {SHARDS} shards x --jobs 1   {a:8.2f}   converted {done_sharded[0]} ({done_sharded[1]} distinct)")
    print(f"  one process --jobs {SHARDS}  {b:8.2f}   converted {done_single[0]}")
    print(f"  ratio {a / b:.2f}x: goal <= 1.10x {'met' if a <= 1.10 * b else 'NOT met'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
