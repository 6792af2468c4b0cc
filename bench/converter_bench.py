#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Converter benchmark: our converter (one process per document) against
`soffice --headless --convert-to pdf` (one process per document, and one process for the set).

    python3 bench/converter_bench.py [--converter build/bin/Quenlet] [--runs 3]
                                     [--corpus ../shared/corpus] [--no-corpus]

The first part times generated documents (small, medium with tables and a picture, long) and reports
the median seconds per document and the peak resident memory (GNU time, "Maximum resident set
size"; for soffice the largest process of its tree). The second part converts the real-world corpus once
with each tool and tells how many convert, how many fail and why.
Both tools keep a warm profile of their own; one untimed warm-up run comes first.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MAKE_DOCX = ROOT / "tools" / "make_docx.py"
TIME = "/usr/bin/time"
LIMIT = 180


def whole_pdf(path):
    try:
        data = Path(path).read_bytes()
    except OSError:
        return False
    return data.startswith(b"%PDF-") and b"%%EOF" in data[-1024:]


def timed(cmd, env=None):
    """Runs cmd under GNU time: (seconds, peak KB, exit status, stderr text)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        start = time.monotonic()
        try:
            proc = subprocess.run([TIME, "-v", "-o", report.name] + cmd, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=LIMIT)
            status, err = proc.returncode, proc.stderr.decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            status, err = -1, "timed out"
        seconds = time.monotonic() - start
        match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", report.read())
        return seconds, int(match.group(1)) if match else 0, status, err


class Tools:
    def __init__(self, converter, work):
        self.converter = converter
        self.work = work
        self.profile = f"-env:UserInstallation=file://{work}/soffice-profile"

    def ours(self, doc, out_dir):
        out = out_dir / (doc.stem + ".pdf")
        seconds, kb, status, err = timed([str(self.converter), str(doc), str(out)])
        return seconds, kb, status == 0 and whole_pdf(out), err.strip()

    def soffice(self, docs, out_dir):
        seconds, kb, status, err = timed(["soffice", self.profile, "--headless", "--convert-to", "pdf",
                                          "--outdir", str(out_dir)] + [str(d) for d in docs])
        ok = [whole_pdf(out_dir / (d.stem + ".pdf")) for d in docs]
        return seconds, kb, ok, err.strip()


def make_set(folder):
    kinds = [
        ("small", ["text", "--text", "A short note."]),
        ("letter", ["letter", "--font", "Calibri"]),
        ("medium", ["report", "--pages", "6", "--rows", "12", "--cols", "5"]),
        ("long", ["long", "--pages", "60"]),
    ]
    docs = []
    for name, args in kinds:
        path = folder / f"{name}.docx"
        subprocess.run([sys.executable, str(MAKE_DOCX), args[0], str(path)] + args[1:], check=True)
        docs.append(path)
    return docs


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


def generated(tools, work, runs):
    docs = make_set(fresh(work / "docs"))
    # Warm-up: both profiles are created here, outside the figures.
    for doc in docs:
        tools.ours(doc, fresh(work / "warm-ours"))
    tools.soffice(docs, fresh(work / "warm-soffice"))

    ours = {d.stem: [] for d in docs}
    single = {d.stem: [] for d in docs}
    batch = []
    for _ in range(runs):
        for doc in docs:
            s, kb, ok, err = tools.ours(doc, fresh(work / "out-ours"))
            assert ok, f"our converter failed on {doc}: {err}"
            ours[doc.stem].append((s, kb))
            s, kb, ok, err = tools.soffice([doc], fresh(work / "out-soffice"))
            assert all(ok), f"soffice failed on {doc}: {err}"
            single[doc.stem].append((s, kb))
        s, kb, ok, err = tools.soffice(docs, fresh(work / "out-batch"))
        assert all(ok), f"soffice batch failed: {err}"
        batch.append((s, kb))

    def med(samples, i):
        return statistics.median(x[i] for x in samples)

    print(f"\nGenerated documents, median of {runs} runs (seconds per document, peak RSS in MB)")
    print(f"{'document':<10}{'ours s':>9}{'soffice s':>11}{'ratio':>8}{'ours MB':>10}{'soffice MB':>12}{'ratio':>8}")
    total_ours = total_single = 0.0
    for doc in docs:
        o_s, o_kb = med(ours[doc.stem], 0), med(ours[doc.stem], 1)
        s_s, s_kb = med(single[doc.stem], 0), med(single[doc.stem], 1)
        total_ours += o_s
        total_single += s_s
        print(f"{doc.stem:<10}{o_s:>9.2f}{s_s:>11.2f}{o_s / s_s:>8.2f}{o_kb / 1024:>10.0f}{s_kb / 1024:>12.0f}"
              f"{o_kb / s_kb:>8.2f}")
    b_s, b_kb = med(batch, 0), med(batch, 1)
    n = len(docs)
    print(f"{'all':<10}{total_ours / n:>9.2f}{total_single / n:>11.2f}{total_ours / total_single:>8.2f}"
          "   (mean per document)")
    print(f"one soffice process for all {n}: {b_s / n:.2f} s per document ({b_s:.2f} s total), "
          f"{b_kb / 1024:.0f} MB peak; ours per document / that: {total_ours / b_s:.2f}")


def corpus(tools, work, corpus_dir):
    manifest = corpus_dir / "MANIFEST.tsv"
    rows = [line.split("\t") for line in manifest.read_text().splitlines()[1:] if line.strip()]
    docs = [corpus_dir / r[0] / r[1] for r in rows]
    results = []
    ours_time = soffice_time = 0.0
    for doc in docs:
        # Copies with plain names keep soffice's output naming predictable.
        folder = fresh(work / "corpus-in")
        copy = folder / doc.name
        shutil.copyfile(doc, copy)
        s, _, ours_ok, err = tools.ours(copy, fresh(work / "corpus-ours"))
        ours_time += s
        s, _, soffice_ok, _ = tools.soffice([copy], fresh(work / "corpus-soffice"))
        soffice_time += s
        results.append((doc, ours_ok, soffice_ok[0], err))

    def count(ours_ok, soffice_ok):
        return sum(1 for _, o, s, _ in results if o == ours_ok and s == soffice_ok)

    n = len(results)
    print(f"\nCorpus {corpus_dir} ({n} files), one run each")
    print(f"  ours converts {sum(r[1] for r in results)}, soffice converts {sum(r[2] for r in results)}")
    print(f"  both {count(True, True)}, only ours {count(True, False)}, only soffice {count(False, True)}, "
          f"neither {count(False, False)}")
    print(f"  time: ours {ours_time / n:.2f} s per file, soffice {soffice_time / n:.2f} s per file")
    for doc, ours_ok, soffice_ok, err in results:
        if not ours_ok:
            print(f"  ours failed{'' if soffice_ok else ' (soffice too)'}: {doc.parent.name}/{doc.name}: {err}")
    for doc, ours_ok, soffice_ok, _ in results:
        if ours_ok and not soffice_ok:
            print(f"  soffice failed, ours converted: {doc.parent.name}/{doc.name}")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--converter", type=Path, default=ROOT / "build" / "bin" / "Quenlet")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--corpus", type=Path, default=ROOT.parent / "shared" / "corpus")
    parser.add_argument("--no-corpus", action="store_true")
    args = parser.parse_args(argv)
    if not os.access(args.converter, os.X_OK):
        sys.exit(f"converter not found: {args.converter} (build the Quenlet target first)")
    if not os.access(TIME, os.X_OK):
        sys.exit("GNU time is missing: apt install time")
    with tempfile.TemporaryDirectory(prefix="quenlet-bench-") as tmp:
        work = Path(tmp)
        tools = Tools(args.converter.resolve(), work)
        generated(tools, work, args.runs)
        if not args.no_corpus and args.corpus.is_dir():
            corpus(tools, work, args.corpus)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
