#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Converts every document of the real-world corpus once with the converter and counts the
# complete PDFs; a source that changed counts as a failure. Prints each failure and warning.
#
#     bash bench/corpus_convert.sh [converter] [corpus folder]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
converter=${1:-$root/build/bin/Quenlet}
corpus=${2:-$root/../shared/corpus}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
ok=0
n=0
while IFS=$'\t' read -r set file _; do
    [ "$set" = corpus ] && continue
    n=$((n + 1))
    source="$corpus/$set/$file"
    before=$(sha256sum <"$source")
    if "$converter" "$source" "$out/$n.pdf" 2>"$out/err" && head -c 5 "$out/$n.pdf" | grep -q '%PDF-' \
        && tail -c 1024 "$out/$n.pdf" | grep -q '%%EOF' && [ "$(sha256sum <"$source")" = "$before" ]; then
        ok=$((ok + 1))
        [ -s "$out/err" ] && echo "warning $set/$file: $(tail -n 1 "$out/err")"
    else
        echo "FAILED $set/$file: $(tail -n 1 "$out/err")"
    fi
done <"$corpus/MANIFEST.tsv"
echo "$ok/$n converted"
