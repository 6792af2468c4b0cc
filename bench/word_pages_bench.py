#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Page-count fidelity against Word: on the corpus documents Word saved, how often our PDF has
the page count Word recorded (docProps/app.xml, <Pages>), beside plain `soffice --convert-to pdf`
(with a completed profile), and how long the corpus takes. Only counts the report would show are
used: written by Word, the package as Word left it, and in line with Word's word and line counts.

    python3 bench/word_pages_bench.py [--converter build/bin/Quenlet] [--corpus ../shared/corpus]
                                      [--runs 1] [--no-soffice] [--save now.tsv] [--compare before.tsv]

Every document is converted --runs times by our converter (one process per document, with a warm
profile of its own) and once by soffice; the time is our whole corpus pass (wall seconds, and
the CPU seconds of the converter processes), median over the runs. --save writes one row per
document; --compare reads such a file from an earlier build (e.g. one built from main) and reports
the matches then and now, every document whose count moved away from Word's, and the time ratio.
Page counts come from pdfinfo (poppler-utils).
"""

import argparse
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MAKE_DOCX = ROOT / "tools" / "make_docx.py"
LIMIT = 180


# The same tests the command line's report applies (converter/checks/word_pages.h).
WORD_STAMP = (1980, 1, 1, 0, 0, 0)
MAX_WORDS_PER_PAGE = 2000
MAX_LINES_PER_PAGE = 200


def word_pages(doc):
    """Word's own page count and None, or None and why there is none to trust."""
    try:
        with zipfile.ZipFile(doc) as z:
            app = z.read("docProps/app.xml").decode("utf-8", "replace")
            stamped = all(entry.date_time == WORD_STAMP for entry in z.infolist())
    except (OSError, KeyError, zipfile.BadZipFile):
        return None, "no count"

    def value(tag):
        match = re.search(rf"<{tag}>([^<]*)</{tag}>", app)
        return match.group(1) if match else None

    pages = value("Pages")
    if not pages or not pages.isdigit() or int(pages) < 1:
        return None, "no count"
    if value("Application") != "Microsoft Office Word":
        return None, "not written by Word"
    if not stamped:
        return None, "rewritten after Word saved it"
    pages = int(pages)
    words, lines = value("Words"), value("Lines")
    if (words and words.isdigit() and int(words) > pages * MAX_WORDS_PER_PAGE) or (
            lines and lines.isdigit() and int(lines) > pages * MAX_LINES_PER_PAGE):
        return None, "contradicts the document's own statistics"
    return pages, None


def pdf_pages(pdf):
    try:
        out = subprocess.run(["pdfinfo", str(pdf)], capture_output=True, text=True, timeout=60).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    match = re.search(r"^Pages:\s+(\d+)", out, re.MULTILINE)
    return int(match.group(1)) if match else None


