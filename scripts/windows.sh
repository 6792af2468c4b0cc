#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds Tessaline for Windows (mingw-w64) into the build folder given as first argument
# (default: build-windows): the window, the command line, the converter and its engine, and
# the installer; then runs the Windows tests under Wine. libzip, expat, libjpeg and qpdf, which
# Debian packages for Linux only, are built from Debian's source once and kept in the build
# folder; Qt once per machine (scripts/windows_qt.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath -m "${1:-build-windows}")
toolchain=$PWD/cmake/mingw-w64.cmake
deps=$build_dir/deps

# Ends the script with the end of a dependency's build log: $1 the package, $2 the log.
dependency_failed() {
    tail -n 40 "$2" >&2
    echo "windows.sh: $1 did not build for Windows" >&2
    exit 1
}

# Builds a Debian source package with CMake for Windows into $deps, once: $1 the package,
# $2 the library it leaves in $deps/lib, $3 the folder of its source with the CMake files, the
# rest its CMake options.
build_dependency() {
    local package=$1 library=$2 folder=$3
    shift 3
    [ -e "$deps/lib/$library" ] && return
    rm -rf "$deps/src"
    mkdir -p "$deps/src"
    (cd "$deps/src" && apt-get source -q=2 "$package" >/dev/null)
    local source_dir
    source_dir=$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name "$package-*")
    if [ -n "${before_configure:-}" ]; then
        "$before_configure" "$source_dir"
    fi
    local log=$deps/src/build.log
    cmake -S "$source_dir/$folder" -B "$deps/src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTESSALINE_WINDOWS_DEPS="$deps" -DCMAKE_INSTALL_PREFIX="$deps" \
        -DBUILD_SHARED_LIBS=OFF "$@" >"$log" 2>&1 || dependency_failed "$package" "$log"
    if [ -n "${after_configure:-}" ]; then
        "$after_configure" "$deps/src/build" || dependency_failed "$package" "$log"
    fi
    cmake --build "$deps/src/build" --target install >>"$log" 2>&1 || dependency_failed "$package" "$log"
    rm -rf "$deps/src"
}

# Only deflate: a .docx needs nothing else, and every other back-end would be another library
# to carry.
build_dependency libzip libzip.a . \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
# The package parts' XML reader. Debian's security fixes test "XML_DTD == 1", which the
# autotools build defines and the CMake build leaves empty.
fix_expat_config() {
    sed -i 's/^#define XML_DTD$/#define XML_DTD 1/' "$1/expat_config.h"
}
after_configure=fix_expat_config build_dependency expat libexpat.a expat \
    -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF \
    -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF -DEXPAT_BUILD_PKGCONFIG=ON

# LibreOfficeKit is headers only, the same for every system: the host's serve, and only they
# (not the rest of the host's include folder).
ln -sfn /usr/include/LibreOfficeKit "$deps/include/LibreOfficeKit"

# The window, the command line and the installer need Qt for Windows, built once per machine
# from Debian's source (scripts/windows_qt.sh, half an hour of both cores) and qpdf; with
# TESSALINE_WINDOWS_QT=0 the build makes the converter alone.
if [ "${TESSALINE_WINDOWS_QT:-1}" = 1 ]; then
    # qpdf, for the page counts of finished PDFs, reads JPEG images; no SIMD (it would need nasm),
    # no TurboJPEG API.
    build_dependency libjpeg-turbo libjpeg.a . \
        -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
    # Its own cryptography, which Windows needs nothing else for; only the library, not its
    # programs, tests and examples; zlib linked statically, as every program here is (its
    # installed targets would otherwise name zlib's DLL import library). Its checks link
    # "Advapi32", which mingw-w64's case-sensitive library names spell in lower case: every
    # check would fail, stdint.h's too.
    only_qpdf_library() {
        sed -i -E '/^add_subdirectory\((qpdf|libtests|examples|zlib-flate|manual|fuzz)\)/d' "$1/CMakeLists.txt"
        sed -i 's/\bAdvapi32\b/advapi32/' "$1/CMakeLists.txt"
    }
    before_configure=only_qpdf_library build_dependency qpdf libqpdf.a . \
        -DZLIB_LIB_PATH=/usr/x86_64-w64-mingw32/lib/libz.a \
        -DUSE_IMPLICIT_CRYPTO=OFF -DREQUIRE_CRYPTO_NATIVE=ON -DBUILD_STATIC_LIBS=ON -DBUILD_DOC=OFF \
        -DINSTALL_EXAMPLES=OFF -DINSTALL_MANUAL=OFF
    qt=$(bash scripts/windows_qt.sh)
    # Qt's own toolchain file brings in the cross Qt and hands on to the project's.
    toolchain_file=$qt/lib/cmake/Qt6/qt.toolchain.cmake
    configure=(-DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH=/usr
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DTESSALINE_CONVERTER_ONLY=OFF)
else
    toolchain_file=$toolchain
    configure=()
fi
# A build folder set up with the other toolchain keeps it: start it afresh.
if [ -e "$build_dir/CMakeCache.txt" ] &&
    [ "$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")" != "$toolchain_file" ]; then
    rm -rf "$build_dir/CMakeCache.txt" "$build_dir/CMakeFiles"
fi
bash scripts/build.sh "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" "${configure[@]}" \
    -DTESSALINE_WINDOWS_DEPS="$deps" -DTESSALINE_WERROR=ON
ctest --test-dir "$build_dir" -L windows --output-on-failure -j2
