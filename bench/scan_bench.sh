#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The Add-folder scan against find(1) on generated trees, plus the time to show the rows.
#   bench/scan_bench.sh [build dir]     (default: build-bench beside the sources)
# Builds scan_bench with -DTESSALINE_BENCH=ON, generates a tree of 10,000 folders and
# 100,000 files (a tenth of them .docx) and one a tenth of that size, and prints seconds
# and ratios for both, so growth faster than the number of entries shows up.
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build-bench}
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DTESSALINE_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j2 --target scan_bench >/dev/null
bench="$build_dir/bin/scan_bench"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_tree() { # folder, folder count, files per folder
    python3 - "$1" "$2" "$3" <<'PY'
import os, sys
root, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
paths = [root]
for i in range(1, folders + 1):
    # ten subfolders per folder, breadth-first
    paths.append(os.path.join(paths[(i - 1) // 10], "folder%d" % i))
    os.mkdir(paths[-1])
for n, path in enumerate(paths[1:]):
    for f in range(per):
        name = "doc%d_%d.docx" % (n, f) if f == 0 else "file%d_%d.txt" % (n, f)
        open(os.path.join(path, name), "w").close()
PY
}

best_seconds() { # command...: the best wall time of three runs, output discarded
    python3 - "$@" <<'PY'
import subprocess, sys, time
best = None
for _ in range(3):
    start = time.perf_counter()
    subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
    elapsed = time.perf_counter() - start
    best = elapsed if best is None else min(best, elapsed)
print("%.3f" % best)
PY
}

for size in "1000 10" "10000 10"; do
    set -- $size
    tree="$work/tree$1"
    mkdir "$tree"
    make_tree "$tree" "$1" "$2"
    find "$tree" -name '*.docx' >/dev/null # warm the cache for both
    find_s=$(best_seconds find "$tree" -name '*.docx')
    found=$(find "$tree" -name '*.docx' | wc -l)
    # The best of three runs for each measurement, as for find.
    out=$(for run in 1 2 3; do QT_QPA_PLATFORM=offscreen "$bench" "$tree" $(( $1 * $2 )) 2>/dev/null; done |
        sort -k1,1 -k2,2n | awk '!seen[$1]++')
    echo "$out" | awk -v folders="$1" -v files="$(( $1 * $2 ))" -v find_s="$find_s" -v found="$found" '
        $1 == "add_folder" { printf "%d folders, %d files: find %.3f s (%d .docx); Add-folder %.3f s (%d rows), ratio %.2f\n", folders, files, find_s, found, $2, $3, $2 / find_s }
        $1 == "drop_folder" { printf "  drop of the folder (every file): %.3f s (%d rows)\n", $2, $3 }
        $1 == "show_rows" { printf "  show %d rows in the list: %.3f s\n", $3, $2 }'
done
