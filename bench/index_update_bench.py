#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What asking for updated indexes costs: the source check's look for the update flags (on the
corpus and on a 1,000-page document, against the conversion's time), and the update itself on a
document that asks for it.

    python3 bench/index_update_bench.py [--converter build/bin/Quenlet]
        [--check-bench build/bin/source_check_bench] [--corpus ../shared/corpus] [--runs 5]

The check bench comes from a build with -DTESSALINE_BENCH=ON (target source_check_bench). It
times the whole source check and the bare read of every entry that the check makes anyway; the
difference is what reading the XML costs, the flags included, and is set against the
converter's time for the same document. The update is timed as whole converter runs (in the
converter's own LibreOffice, with a warm profile) of one document with many headings and a
dirty table of contents, with TESSALINE_UPDATE_FIELDS=never and as asked, in alternating order;
medians of --runs.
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
TOOLS = ROOT / "tools"


def check_costs(bench, runs, docs):
    out = subprocess.run([str(bench), str(runs)] + [str(d) for d in docs], capture_output=True, text=True,
                         check=True).stdout
    rows = []
    for line in out.splitlines():
        name, check, bare, asks = line.split("\t")
        rows.append((name, float(check), float(bare), asks == "1"))
    return rows


def convert(converter, source, out, cache, setting=None):
    env = dict(os.environ, XDG_CACHE_HOME=str(cache), TESSALINE_WORKERS="0")
    env.pop("TESSALINE_UPDATE_FIELDS", None)
    if setting:
        env["TESSALINE_UPDATE_FIELDS"] = setting
    start = time.monotonic()
    proc = subprocess.run([str(converter), str(source), str(out)], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, timeout=900)
    if proc.returncode != 0:
        sys.exit(f"{converter} failed on {source}: {proc.stderr.decode(errors='replace')}")
    return time.monotonic() - start


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--converter", type=Path, default=ROOT / "build" / "bin" / "Quenlet")
    parser.add_argument("--check-bench", type=Path, default=ROOT / "build" / "bin" / "source_check_bench")
    parser.add_argument("--corpus", type=Path, default=ROOT.parent / "shared" / "corpus")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args(argv)
    for program in (args.converter, args.check_bench):
        if not os.access(program, os.X_OK):
            sys.exit(f"not found: {program} (build it first; the check bench needs -DTESSALINE_BENCH=ON)")

    with tempfile.TemporaryDirectory(prefix="index-update-bench-") as tmp:
        work = Path(tmp)
        cache = work / "cache"
        corpus = sorted(args.corpus.glob("*/*.docx"))
        rows = check_costs(args.check_bench, args.runs, corpus)
        check = sum(r[1] for r in rows)
        bare = sum(r[2] for r in rows)
        print(f"corpus: {len(rows)} documents, {sum(r[3] for r in rows)} ask for updated indexes")
        print(f"  source check {check:.1f} ms in all, bare read of the entries {bare:.1f} ms, "
              f"reading the XML {check - bare:.1f} ms ({(check - bare) / len(rows):.2f} ms a document)")

        big = work / "thousand.docx"
        subprocess.run([sys.executable, str(TOOLS / "make_docx.py"), "long", str(big), "--pages", "1000"], check=True)
        (name, big_check, big_bare, _), = check_costs(args.check_bench, args.runs, [big])
        convert(args.converter, big, work / "warm.pdf", cache)
        seconds = statistics.median(convert(args.converter, big, work / "big.pdf", cache)
                                    for _ in range(max(1, args.runs // 2)))
        print(f"1,000 pages: conversion {seconds:.2f} s; source check {big_check:.1f} ms, bare read "
              f"{big_bare:.1f} ms: the XML {100 * (big_check - big_bare) / 1000 / seconds:.3f} % of the "
              f"conversion, the whole check {100 * big_check / 1000 / seconds:.3f} %")

        asking = work / "asking.docx"
        headings = []
        for n in range(1, 201):
            headings += ["--heading", f"Heading{n}"]
        subprocess.run([sys.executable, str(TOOLS / "make_word_fields.py"), "dirty", str(asking)] + headings,
                       check=True)
        never, asked = [], []
        for _ in range(args.runs):
            never.append(convert(args.converter, asking, work / "never.pdf", cache, "never"))
            asked.append(convert(args.converter, asking, work / "asked.pdf", cache))
        print(f"update, 201 pages with 200 headings: {statistics.median(never):.2f} s without, "
              f"{statistics.median(asked):.2f} s updated (medians of {args.runs})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
