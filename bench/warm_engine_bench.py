#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Warm engine benchmark: one converter process per document, with the warm worker and with the
worker disabled (TESSALINE_WORKERS=0), against one `soffice --headless --convert-to pdf` process
converting the same set.

    python3 bench/warm_engine_bench.py [--converter build/bin/Quenlet] [--corpus ../shared/corpus]
                                       [--sets small,corpus,long] [--memory 500]

Sets: 50 small generated documents, the corpus (every file of its MANIFEST.tsv), 10 long
(60-page) generated documents. For each set and way it prints the seconds per document, the
total, how many converted and the peak resident memory: for the converter loop the largest
converter process (GNU time), and with the worker its peak as well (VmHWM); for soffice the
largest process of its tree.

soffice runs with a completed profile: the profile is created by one untimed warm-up conversion,
then seeded with `ooSetupLastVersion` (which `soffice --headless` never stores itself), so its
start-up render tests do not rerun on every launch. Our converter's shared profile is completed
the same way by the engine; its untimed warm-up conversion comes first too.

--memory N converts N generated documents (small ones, reports with a table and a picture, and
long ones, in turn; documents LibreOfficeKit refuses would retire the worker early) on the warm
worker and prints the worker's resident size every 50 documents, with its process id, so a worker replaced
after its document limit shows as a new id. Uses public tools only: python3 and GNU time.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import converter_bench

ROOT = Path(__file__).resolve().parent.parent
IDLE = "300"


def sandbox(work):
    """A home, cache, runtime and temporary folder of the benchmark's own."""
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime"),
                      ("TMPDIR", "tmp")):
        folder = work / "sandbox" / sub
        folder.mkdir(parents=True, exist_ok=True)
        folder.chmod(0o700)
        env[name] = str(folder)
    env["TESSALINE_WORKER_IDLE_SECONDS"] = IDLE
    return env


def workers(env):
    """(pid, documents, peak KB) of each running worker, from its status file and /proc."""
    found = []
    for status in sorted(Path(env["XDG_RUNTIME_DIR"], "tessaline").glob("*.status")):
        text = status.read_text()
        pid = int(re.search(r"^pid (\d+)$", text, re.M).group(1))
        documents = int(re.search(r"^documents (\d+)$", text, re.M).group(1))
        try:
            proc = Path(f"/proc/{pid}/status").read_text()
        except OSError:
            continue
        peak = re.search(r"^VmHWM:\s+(\d+) kB", proc, re.M)
        resident = re.search(r"^VmRSS:\s+(\d+) kB", proc, re.M)
        if peak and resident:  # a worker that has ended has neither
            found.append((pid, documents, int(peak.group(1)), int(resident.group(1))))
    return found


def stop_workers(env):
    for pid, _, _, _ in workers(env):
        try:
            os.kill(pid, 15)
        except OSError:
            pass
    time.sleep(0.5)


def converter_loop(converter, docs, out_dir, env):
    """One converter process per document, one after another."""
    converter_bench.fresh(out_dir)
    start = time.monotonic()
    converted = peak = 0
    for doc in docs:
        out = out_dir / (doc.stem + ".pdf")
        _, kb, status, _ = converter_bench.timed([str(converter), str(doc), str(out)], env=env)
        converted += status == 0 and converter_bench.whole_pdf(out)
        peak = max(peak, kb)
    return time.monotonic() - start, converted, peak


def soffice_set(docs, out_dir, env, profile):
    converter_bench.fresh(out_dir)
    seconds, kb, _, _ = converter_bench.timed(
        ["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", "pdf",
         "--outdir", str(out_dir)] + [str(d) for d in docs], env=env)
    converted = sum(converter_bench.whole_pdf(out_dir / (d.stem + ".pdf")) for d in docs)
    return seconds, converted, kb


def completed_soffice_profile(work, env, sample):
    profile = work / "soffice-profile"
    soffice_set([sample], work / "soffice-warm-up", env, profile)
    settings = profile / "user" / "registrymodifications.xcu"
    text = settings.read_text(encoding="utf-8")
    if "ooSetupLastVersion" not in text:
        version = subprocess.run(["soffice", "--version"], stdout=subprocess.PIPE, text=True, env=env).stdout
        major_minor = re.search(r"(\d+\.\d+)", version).group(1)
        item = ('<item oor:path="/org.openoffice.Setup/Product"><prop oor:name="ooSetupLastVersion" '
                f'oor:op="fuse"><value>{major_minor}</value></prop></item>\n')
        settings.write_text(text.replace("</oor:items>", item + "</oor:items>"), encoding="utf-8")
    return profile