def run(cmd, env=None):
    """Runs cmd: (wall seconds, CPU seconds of the process tree)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    try:
        subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=env, timeout=LIMIT)
    except subprocess.TimeoutExpired:
        pass
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


class Converters:
    def __init__(self, converter, work):
        self.converter = converter
        self.work = work
        # Our converter keeps its profile in the cache folder: a private one, warmed once.
        self.env = dict(os.environ, XDG_CACHE_HOME=str(work / "cache"))
        self.profile = f"-env:UserInstallation=file://{work}/soffice-profile"

    def ours(self, doc, out_dir):
        out = out_dir / (doc.stem + ".pdf")
        wall, cpu = run([str(self.converter), str(doc), str(out)], self.env)
        return pdf_pages(out), wall, cpu

    def soffice(self, doc, out_dir):
        run(["soffice", self.profile, "--headless", "--convert-to", "pdf", "--outdir", str(out_dir), str(doc)])
        return pdf_pages(out_dir / (doc.stem + ".pdf"))

    def warm_up(self, soffice):
        doc = self.work / "warm.docx"
        subprocess.run([sys.executable, str(MAKE_DOCX), "letter", str(doc), "--font", "Calibri"], check=True)
        self.ours(doc, fresh(self.work / "warm-ours"))
        if soffice:
            self.soffice(doc, fresh(self.work / "warm-soffice"))


def read_saved(path):
    rows = {}
    for line in Path(path).read_text().splitlines()[1:]:
        if line.startswith("#"):
            continue
        name, word, ours, soffice = line.split("\t")[:4]
        rows[name] = (int(word), int(ours) if ours else None, int(soffice) if soffice else None)
    totals = re.search(r"^# wall ([\d.]+) cpu ([\d.]+)", Path(path).read_text(), re.MULTILINE)
    return rows, (float(totals.group(1)), float(totals.group(2))) if totals else None


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--converter", type=Path, default=ROOT / "build" / "bin" / "Quenlet")
    parser.add_argument("--corpus", type=Path, default=ROOT.parent / "shared" / "corpus")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--no-soffice", action="store_true")
    parser.add_argument("--save", type=Path)
    parser.add_argument("--compare", type=Path)
    args = parser.parse_args(argv)
    if not os.access(args.converter, os.X_OK):
        sys.exit(f"converter not found: {args.converter} (build the Quenlet target first)")

    docs = []
    left_out = {}
    for doc in sorted(args.corpus.glob("*/*.docx")):
        pages, why = word_pages(doc)
        if pages is not None:
            docs.append((f"{doc.parent.name}/{doc.name}", doc, pages))
        else:
            left_out[why] = left_out.get(why, 0) + 1

    rows = {}
    walls, cpus = [], []
    with tempfile.TemporaryDirectory(prefix="word-pages-bench-") as tmp:
        work = Path(tmp)
        tools = Converters(args.converter.resolve(), work)
        tools.warm_up(not args.no_soffice)
        for attempt in range(args.runs):
            wall_total = cpu_total = 0.0
            for name, doc, word in docs:
                # Copies with plain names keep soffice's output naming predictable.
                copy = fresh(work / "in") / doc.name
                shutil.copyfile(doc, copy)
                ours, wall, cpu = tools.ours(copy, fresh(work / "ours"))
                wall_total += wall
                cpu_total += cpu
                if attempt == 0:
                    soffice = None if args.no_soffice else tools.soffice(copy, fresh(work / "soffice"))
                    rows[name] = (word, ours, soffice)
            walls.append(wall_total)
            cpus.append(cpu_total)

    wall, cpu = statistics.median(walls), statistics.median(cpus)
    n = len(docs)
    ours_match = sum(1 for w, o, _ in rows.values() if o == w)
    print(f"{n} documents in {args.corpus} with a page count from Word to trust; left out: "
          + ", ".join(f"{count} {why}" for why, count in sorted(left_out.items())))
    print(f"  page count equals Word's: ours {ours_match}/{n}", end="")
    if not args.no_soffice:
        print(f", soffice {sum(1 for w, _, s in rows.values() if s == w)}/{n}", end="")
    print(f"\n  our corpus pass: {wall:.1f} s wall, {cpu:.1f} s CPU (median of {args.runs})")
    for name, (word, ours, soffice) in rows.items():
        if ours != word:
            print(f"  {name}: Word {word}, ours {ours}" + ("" if args.no_soffice else f", soffice {soffice}"))

    if args.compare:
        before, before_time = read_saved(args.compare)

        def distance(count, word):
            return abs(count - word) if count is not None else float("inf")

        common = [k for k in rows if k in before]
        then = sum(1 for k in common if before[k][1] == before[k][0])
        now = sum(1 for k in common if rows[k][1] == rows[k][0])
        print(f"\nAgainst {args.compare}: equal to Word's then {then}/{len(common)}, now {now}/{len(common)}")
        for k in common:
            word, old, new = rows[k][0], before[k][1], rows[k][1]
            if distance(new, word) > distance(old, word):
                print(f"  moved away from Word's {word}: {k} ({old} -> {new})")
            elif distance(new, word) < distance(old, word):
                print(f"  moved towards Word's {word}: {k} ({old} -> {new})")
        if before_time:
            print(f"  time now / then: wall {wall / before_time[0]:.3f}, CPU {cpu / before_time[1]:.3f}")

    if args.save:
        with open(args.save, "w") as out:
            out.write("document\tword\tours\tsoffice\n")
            for name, (word, ours, soffice) in rows.items():
                out.write(f"{name}\t{word}\t{'' if ours is None else ours}\t{'' if soffice is None else soffice}\n")
            out.write(f"# wall {wall:.2f} cpu {cpu:.2f}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
