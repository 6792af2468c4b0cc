#!/usr/bin/env bash
# Cross-builds the converter and its engine for Windows (mingw-w64) into the build folder
# given as first argument (default: build-windows) and runs the Windows tests under Wine.
# libzip, which Debian packages for Linux only, is built from Debian's source once and kept
# in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath -m "${1:-build-windows}")
toolchain=$PWD/cmake/mingw-w64.cmake
deps=$build_dir/deps

if [ ! -e "$deps/lib/libzip.a" ]; then
    rm -rf "$deps/src"
    mkdir -p "$deps/src"
    (cd "$deps/src" && apt-get source -q=2 libzip >/dev/null)
    source_dir=$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name 'libzip-*')
    # Only deflate: a .docx needs nothing else, and every other back-end would be another
    # library to carry.
    cmake -S "$source_dir" -B "$deps/src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_SHARED_LIBS=OFF \
        -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
        -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
        -DENABLE_WINDOWS_CRYPTO=OFF \
        -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF >/dev/null
    cmake --build "$deps/src/build" --target install >/dev/null
    rm -rf "$deps/src"
fi

# LibreOfficeKit is headers only, the same for every system: the host's serve, and only they
# (not the rest of the host's include folder).
ln -sfn /usr/include/LibreOfficeKit "$deps/include/LibreOfficeKit"

bash scripts/build.sh "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTESSALINE_WINDOWS_DEPS="$deps" \
    -DTESSALINE_WERROR=ON
ctest --test-dir "$build_dir" -L windows --output-on-failure -j2