def generated(folder, count, kind_args, prefix):
    folder.mkdir(parents=True, exist_ok=True)
    docs = []
    for i in range(1, count + 1):
        path = folder / f"{prefix}-{i:03}.docx"
        subprocess.run([sys.executable, str(converter_bench.MAKE_DOCX), kind_args[0], str(path)] + kind_args[1:]
                       + ["--text", f"Document number {i}."], check=True)
        docs.append(path)
    return docs


def corpus_docs(corpus_dir, folder):
    """The corpus under plain unique names, so soffice's output names stay predictable."""
    folder.mkdir(parents=True, exist_ok=True)
    rows = [line.split("\t") for line in (corpus_dir / "MANIFEST.tsv").read_text().splitlines()[1:]
            if line.strip()]
    docs = []
    for i, row in enumerate(rows, start=1):
        source = corpus_dir / row[0] / row[1]
        copy = folder / f"corpus-{i:03}{source.suffix}"
        copy.write_bytes(source.read_bytes())
        docs.append(copy)
    return docs


def compare(name, docs, converter, work, env, profile):
    n = len(docs)
    print(f"\n{name}: {n} documents (seconds per document, total, converted, peak MB)", flush=True)
    stop_workers(env)
    rows = []
    warm_env = dict(env, TESSALINE_WORKERS="1")
    seconds, converted, peak = converter_loop(converter, docs, work / "out-warm", warm_env)
    worker_peak = max((w[2] for w in workers(warm_env)), default=0)
    rows.append(("converter, warm worker", seconds, converted, peak, worker_peak))
    stop_workers(env)
    cold_env = dict(env, TESSALINE_WORKERS="0")
    seconds, converted, peak = converter_loop(converter, docs, work / "out-cold", cold_env)
    rows.append(("converter, worker disabled", seconds, converted, peak, 0))
    seconds, converted, peak = soffice_set(docs, work / "out-soffice", env, profile)
    rows.append(("one soffice process", seconds, converted, peak, 0))
    reference = rows[-1][1]
    for label, seconds, converted, peak, worker_peak in rows:
        memory = f"{peak / 1024:6.0f}" + (f" (worker {worker_peak / 1024:.0f})" if worker_peak else "")
        print(f"  {label:<28}{seconds / n:8.3f} s/doc {seconds:8.2f} s {converted:4}/{n}  {memory} MB"
              f"   x{seconds / reference:.2f} of soffice", flush=True)


def memory_run(converter, docs, count, work, env):
    print(f"\nWorker memory over {count} documents (resident MB every 50 documents)", flush=True)
    stop_workers(env)
    warm_env = dict(env, TESSALINE_WORKERS="1")
    out_dir = converter_bench.fresh(work / "out-memory")
    for i in range(count):
        doc = docs[i % len(docs)]
        converter_bench.timed([str(converter), str(doc), str(out_dir / "out.pdf")], env=warm_env)
        if (i + 1) % 50 == 0:
            for pid, documents, peak, resident in workers(warm_env):
                print(f"  after {i + 1:4}: worker {pid} ({documents} documents) resident {resident / 1024:.0f} MB,"
                      f" peak {peak / 1024:.0f} MB", flush=True)
    stop_workers(env)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--converter", type=Path, default=ROOT / "build" / "bin" / "Quenlet")
    parser.add_argument("--corpus", type=Path, default=ROOT.parent / "shared" / "corpus")
    parser.add_argument("--sets", default="small,corpus,long")
    parser.add_argument("--memory", type=int, default=0)
    args = parser.parse_args(argv)
    if not os.access(args.converter, os.X_OK):
        sys.exit(f"converter not found: {args.converter} (build the Quenlet target first)")
    converter = args.converter.resolve()
    with tempfile.TemporaryDirectory(prefix="warm-engine-bench-") as tmp:
        work = Path(tmp)
        env = sandbox(work)
        try:
            sets = {}
            wanted = args.sets.split(",")
            if "small" in wanted or args.memory:
                sets["50 small documents"] = generated(work / "small", 50, ["text"], "small")
            if "corpus" in wanted:
                sets["the corpus"] = corpus_docs(args.corpus, work / "corpus")
            if "long" in wanted or args.memory:
                sets["10 long documents (60 pages)"] = generated(work / "long", 10, ["long", "--pages", "60"],
                                                                 "long")
            sample = next(iter(sets.values()))[0]
            profile = completed_soffice_profile(work, env, sample)
            # Our shared profile is created and completed here, outside the figures.
            converter_loop(converter, [sample], work / "warm-up", dict(env, TESSALINE_WORKERS="0"))
            for name, docs in sets.items():
                if any(w and w in name for w in wanted):
                    compare(name, docs, converter, work, env, profile)
            if args.memory:
                reports = generated(work / "reports", 20, ["report", "--pages", "4"], "report")
                mixed = sets["50 small documents"] + reports + sets["10 long documents (60 pages)"]
                memory_run(converter, mixed, args.memory, work, env)
        finally:
            stop_workers(env)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
