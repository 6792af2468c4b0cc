#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Parity with soffice: every corpus document converted by our converter (warm workers on) and by
plain `soffice --convert-to pdf` (a completed profile of its own), and the two PDFs compared.

    python3 bench/parity_bench.py [--converter build/bin/Quenlet] [--corpus ../shared/corpus]
                                  [--commented]

Compared per document: the page count (pdfinfo), the text (pdftotext, whitespace-normalised),
the annotations (qpdf --json; note annotations, Text and Popup, must be absent from ours) and the
file size (ours within 30% of soffice's). --commented takes only the documents with Word comments;
--our-profile runs soffice on a copy of the converter's profile rather than a plain one.
Prints the counts, then every document that differs and how.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from collections import Counter
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from word_pages_bench import LIMIT, ROOT, Converters, fresh, pdf_pages  # noqa: E402

SIZE_TOLERANCE = 0.30
NOTE_SUBTYPES = {"/Text", "/Popup"}


def has_comments(doc):
    try:
        with zipfile.ZipFile(doc) as z:
            return bool(re.search(rb"<w:comment\b", z.read("word/comments.xml")))
    except (OSError, KeyError, zipfile.BadZipFile):
        return False


def pdf_text(pdf):
    out = subprocess.run(["pdftotext", str(pdf), "-"], capture_output=True, timeout=LIMIT).stdout
    return " ".join(out.decode("utf-8", "replace").split())


def annotations(pdf):
    """Annotation subtypes in the PDF, counted."""
    out = subprocess.run(["qpdf", "--json", str(pdf)], capture_output=True, timeout=LIMIT).stdout
    subtypes = Counter()
    for obj in json.loads(out or b"{}").get("qpdf", [{}, {}])[1].values():
        value = obj.get("value", {}) if isinstance(obj, dict) else {}
        if isinstance(value, dict) and value.get("/Type") == "/Annot":
            subtypes[value.get("/Subtype", "?")] += 1
    return subtypes


def facts(pdf):
    if not pdf.exists():
        return None
    return {"pages": pdf_pages(pdf), "text": pdf_text(pdf), "annots": annotations(pdf), "size": pdf.stat().st_size}


def soffice_all(tools, docs, out_dir):
    """One soffice process for the set, then one per document it left without a PDF (a document that
    brings soffice down loses the rest of the set)."""
    start = time.monotonic()
    subprocess.run(["soffice", tools.profile, "--headless", "--norestore", "--convert-to", "pdf", "--outdir",
                    str(out_dir)] + [str(d) for d in docs], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=LIMIT * len(docs))
    for doc in docs:
        if not (out_dir / (doc.stem + ".pdf")).exists():
            tools.soffice(doc, out_dir)
    return time.monotonic() - start


CRITERIA = (("pages", "same page count"), ("text", "same text"), ("notes", "no note annotations"),
            ("annotations", "same annotations"), ("size", "size within 30%"))


def compare(ours, theirs):
    """What differs between our PDF's facts and soffice's, by criterion."""
    problems = {}
    if ours["pages"] != theirs["pages"]:
        problems["pages"] = f"pages {ours['pages']} vs {theirs['pages']}"
    if ours["text"] != theirs["text"]:
        problems["text"] = f"text differs ({len(ours['text'])} vs {len(theirs['text'])} characters)"
    notes = sum(n for kind, n in ours["annots"].items() if kind in NOTE_SUBTYPES)
    if notes:
        problems["notes"] = f"{notes} note annotations"
    if ours["annots"] != theirs["annots"]:
        problems["annotations"] = f"annotations {dict(ours['annots'])} vs {dict(theirs['annots'])}"
    if abs(ours["size"] - theirs["size"]) > SIZE_TOLERANCE * theirs["size"]:
        problems["size"] = f"size {ours['size']} vs {theirs['size']} bytes"
    return problems


def workers(runtime):
    """The warm workers' status files: {pid: documents served}."""
    found = {}
    for status in (runtime / "tessaline").glob("*.status"):
        fields = dict(line.split(" ", 1) for line in status.read_text().splitlines() if " " in line)
        found[int(fields.get("pid", 0))] = int(fields.get("documents", 0))
    return found


def wait_until_gone(pids, seconds=30):
    deadline = time.monotonic() + seconds
    while pids and time.monotonic() < deadline:
        pids = [p for p in pids if Path(f"/proc/{p}").exists()]
        time.sleep(0.2)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--converter", type=Path, default=ROOT / "build" / "bin" / "Quenlet")
    parser.add_argument("--corpus", type=Path, default=ROOT.parent / "shared" / "corpus")
    parser.add_argument("--commented", action="store_true", help="only documents with Word comments")
    parser.add_argument("--our-profile", action="store_true",
                        help="soffice runs on a copy of the converter's profile (its settings and font table), "
                             "so only the way LibreOffice is driven differs")
    args = parser.parse_args(argv)
    if not os.access(args.converter, os.X_OK):
        sys.exit(f"converter not found: {args.converter} (build the Quenlet target first)")

    sources = [d for d in sorted(args.corpus.glob("*/*.docx")) if not args.commented or has_comments(d)]
    if not sources:
        sys.exit(f"no documents in {args.corpus}")
    results = {}  # name: (has comments, problems by criterion, or None when either PDF is missing)
    with tempfile.TemporaryDirectory(prefix="parity-bench-") as tmp:
        work = Path(tmp)
        # The warm workers of this run only: a private runtime folder, and they leave soon after.
        runtime = fresh(work / "runtime")
        runtime.chmod(0o700)
        os.environ.update(XDG_RUNTIME_DIR=str(runtime), TESSALINE_WORKERS="1", TESSALINE_WORKER_IDLE_SECONDS="5")
        tools = Converters(args.converter.resolve(), work)
        tools.warm_up(True)
        # Copies with plain, distinct names keep soffice's output naming predictable.
        inputs = fresh(work / "in")
        docs = []
        for source in sources:
            copy = inputs / f"{source.parent.name}__{source.name}"
            copy.write_bytes(source.read_bytes())
            docs.append(copy)
        ours_dir, soffice_dir = fresh(work / "ours"), fresh(work / "soffice")
        start = time.monotonic()
        for doc in docs:
            tools.ours(doc, ours_dir)
        ours_wall = time.monotonic() - start
        served = workers(runtime)
        if args.our_profile:
            profile = work / "soffice-our-profile"
            shutil.copytree(work / "cache" / "tessaline" / "lok-profile", profile)
            tools.profile = f"-env:UserInstallation=file://{profile}"
        soffice_wall = soffice_all(tools, docs, soffice_dir)
        for doc in docs:
            ours, theirs = facts(ours_dir / (doc.stem + ".pdf")), facts(soffice_dir / (doc.stem + ".pdf"))
            results[doc.name] = (has_comments(doc), compare(ours, theirs) if ours and theirs else None)
        wait_until_gone(list(served))

    n = len(results)
    both = [problems for _, problems in results.values() if problems is not None]
    print(f"{n} documents ({sum(1 for c, _ in results.values() if c)} with comments) from {args.corpus}, soffice on "
          + ("a copy of the converter's profile" if args.our_profile else "a plain profile"))
    print(f"  ours: {ours_wall:.1f} s, one converter per document, warm workers served "
          f"{sum(served.values())} (pids {sorted(served)}); soffice: {soffice_wall:.1f} s, one process for the set")
    print(f"  converted by both: {len(both)}/{n}")
    for key, label in CRITERIA:
        print(f"  {label}: {sum(1 for problems in both if key not in problems)}/{len(both)}")
    print(f"  all equal: {sum(1 for problems in both if not problems)}/{len(both)}")
    for name, (commented, problems) in results.items():
        if problems is None or problems:
            text = "; ".join(problems.values()) if problems is not None else "a PDF is missing"
            print(f"  {name}{' (comments)' if commented else ''}: {text}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
