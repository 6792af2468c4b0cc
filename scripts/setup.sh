#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what a fresh Debian 12 or 13 machine lacks to build, run and test Tessaline.
# Only packages that are missing are installed, so a second call is quick.
#
#   setup.sh          everything the test command needs
#   setup.sh build    only what building, the core, converter and command-line suites and the
#                     Debian package need (the clean Debian 13 root of scripts/debian_root.sh)
set -Eeuo pipefail
trap 'echo "setup.sh: failed (status $?) at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")"
. ./apt_sources.sh

build_packages=(
    build-essential cmake ninja-build pkg-config python3 ccache
    qt6-base-dev qt6-base-dev-tools libgl-dev qt6-qpa-plugins
    libreofficekit-dev libzip-dev libexpat1-dev libfontconfig-dev libqpdf-dev
    libreoffice-script-provider-python
    # The UNO SDK (cppumaker and headers) the hidden load is built against.
    libreoffice-dev libreoffice-dev-common
    fonts-crosextra-carlito fonts-crosextra-caladea fonts-liberation2
    # Faces for the Word fonts in converter/fonts/font_substitutions.tsv: same widths, same breaks.
    fonts-liberation fonts-wine fonts-urw-base35 fonts-comic-neue fonts-anonymous-pro
    fonts-ipafont-gothic fonts-ipafont-mincho fonts-noto-cjk
    # The faces the font tests expect: DejaVu as fontconfig's default, and DejaVu Math TeX Gyre,
    # LibreOffice's own choice for Cambria Math.
    fonts-dejavu-core fonts-dejavu-extra
    poppler-utils qpdf time
    # Runs the shards of a batch side by side in the tests, as a cluster's scheduler would.
    parallel
    # The Debian package: made by CPack, checked as packagers check it.
    lintian desktop-file-utils appstream dpkg-dev zstd
)
host_packages=(
    xvfb xauth
    # The README's picture of the window, taken under Xvfb (scripts/screenshot.sh).
    imagemagick x11-utils
    # The Slurm recipe on a one-node Slurm cluster of the test's own, in a network of its own.
    slurm-wlm munge iproute2
    # The clean Debian systems the package is installed into and Debian 13 is tested in.
    mmdebstrap
    # The Windows build of the converter and its tests under Wine (scripts/windows.sh).
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64
    # The window and the command line for Windows: Qt built from Debian's source and the
    # installer (the offscreen platform draws with DejaVu under Wine).
    nsis
)
# The formatter the tree is formatted with, for the test command's format check. Debian 13
# has no clang-format 14 and formats some lines differently, so there the check is left out.
if grep -q '^VERSION_CODENAME=bookworm$' /etc/os-release 2>/dev/null; then
    build_packages+=(clang-format-14)
fi
case ${1:-all} in
all) packages=("${build_packages[@]}" "${host_packages[@]}") ;;
build) packages=("${build_packages[@]}") ;;
*)
    echo "usage: setup.sh [build]" >&2
    exit 2
    ;;
esac

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
codename=$(machine_codename)

is_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# libzip, qpdf and Qt have no mingw package; scripts/windows.sh builds Debian's own source of them, which
# needs the source entries of the archive the machine already uses, for its own release.
sources=/etc/apt/sources.list.d/tessaline-sources.sources
fresh_lists=0
if [ "${1:-all}" = all ] && ! grep -qx "Suites: $codename" "$sources" 2>/dev/null; then
    archive=$(apt_archive_of "$codename")
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$archive" "$codename" | $sudo tee "$sources" >/dev/null
    fresh_lists=1
fi

missing=()
for p in "${packages[@]}"; do
    is_installed "$p" || missing+=("$p")
done
# Writer as the machine's release has it. Writer's .ui files let LibreOfficeKit open documents
# with comments: where the archive keeps them in a package of their own (Debian 13), the
# -nogui Writer and that package do; where only the full Writer ships them (Debian 12), that.
writer_ready=0
is_installed libreoffice-writer && writer_ready=1
is_installed libreoffice-writer-nogui && is_installed libreoffice-uiconfig-writer && writer_ready=1
if [ ${#missing[@]} -gt 0 ] || [ "$fresh_lists" = 1 ] || [ "$writer_ready" = 0 ]; then
    $sudo apt-get update -q
fi
# Arial Narrow's face is fonts-liberation's on Debian 12 and a package of its own on Debian 13.
if ! is_installed fonts-liberation-sans-narrow && apt-cache show fonts-liberation-sans-narrow >/dev/null 2>&1; then
    missing+=(fonts-liberation-sans-narrow)
fi
if [ "$writer_ready" = 0 ]; then
    if apt-cache show libreoffice-uiconfig-writer >/dev/null 2>&1; then
        missing+=(libreoffice-writer-nogui libreoffice-uiconfig-writer)
    else
        missing+=(libreoffice-writer)
    fi
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# fonts-wine keeps its faces in Wine's own folder, which fontconfig does not search; the
# Windows look-alikes among them are linked where it does (not the bitmap-like system faces).
wine_fonts=/usr/local/share/fonts/truetype/tessaline-wine
if [ ! -e "$wine_fonts/wingding.ttf" ]; then
    $sudo mkdir -p "$wine_fonts"
    for face in tahoma tahomabd symbol webdings wingding; do
        $sudo ln -sf "/usr/share/wine/fonts/$face.ttf" "$wine_fonts/$face.ttf"
    done
    $sudo fc-cache -f "$wine_fonts"
fi
