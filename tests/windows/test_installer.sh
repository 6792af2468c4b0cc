#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The installer under Wine, for every user and then for the current user: installs silently,
# runs the installed tessaline-convert.exe --version, uninstalls silently and checks that
# nothing it wrote is left (the program folder, the Start menu entry, its registry keys).
#
#     test_installer.sh <tessaline-setup-VERSION.exe> <VERSION>
#
# WINEPREFIX comes from CTest; the prefix is the Windows tests' own.
set -eu
setup=$1
version=$2
wine=/usr/lib/wine/wine64
drive_c=$WINEPREFIX/drive_c
# NSIS takes the folder unquoted, so without blanks.
folder='C:\TessalineInstallTest'
unix_folder=$drive_c/TessalineInstallTest

fail() {
    echo "test_installer: $*" >&2
    exit 1
}

registry_has() {
    if [ $# -eq 2 ]; then
        $wine reg query "$1" /v "$2" >/dev/null 2>&1
    else
        $wine reg query "$1" >/dev/null 2>&1
    fi
}

# Where each mode puts its entries: the registry root and the Start menu folder.
check_mode() {
    mode=$1 root=$2 menu=$3
    rm -rf "$unix_folder"
    $wine "$setup" /S "/$mode" "/D=$folder" || fail "$mode: the installer failed"

    for file in tessaline.exe tessaline-convert.exe uninstall.exe Samples/Sample-Letter.docx x/o.cjs LICENSE \
        THIRD-PARTY.md; do
        [ -f "$unix_folder/$file" ] || fail "$mode: $file was not installed"
    done
    [ -f "$menu/Tessaline.lnk" ] || fail "$mode: no Start menu entry in $menu"
    registry_has "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessaline" ||
        fail "$mode: no uninstall entry"
    registry_has "$root\\Software\\Classes\\Applications\\tessaline.exe\\shell\\open\\command" ||
        fail "$mode: no Open with entry"
    registry_has "$root\\Software\\Classes\\.docx\\OpenWithProgids" Marrowick.Tessaline.docx ||
        fail "$mode: .docx does not offer Tessaline"

    said=$($wine "$unix_folder/tessaline-convert.exe" --version 2>&1) || fail "$mode: --version failed: $said"
    case "$said" in
    *"$version"*) ;;
    *) fail "$mode: --version said \"$said\", not $version" ;;
    esac

    # The uninstaller runs on from a copy of itself and returns at once: wait for the folder to go.
    $wine "$unix_folder/uninstall.exe" /S "/$mode" || fail "$mode: the uninstaller failed"
    waited=0
    while [ -e "$unix_folder" ] && [ $waited -lt 120 ]; do
        sleep 1
        waited=$((waited + 1))
    done
    [ ! -e "$unix_folder" ] || fail "$mode: left behind: $(find "$unix_folder" | tr '\n' ' ')"
    [ ! -e "$menu/Tessaline.lnk" ] || fail "$mode: the Start menu entry is left"
    for key in Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessaline Classes\\Applications\\tessaline.exe \
        Classes\\Marrowick.Tessaline.docx; do
        ! registry_has "$root\\Software\\$key" || fail "$mode: $root\\Software\\$key is left"
    done
    ! registry_has "$root\\Software\\Classes\\.docx\\OpenWithProgids" Marrowick.Tessaline.docx ||
        fail "$mode: .docx still offers Tessaline"
    echo "$mode: installed, ran and uninstalled without a trace"
}

check_mode AllUsers HKLM "$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
user_menu=$(find "$drive_c/users" -maxdepth 1 -mindepth 1 -type d ! -name Public | head -n 1)
check_mode CurrentUser HKCU "$user_menu/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
