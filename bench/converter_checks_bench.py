#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What the converter's safety checks cost: paired whole-process timings of two converter builds,
one without the checks (an earlier commit) and one with them, on the same small document.

    python3 bench/converter_checks_bench.py --without OLD/bin/Quenlet --with build/bin/Quenlet [--runs 15]

A converter without the checks comes from building an earlier commit, for example:
    git archive bf31e66 | tar -x -C /tmp/before && bash /tmp/before/scripts/build.sh /tmp/before/build

Each round runs both converters once, in alternating order, each with a warm profile of its own,
so load on the machine hits both alike. Prints the median seconds of each and their ratio.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MAKE_DOCX = ROOT / "tools" / "make_docx.py"


def run(converter, source, out, cache):
    env = dict(os.environ, XDG_CACHE_HOME=str(cache))
    start = time.monotonic()
    proc = subprocess.run([converter, str(source), str(out)], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, timeout=180)
    seconds = time.monotonic() - start
    if proc.returncode != 0:
        sys.exit(f"{converter} failed: {proc.stderr.decode(errors='replace')}")
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--without", required=True, help="a converter built without the checks")
    parser.add_argument("--with", dest="with_", default=str(ROOT / "build" / "bin" / "Quenlet"))
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--kind", default="text", help="the make_docx.py kind to convert")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        source = work / "small.docx"
        subprocess.run([sys.executable, str(MAKE_DOCX), args.kind, str(source)], check=True)
        tools = {"without": args.without, "with": args.with_}
        times = {name: [] for name in tools}
        for name, converter in tools.items():  # warm-up: sets up each profile
            run(converter, source, work / f"{name}.pdf", work / f"cache-{name}")
        for round_ in range(args.runs):
            order = list(tools.items()) if round_ % 2 == 0 else list(reversed(tools.items()))
            for name, converter in order:
                times[name].append(run(converter, source, work / f"{name}.pdf", work / f"cache-{name}"))
        without, with_ = statistics.median(times["without"]), statistics.median(times["with"])
        print(f"document: {args.kind}, {args.runs} paired runs")
        print(f"without checks: median {without:.3f} s   with checks: median {with_:.3f} s   "
              f"ratio {with_ / without:.3f} ({(with_ / without - 1) * 100:+.1f} %)")


if __name__ == "__main__":
    main()
