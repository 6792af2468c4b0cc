#!/usr/bin/env bash
# Cross-builds the converter and its engine for Windows (mingw-w64) into the build folder
# given as first argument (default: build-windows) and runs the Windows tests under Wine.
# libzip and expat, which Debian packages for Linux only, are built from Debian's source once
# and kept in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath -m "${1:-build-windows}")
toolchain=$PWD/cmake/mingw-w64.cmake
deps=$build_dir/deps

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
    cmake -S "$source_dir/$folder" -B "$deps/src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
    if [ -n "${after_configure:-}" ]; then
        "$after_configure" "$deps/src/build"
    fi
    cmake --build "$deps/src/build" --target install >/dev/null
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

bash scripts/build.sh "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTESSALINE_WINDOWS_DEPS="$deps" \
    -DTESSALINE_WERROR=ON
ctest --test-dir "$build_dir" -L windows --output-on-failure -j2
