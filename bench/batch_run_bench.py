#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A whole batch run through the window's own code path (offscreen, scripted prompts) against
the converter alone and against one `soffice --headless --convert-to pdf` process for the set.

    python3 bench/batch_run_bench.py [--build build-bench] [--runs 3] [--copies 5] [--corpus ../shared/corpus]

Uses the converter benchmark's generated documents: the set of all of them, and for each kind a
set of --copies copies. For each set batch_run_bench prints the median seconds per document of:
the converter started and awaited directly ("converter alone"); the same behind a wait that sees
the exit only at the next 100 ms poll ("fixed 100 ms polls"); RunAndWait; the whole run from the
click to "Done." ("whole run (window)"); then the run's overhead over the converter alone and what
ending the wait on the process's exit saves. One soffice process converting the set follows, on a
profile completed before any timing as bench/cli_bench.py completes its own. With --corpus the
real-world documents are a set of their own.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import cli_bench
import converter_bench

ROOT = Path(__file__).resolve().parent.parent


def build(build_dir):
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja", "-DTESSALINE_BENCH=ON",
                    "-DCMAKE_BUILD_TYPE=Release"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build_dir), "-j2", "--target", "batch_run_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    return build_dir / "bin" / "batch_run_bench"


def copies_of(doc, count, folder):
    folder.mkdir(parents=True)
    paths = []
    for i in range(1, count + 1):
        path = folder / f"{doc.stem}-{i}.docx"
        shutil.copyfile(doc, path)
        paths.append(path)
    return paths


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build-bench")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--copies", type=int, default=5)
    parser.add_argument("--corpus", type=Path)
    args = parser.parse_args(argv)
    bench = build(args.build.resolve())
    with tempfile.TemporaryDirectory(prefix="batch-run-bench-") as tmp:
        work = Path(tmp)
        docs = converter_bench.make_set(converter_bench.fresh(work / "docs"))
        sets = {"the whole set": docs}
        for doc in docs:
            sets[f"{args.copies} x {doc.stem}"] = copies_of(doc, args.copies, work / "copies" / doc.stem)
        if args.corpus:
            sets["the corpus"] = cli_bench.corpus_set(args.corpus, converter_bench.fresh(work / "corpus"))
        soffice = cli_bench.Soffice(work, "window")
        soffice.seed(docs[0], work)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        for name, members in sets.items():
            print(f"{name}: {len(members)} documents", flush=True)
            run = subprocess.run([str(bench), str(args.runs), str(work / "run" / name.replace(" ", "-"))]
                                 + [str(d) for d in members], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
            for line in run.stdout.splitlines():
                print("  " + line)
            if run.returncode != 0:
                print("  " + run.stderr.strip().replace("\n", "\n  "))
                continue
            out = converter_bench.fresh(work / "out-soffice")
            seconds, _ = cli_bench.run_timed(soffice.command(members, out))
            converted = sum(converter_bench.whole_pdf(out / (d.stem + ".pdf")) for d in members)
            print(f"  {'one soffice process':<22} {seconds:8.2f} s  {seconds / len(members):7.3f} s/document"
                  f"  ({converted}/{len(members)} PDFs)", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
