#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds Tessaline with warnings as errors, checks the sources'
# format and runs the whole test suite; cross-builds it for Windows (the window, the command
# line, the converter and the installer) and runs their tests under Wine; then runs the suite
# once more under ASan/UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

bash scripts/build.sh build -DTESSALINE_WERROR=ON
cmake --build build --target format-check
# The Debian package, which the package test installs into a clean system.
bash scripts/package.sh build
ctest --test-dir build --output-on-failure -j2

# Tessaline for Windows, and its tests under Wine.
bash scripts/windows.sh build-windows

if [ "${TESSALINE_SKIP_SANITIZER:-0}" != 1 ]; then
    bash scripts/build.sh build-sanitize -DTESSALINE_WERROR=ON -DTESSALINE_SANITIZE=ON
    ctest --test-dir build-sanitize --output-on-failure -j2
fi
