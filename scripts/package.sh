#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Debian package tessaline_<version>+deb<release>_amd64.deb in <build folder>/package from the
# build folder given as first argument (default: build; built first), and runs the checks
# packagers use on it: desktop-file-validate, appstreamcli validate and lintian. Any error
# fails; the lintian warnings left are listed, with their reasons, in docs/packaging.md.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
bash scripts/build.sh "$build_dir"

# cpack and lintian leave files in the temporary folder (lintian's ELF cache); they get one of
# their own, so the machine's stays as it was.
export TMPDIR="$(realpath "$build_dir")/package-tmp"
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
trap 'rm -rf "$TMPDIR"' EXIT

rm -f "$build_dir"/package/tessaline_*.deb
(cd "$build_dir" && cpack -G DEB)
deb=$(echo "$build_dir"/package/tessaline_*_amd64.deb)
[ -f "$deb" ] || { echo "package.sh: cpack made no package" >&2; exit 1; }

# The desktop entry and the metainfo as the package installs them.
unpacked="$build_dir/package/unpacked"
rm -rf "$unpacked"
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/tessaline.desktop"
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml
rm -rf "$unpacked"
lintian --fail-on error --display-info "$deb"

echo "Made $deb: $(du -k "$deb" | cut -f 1) KiB, $(dpkg-deb -f "$deb" Installed-Size) KiB installed"
