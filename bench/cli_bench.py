#!/usr/bin/env python3
"""Command-line benchmark: `tessaline-convert --jobs 1` and `--jobs 2` against one
`soffice --headless --convert-to pdf` process converting the same set, and against a shell
loop that starts soffice once per file.

    python3 bench/cli_bench.py [--program build/bin/tessaline-convert] [--corpus ../shared/corpus]
                               [--small 200] [--sets corpus,small] [--no-loop]

Two sets: the real-world corpus and N small generated documents, each copied flat under plain
names so that every tool's PDF names are predictable. soffice runs at its best: its profile is
seeded before any timing (one untimed conversion creates it, then the version of the last start
is recorded in it, as LibreOffice itself does only on an orderly shut-down, so no timed start
repeats the first-start work). tessaline-convert also gets one untimed run first. Every figure
is one whole run (wall clock). The goal: --jobs 2 at or below 0.6x one soffice process, and
every file that soffice converts converted.
"""

import argparse
import csv
import re
import shutil
import subprocess
import sys
import tempfile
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
    def __init__(self, work):
        self.profile_dir = work / "soffice-profile"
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


def bench_set(name, docs, folder, program, soffice, work, loop):
    n = len(docs)
    print(f"\n{name}: {n} documents")
    rows = []
    converted = {}
    for jobs in (1, 2):
        out = fresh(work / f"out-{name}-j{jobs}")
        report = work / f"{name}-j{jobs}.csv"
        seconds, status = run_timed([str(program), "--quiet", "--jobs", str(jobs), "--output-dir", str(out),
                                     "--report", str(report), str(folder)])
        converted[jobs] = converted_by_report(report)
        rows.append((f"tessaline-convert --jobs {jobs}", seconds, len(converted[jobs])))
    out = fresh(work / f"out-{name}-soffice")
    seconds, _ = run_timed(soffice.command(docs, out))
    by_soffice = {d.stem for d in docs if whole_pdf(out / (d.stem + ".pdf"))}
    rows.append(("one soffice process", seconds, len(by_soffice)))
    if loop:
        out = fresh(work / f"out-{name}-loop")
        script = 'out="$1"; shift; for f in "$@"; do soffice "$PROFILE" --headless --convert-to pdf --outdir "$out" "$f"; done'
        seconds, _ = run_timed(["env", f"PROFILE={soffice.profile}", "sh", "-c", script, "sh", str(out)]
                               + [str(d) for d in docs])
        rows.append(("soffice per file (loop)", seconds, sum(whole_pdf(out / (d.stem + ".pdf")) for d in docs)))
    base = rows[2][1]
    print(f"  {'':<28}{'seconds':>9}{'s/doc':>8}{'x soffice':>11}{'converted':>11}")
    for label, seconds, ok in rows:
        print(f"  {label:<28}{seconds:9.2f}{seconds / n:8.3f}{seconds / base:11.2f}{ok:>8}/{n}")
    missed = sorted(by_soffice - converted[2])
    print(f"  goal --jobs 2 <= 0.6x one soffice: {'met' if rows[1][1] <= 0.6 * base else 'NOT met'} "
          f"({rows[1][1] / base:.2f}x); converted by soffice but not by --jobs 2: {len(missed)}"
          + (f" ({', '.join(missed[:10])})" if missed else ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=str(ROOT / "build" / "bin" / "tessaline-convert"))
    parser.add_argument("--corpus", default=str(ROOT.parent / "shared" / "corpus"))
    parser.add_argument("--small", type=int, default=200)
    parser.add_argument("--sets", default="corpus,small")
    parser.add_argument("--no-loop", action="store_true", help="leave out the soffice-per-file loop")
    args = parser.parse_args()
    program = Path(args.program).resolve()
    with tempfile.TemporaryDirectory(prefix="cli-bench-") as tmp:
        work = Path(tmp)
        sets = []
        if "corpus" in args.sets:
            sets.append(("corpus", corpus_set(args.corpus, fresh(work / "corpus"))))
        if "small" in args.sets:
            sets.append(("small", small_set(args.small, fresh(work / "small"))))
        soffice = Soffice(work)
        soffice.seed(sets[0][1][0], work)
        warm = fresh(work / "warm")
        shutil.copyfile(sets[0][1][0], warm / "warm.docx")
        subprocess.run([str(program), "--quiet", str(warm)], stdout=subprocess.DEVNULL, check=False)
        for name, docs in sets:
            bench_set(name, docs, work / name, program, soffice, work, not args.no_loop)


if __name__ == "__main__":
    main()
