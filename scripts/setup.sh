#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test Tessaline.
# Only packages that are missing are installed, so a second call is quick.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config python3
    qt6-base-dev qt6-base-dev-tools libgl-dev qt6-qpa-plugins
    libreofficekit-dev libreoffice-writer libzip-dev libexpat1-dev libfontconfig-dev libqpdf-dev
    libreoffice-script-provider-python
    # The UNO SDK (cppumaker and headers) the hidden load is built against.
    libreoffice-dev libreoffice-dev-common
    fonts-crosextra-carlito fonts-crosextra-caladea fonts-liberation2
    # Faces for the Word fonts in converter/fonts/font_substitutions.tsv: same widths, same breaks.
    fonts-liberation fonts-wine fonts-urw-base35 fonts-comic-neue fonts-anonymous-pro
    fonts-ipafont-gothic fonts-ipafont-mincho fonts-noto-cjk
    poppler-utils qpdf xvfb xauth
    time
    # Runs the shards of a batch side by side in the tests, as a cluster's scheduler would.
    parallel
    # The Slurm recipe on a one-node Slurm cluster of the test's own, in a network of its own.
    slurm-wlm munge iproute2
    # The Debian package: made by CPack, checked as packagers check it, installed into a clean
    # Debian 12 system made by mmdebstrap.
    lintian desktop-file-utils appstream mmdebstrap zstd
    # The Windows build of the converter and its tests under Wine (scripts/windows.sh).
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 dpkg-dev
    # The window and the command line for Windows: Qt built from Debian's source, the
    # installer, and the faces the offscreen platform draws with under Wine.
    nsis fonts-dejavu-core
)

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# libzip, qpdf and Qt have no mingw package; scripts/windows.sh builds Debian's own source of them, which
# needs the source entries of the archive the machine already uses.
sources=/etc/apt/sources.list.d/tessaline-sources.sources
fresh_lists=0
if [ ! -e "$sources" ]; then
    archive=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
    [ -n "$archive" ] || archive=$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
    [ -n "$archive" ] || archive=http://deb.debian.org/debian
    printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$archive" | $sudo tee "$sources" >/dev/null
    fresh_lists=1
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ "$fresh_lists" = 1 ]; then
    $sudo apt-get update -q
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
