#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Tessaline on Debian 13 (GCC 14, Qt 6.8, LibreOffice 25.2), in a clean Debian 13 root that
# holds what `scripts/setup.sh build` installs there: builds it with warnings as errors, runs
# the core, converter and command-line suites, and makes the Debian 13 package
# (tessaline_<version>+deb13_amd64.deb in BUILD_DIR/out/package), checked by trixie's lintian.
# Run by hand for now: it is not yet part of the test command (docs/engine.md says what still
# differs on LibreOffice 25.2).
#
#   trixie.sh [BUILD_DIR]       default: build/trixie
#   trixie.sh --image-only      only makes the cached root, so that it can be made early
#
# The root is packed once per machine (scripts/debian_root.sh); each run unpacks a throwaway
# copy into BUILD_DIR/root, with the checkout at /src, BUILD_DIR/out at /build and a compiler
# cache of the machine's at /root/.cache/ccache, and removes it again.
set -Eeuo pipefail
trap 'echo "trixie.sh: failed (status $?) at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tessaline
image=$(bash scripts/debian_root.sh image --as-released "$cache" trixie build)
[ "${1:-}" = --image-only ] && exit 0

build_dir=$(realpath -m "${1:-build/trixie}")
root=$build_dir/root
rm -rf --one-file-system "$root"
trap 'rm -rf --one-file-system "$root"' EXIT
mkdir -p "$root" "$build_dir/out" "$cache/trixie-ccache"
tar --zstd -xf "$image" -C "$root"

inside() {
    bash scripts/debian_root.sh run "$root" --bind "$PWD" /src --bind "$build_dir/out" /build \
        --bind "$cache/trixie-ccache" /root/.cache/ccache "$@"
}
inside bash -c 'set -e
    cd /src
    bash scripts/build.sh /build -DTESSALINE_WERROR=ON -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
    failed=""
    for suites in core converter cli; do
        ctest --test-dir /build/tests/$suites --output-on-failure -j2 || failed="$failed $suites"
    done
    if [ -n "$failed" ]; then
        echo "trixie.sh: suites failed on Debian 13:$failed" >&2
        exit 1
    fi
    bash scripts/package.sh /build'
