#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Command-line benchmark against the best hand-tuned soffice set-up: `tessaline-convert
--jobs 1` and `--jobs 2` against one `soffice --headless --convert-to pdf` process for the set
and against two soffice processes side by side, each with half the set and a completed profile
of its own (what a user at their best runs by hand on two cores); with --window, the window's
own run of the set too (bench/batch_run_bench.cpp, built with -DTESSALINE_BENCH=ON: one document
at a time through the converter, its worker started beforehand as the window's prestart does).

    python3 bench/cli_bench.py [--program build/bin/tessaline-convert] [--corpus ../shared/corpus]
                               [--small 200] [--long 10] [--sets small,corpus,mixed] [--runs 3] [--cold]
                               [--window build-bench/bin/batch_run_bench]

Three sets: N small generated documents, the real-world corpus (copied flat under plain names so
every tool's PDF names are predictable), and a mixed set of N/2 small and some 60-page documents.
The contenders run in turn, round after round, and each figure is the median of its rounds (wall
clock), with the PDFs written and the peak of the summed resident size of every converter, worker
and soffice process. soffice runs at its best: each profile is seeded before any timing (one
untimed conversion creates it, then the version of the last start is recorded in it, as
LibreOffice itself does only on an orderly shut-down, so no timed start repeats the first-start
work). tessaline-convert gets one untimed run first; with --cold each of its runs still starts
its own workers. CPU seconds are those of every process of the contender, the detached workers
included (whole-process figures). The goals: --jobs 2 at or below 0.95x the two soffice processes,
the window's run at or below 1.1x one soffice, and every file that either soffice set-up converts
converted.
"""

import argparse
import csv
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from converter_bench import fresh, whole_pdf

ROOT = Path(__file__).resolve().parent.parent
MAKE_DOCX = ROOT / "tools" / "make_docx.py"


def run_timed(cmd):
    start = time.monotonic()
    proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return time.monotonic() - start, proc.returncode


def corpus_set(corpus, folder):
    for i, doc in enumerate(sorted(Path(corpus).rglob("*.docx"))):
        shutil.copyfile(doc, folder / f"c{i:03d}.docx")
    return sorted(folder.glob("*.docx"))


def small_set(count, folder):
    first = folder / "s000.docx"
    subprocess.run([sys.executable, str(MAKE_DOCX), "text", str(first), "--text", "A short note."], check=True)
    for i in range(1, count):
        shutil.copyfile(first, folder / f"s{i:03d}.docx")
    return sorted(folder.glob("*.docx"))


class Soffice:
    def __init__(self, work, name):
        self.profile_dir = work / f"soffice-profile-{name}"
        self.profile = f"-env:UserInstallation=file://{self.profile_dir}"

    def command(self, docs, out_dir):
        return ["soffice", self.profile, "--headless", "--convert-to", "pdf", "--outdir", str(out_dir)] + [
            str(d) for d in docs]

    def seed(self, doc, work):
        subprocess.run(self.command([doc], fresh(work / "seed")), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        version = re.search(r"(\d+\.\d+)", subprocess.run(["soffice", "--version"], capture_output=True,
                                                          text=True).stdout).group(1)
        settings = self.profile_dir / "user" / "registrymodifications.xcu"
        text = settings.read_text(encoding="utf-8")
        if 'oor:name="ooSetupLastVersion"' not in text:
            item = ('<item oor:path="/org.openoffice.Setup/Product"><prop oor:name="ooSetupLastVersion" '
                    f'oor:op="fuse"><value>{version}</value></prop></item>\n')
            settings.write_text(text.replace("</oor:items>", item + "</oor:items>"), encoding="utf-8")
        # A second start on the completed profile, still untimed, settles whatever it writes.
        subprocess.run(self.command([doc], fresh(work / "seed")), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def converted_by_report(report):
    with open(report, newline="", encoding="utf-8") as f:
        return {Path(row["source"]).stem for row in csv.DictReader(f) if row["status"] == "converted"}


class Usage:
    """What a run costs the machine: the peak of the summed resident size of every converter,
    worker and soffice process (sampled each 50 ms), and their CPU seconds. The warm workers
    are nobody's children, so a wait status counts neither their memory nor their CPU: the
    processes this bench waits for are counted through its children's resource usage, the
    detached ones (the workers, and the soffice helpers they wait for) by their own counters,
    as last seen, less what they had used before the run."""

    NAMES = {"Quenlet", "Quennet.exe", "soffice.bin", "tessaline-conv", "batch_run_bench"}
    TICK = os.sysconf("SC_CLK_TCK")

    def __init__(self):
        self.peak = 0
        self.cpu = 0.0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)
        self._detached = {}

    @staticmethod
    def _processes():
        """pid: (name, parent pid, start time, CPU ticks of it and its reaped children, RSS bytes)."""
        found = {}
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                stat = Path("/proc", pid, "stat").read_text()
                status = Path("/proc", pid, "status").read_text()
            except OSError:  # gone meanwhile
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            fields = stat[stat.rindex(")") + 2:].split()
            rss = re.search(r"VmRSS:\s+(\d+)", status)
            found[int(pid)] = (name, int(fields[1]), fields[19], sum(int(f) for f in fields[11:15]),
                               int(rss.group(1)) * 1024 if rss else 0)
        return found

    def _detached_of(self, processes):
        """The named processes that are not this bench's descendants, by (pid, start time)."""
        me = os.getpid()
        detached = {}
        for pid, (name, _, start, ticks, _) in processes.items():
            if name not in self.NAMES:
                continue
            ancestor = pid
            while ancestor > 1 and ancestor != me and ancestor in processes:
                ancestor = processes[ancestor][1]
            if ancestor != me:
                detached[(pid, start)] = ticks
        return detached

    def _sample(self):
        while True:
            processes = self._processes()
            self.peak = max(self.peak, sum(p[4] for p in processes.values() if p[0] in self.NAMES))
            self._detached.update(self._detached_of(processes))
            if self._stop.wait(0.05):
                return

    def __enter__(self):
        self._before = self._detached_of(self._processes())
        self._children = resource.getrusage(resource.RUSAGE_CHILDREN)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self._detached.update(self._detached_of(self._processes()))
        children = resource.getrusage(resource.RUSAGE_CHILDREN)
        self.cpu = (children.ru_utime + children.ru_stime - self._children.ru_utime - self._children.ru_stime
                    + sum(ticks - self._before.get(key, 0) for key, ticks in self._detached.items()) / self.TICK)


def run_parallel(commands):
    """Runs the commands at once; the wall time until the last one ends."""
    start = time.monotonic()
    procs = [subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
             for cmd in commands]
    for proc in procs:
        proc.wait()
    return time.monotonic() - start


def mixed_set(count, long_count, folder):
    docs = small_set(count, folder)
    first_long = folder / "l000.docx"
    subprocess.run([sys.executable, str(MAKE_DOCX), "long", str(first_long), "--pages", "60"], check=True)
    for i in range(1, long_count):
        shutil.copyfile(first_long, folder / f"l{i:03d}.docx")
    return sorted(folder.glob("*.docx"))


def fresh_runtime(folder):
    """A runtime folder of its own: the run starts its workers, as a first batch does."""
    runtime = fresh(folder)
    runtime.chmod(0o700)
    return runtime


def bench_set(name, docs, folder, program, sofficeA, sofficeB, work, runs, cold, window):
    """Each contender once per round, the rounds interleaved; medians reported."""
    n = len(docs)
    print(f"\n{name}: {n} documents, {runs} rounds")
    halves = (docs[0::2], docs[1::2])
    results = {}

    def record(label, seconds, pdfs, usage):
        results.setdefault(label, []).append((seconds, pdfs, usage.peak, usage.cpu))

    for round_ in range(runs):
        for jobs in (1, 2):
            out = fresh(work / f"out-{name}-j{jobs}")
            report = work / f"{name}-j{jobs}.csv"
            env = None
            if cold:
                env = dict(os.environ, XDG_RUNTIME_DIR=str(fresh_runtime(work / f"runtime-{name}-{jobs}-{round_}")))
            with Usage() as usage:
                start = time.monotonic()
                subprocess.run([str(program), "--quiet", "--jobs", str(jobs), "--output-dir", str(out),
                                "--report", str(report), str(folder)], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
                seconds = time.monotonic() - start
            record(f"tessaline-convert --jobs {jobs}", seconds, len(converted_by_report(report)), usage)
        if window:
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            if cold:
                env["XDG_RUNTIME_DIR"] = str(fresh_runtime(work / f"runtime-{name}-window-{round_}"))
            with Usage() as usage:
                said = subprocess.run([str(window), "--window", str(fresh(work / f"window-{name}"))]
                                      + [str(d) for d in docs], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, env=env, text=True).stdout.split()
            # The run alone, from Start to "Done."; nothing when a document got no PDF.
            if len(said) == 2:
                record("the window's run", float(said[0]), int(said[1]), usage)
        out = fresh(work / f"out-{name}-soffice")
        with Usage() as usage:
            seconds = run_parallel([sofficeA.command(docs, out)])
        by_one = {d.stem for d in docs if whole_pdf(out / (d.stem + ".pdf"))}
        record("one soffice", seconds, len(by_one), usage)
        out = fresh(work / f"out-{name}-soffice2")
        with Usage() as usage:
            seconds = run_parallel([sofficeA.command(halves[0], out), sofficeB.command(halves[1], out)])
        by_two = {d.stem for d in docs if whole_pdf(out / (d.stem + ".pdf"))}
        record("two soffice, half each", seconds, len(by_two), usage)

    median = {label: statistics.median(row[0] for row in rows) for label, rows in results.items()}
    cpu = {label: statistics.median(row[3] for row in rows) for label, rows in results.items()}
    base = median["two soffice, half each"]
    print(f"  {'':<28}{'seconds':>9}{'x two soffice':>15}{'CPU s':>8}{'PDFs':>10}{'peak MB':>9}")
    for label, rows in results.items():
        pdfs = min(row[1] for row in rows)
        peak = max(row[2] for row in rows) / 1e6
        print(f"  {label:<28}{median[label]:9.2f}{median[label] / base:15.2f}{cpu[label]:8.1f}"
              f"{pdfs:>6}/{n}{peak:9.0f}")
    ours = converted_by_report(work / f"{name}-j2.csv")
    missed = sorted((by_one | by_two) - ours)
    ratio = median["tessaline-convert --jobs 2"] / base
    print(f"  goal --jobs 2 <= 0.95x two soffice: {'met' if ratio <= 0.95 else 'NOT met'} ({ratio:.2f}x); "
          f"converted by a soffice set-up but not by --jobs 2: {len(missed)}"
          + (f" ({', '.join(missed[:10])})" if missed else ""))
    if "the window's run" in median:
        window_ratio = median["the window's run"] / median["one soffice"]
        print(f"  goal the window's run <= 1.1x one soffice: {'met' if window_ratio <= 1.1 else 'NOT met'} "
              f"({window_ratio:.2f}x)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=str(ROOT / "build" / "bin" / "tessaline-convert"))
    parser.add_argument("--corpus", default=str(ROOT.parent / "shared" / "corpus"))
    parser.add_argument("--small", type=int, default=200)
    parser.add_argument("--long", type=int, default=10, help="60-page documents in the mixed set")
    parser.add_argument("--sets", default="small,corpus,mixed")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--window", help="batch_run_bench, to time the window's run too")
    parser.add_argument("--cold", action="store_true",
                        help="every tessaline-convert run starts its own workers (none left from the last)")
    args = parser.parse_args()
    program = Path(args.program).resolve()
    with tempfile.TemporaryDirectory(prefix="cli-bench-") as tmp:
        work = Path(tmp)
        sets = []
        if "small" in args.sets:
            sets.append(("small", small_set(args.small, fresh(work / "small"))))
        if "corpus" in args.sets:
            sets.append(("corpus", corpus_set(args.corpus, fresh(work / "corpus"))))
        if "mixed" in args.sets:
            sets.append(("mixed", mixed_set(args.small // 2, args.long, fresh(work / "mixed"))))
        # Each soffice process with a completed profile of its own, as a user at their best
        # would run two side by side.
        sofficeA, sofficeB = Soffice(work, "a"), Soffice(work, "b")
        for soffice in (sofficeA, sofficeB):
            soffice.seed(sets[0][1][0], work)
        warm = fresh(work / "warm")
        shutil.copyfile(sets[0][1][0], warm / "warm.docx")
        subprocess.run([str(program), "--quiet", str(warm)], stdout=subprocess.DEVNULL, check=False)
        for name, docs in sets:
            bench_set(name, docs, work / name, program, sofficeA, sofficeB, work, args.runs, args.cold,
                      Path(args.window).resolve() if args.window else None)


if __name__ == "__main__":
    main()
