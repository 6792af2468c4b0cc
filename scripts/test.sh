#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds Tessaline with warnings as errors, checks the sources'
# format and runs the whole test suite; cross-builds it for Windows (the window, the command
# line, the converter and the installer) and runs their tests under Wine; then runs the suite
# once more under ASan/UBSan.
set -Eeuo pipefail
trap 'echo "test.sh: failed (status $?) at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# The clean Debian 12 system the package test installs into is mostly download and unpacking:
# made (once per machine) while the host compiles.
mkdir -p build
roots_log=build/debian-root.log
bash scripts/debian_root.sh image "${XDG_CACHE_HOME:-$HOME/.cache}/tessaline" bookworm >"$roots_log" 2>&1 &
roots=$!
# A run that fails early still lets it finish: nothing is left half made, mounted or running.
trap 'wait "$roots" 2>/dev/null || true' EXIT

bash scripts/build.sh build -DTESSALINE_WERROR=ON
cmake --build build --target format-check
# The Debian package, which the package test installs into a clean system.
bash scripts/package.sh build
if ! wait "$roots"; then
    cat "$roots_log" >&2
    echo "test.sh: the clean Debian 12 system could not be made" >&2
    exit 1
fi
ctest --test-dir build --output-on-failure -j2

# Tessaline for Windows, and its tests under Wine.
bash scripts/windows.sh build-windows

if [ "${TESSALINE_SKIP_SANITIZER:-0}" != 1 ]; then
    bash scripts/build.sh build-sanitize -DTESSALINE_WERROR=ON -DTESSALINE_SANITIZE=ON
    ctest --test-dir build-sanitize --output-on-failure -j2
fi
