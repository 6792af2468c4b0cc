#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Qt for Windows (static, mingw-w64) from Debian's own qt6-base source, once per
# machine, and prints the folder it is installed in. The build is kept in
# ${XDG_CACHE_HOME:-~/.cache}/tessaline under a name made of the source version and a hash of
# everything that shapes it (options, patch, toolchain file), so a fresh clone reuses it and a
# change of any of them builds anew. The source and build trees live beside the cache only while
# the build runs; the installed folder is renamed into place once complete, so a stopped build
# never leaves one that looks done.
set -euo pipefail
cd "$(dirname "$0")/.."
toolchain=$PWD/cmake/mingw-w64.cmake

# The host's moc, rcc and uic do the work of Qt's build tools, so the source must be the host
# Qt's own version.
version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)

# Only what the window, the command line and their tests use: Core, Gui, Widgets, Test and the
# windows and offscreen platforms. Every third-party library is Qt's bundled one, so nothing of
# the host's leaks into the Windows build. The tablet events need the wintab headers, which
# Debian's source leaves out.
options=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DFEATURE_static_runtime=ON
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_xml=OFF
    -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF
    -DFEATURE_direct2d=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_tabletevent=OFF
    -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF
    -DFEATURE_system_textmarkdownreader=OFF
)

# With direct2d off Qt Gui leaves the DirectWrite font database out, which the windows
# platform still asks for.
patch_platform() {
    local file=$1/src/plugins/platforms/windows/qwindowsintegration.cpp
    local before
    before=$(grep -c 'QT_CONFIG(directwrite3)$' "$file" || true)
    sed -i 's/QT_CONFIG(directwrite3)$/QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' "$file"
    if [ "$before" -ne 2 ] || [ "$(grep -c 'QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)$' "$file")" -ne 2 ]; then
        echo "windows_qt.sh: the directwrite patch no longer fits $file" >&2
        return 1
    fi
}

# The toolchain file's comments shape nothing: a change to them alone keeps the build.
key=$( (printf '%s\n' "${options[@]}"; declare -f patch_platform; grep -v '^[[:space:]]*#' "$toolchain") |
    sha256sum | cut -c1-12)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tessaline
prefix=$cache/qt-$version-mingw-$key

mkdir -p "$cache"
# One build at a time per cache: a second caller waits and then finds it done.
exec 9>"$cache/qt.lock"
flock 9
if [ -e "$prefix/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
    echo "$prefix"
    exit 0
fi

# What a build that was killed left behind; no other build runs while the lock is held.
rm -rf "$cache"/qt-build.*
work=$(mktemp -d "$cache/qt-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/build.log
# The compilers' temporary files too, so a stopped build leaves nothing in the machine's /tmp.
mkdir "$work/tmp"
export TMPDIR=$work/tmp
echo "Building Qt $version for Windows into $prefix (log: $log); this takes about half an hour." >&2
start=$SECONDS
(cd "$work" && apt-get source -q=2 "qt6-base=$version" >/dev/null 2>&1)
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*')
patch_platform "$source_dir"
if ! cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX="$work/install" "${options[@]}" >"$log" 2>&1 ||
    ! cmake --build "$work/build" >>"$log" 2>&1 ||
    ! cmake --install "$work/build" >>"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "windows_qt.sh: the Qt build failed" >&2
    exit 1
fi
rm -rf "$prefix"
mv "$work/install" "$prefix"
echo "Qt for Windows built in $((SECONDS - start)) s." >&2
echo "$prefix"
