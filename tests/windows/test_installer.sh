#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The installer under Wine, for every user (into a folder of its own and into Program Files)
# and then for the current user: installs silently, runs the installed tessaline-convert.exe
# --version, uninstalls silently and checks that nothing it wrote is left (the program folder,
# the Start menu entry, its registry values) and that what others wrote beside them is.
#
# Wine keeps no access lists (its icacls does nothing), so the folder's is read from what the
# installer asked icacls for, as Wine's icacls logs it: only a folder for every user outside
# Program Files is kept to administrators.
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
program_files=$drive_c/'Program Files'/Tessaline
application_key='Software\Classes\Applications\tessaline.exe'
# What Windows may keep under the application's key, which is not ours to take away.
foreign_value=NoOpenWith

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

# The icacls commands the installer ran, one a line, as Wine's icacls logs them.
icacls_calls() {
    sed -n 's/^.*fixme:icacls:main stub: //p'
}

# Where each mode puts its entries: the registry root and the Start menu folder; the folder
# asked for, "" for the mode's own.
check_mode() {
    mode=$1 root=$2 menu=$3 asked=$4
    if [ -n "$asked" ]; then
        unix_folder=$drive_c/${asked#C:\\}
        set -- "/D=$asked"
    else
        unix_folder=$program_files
        set --
    fi
    label="$mode ${asked:-(Program Files)}"
    rm -rf "$unix_folder"
    said=$(WINEDEBUG=-all,fixme+icacls $wine "$setup" /S "/$mode" "$@" 2>&1) || fail "$label: the installer failed"
    ran=$(printf '%s\n' "$said" | icacls_calls)
    expected=
    if [ "$mode" = AllUsers ] && [ -n "$asked" ]; then
        icacls='"C:\\windows\\system32\\icacls.exe" "C:\\TessalineInstallTest"'
        expected=$(printf '%s\n' \
            "$icacls \"/setowner\" \"*S-1-5-32-544\" \"/T\" \"/Q\"" \
            "$icacls \"/reset\" \"/T\" \"/Q\"" \
            "$icacls \"/inheritance:r\" \"/grant:r\" \"*S-1-5-32-544:(OI)(CI)F\" \"*S-1-5-18:(OI)(CI)F\" \"*S-1-5-32-545:(OI)(CI)RX\" \"/Q\"")
    fi
    [ "$ran" = "$expected" ] || fail "$label: the folder's access list: asked icacls for
$ran
rather than
$expected"

    for file in tessaline.exe tessaline-convert.exe uninstall.exe Samples/Sample-Letter.docx x/o.cjs LICENSE \
        THIRD-PARTY.md; do
        [ -f "$unix_folder/$file" ] || fail "$label: $file was not installed"
    done
    [ -f "$menu/Tessaline.lnk" ] || fail "$label: no Start menu entry in $menu"
    registry_has "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessaline" ||
        fail "$label: no uninstall entry"
    registry_has "$root\\Software\\Classes\\Applications\\tessaline.exe\\shell\\open\\command" ||
        fail "$label: no Open with entry"
    registry_has "$root\\Software\\Classes\\.docx\\OpenWithProgids" Marrowick.Tessaline.docx ||
        fail "$label: .docx does not offer Tessaline"

    said=$($wine "$unix_folder/tessaline-convert.exe" --version 2>&1) || fail "$label: --version failed: $said"
    case "$said" in
    *"$version"*) ;;
    *) fail "$label: --version said \"$said\", not $version" ;;
    esac

    # For every user, a value of Windows' beside ours, which stays; for the current user the
    # key holds ours alone, and goes whole.
    [ "$mode" = CurrentUser ] || $wine reg add "$root\\$application_key" /v $foreign_value /d "" /f >/dev/null 2>&1 ||
        fail "$label: cannot write beside the Open with entry"

    # The uninstaller runs on from a copy of itself and returns at once: wait for the folder to go.
    $wine "$unix_folder/uninstall.exe" /S "/$mode" || fail "$label: the uninstaller failed"
    waited=0
    while [ -e "$unix_folder" ] && [ $waited -lt 120 ]; do
        sleep 1
        waited=$((waited + 1))
    done
    [ ! -e "$unix_folder" ] || fail "$label: left behind: $(find "$unix_folder" | tr '\n' ' ')"
    [ ! -e "$menu/Tessaline.lnk" ] || fail "$label: the Start menu entry is left"
    for key in Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessaline Classes\\Marrowick.Tessaline.docx \
        Classes\\Applications\\tessaline.exe\\shell Classes\\Applications\\tessaline.exe\\SupportedTypes; do
        ! registry_has "$root\\Software\\$key" || fail "$label: $root\\Software\\$key is left"
    done
    ! registry_has "$root\\$application_key" FriendlyAppName || fail "$label: the Open with entry's name is left"
    if [ "$mode" = CurrentUser ]; then
        ! registry_has "$root\\$application_key" || fail "$label: $root\\$application_key is left"
    else
        registry_has "$root\\$application_key" $foreign_value || fail "$label: a value not ours went with ours"
        $wine reg delete "$root\\$application_key" /f >/dev/null 2>&1
    fi
    ! registry_has "$root\\Software\\Classes\\.docx\\OpenWithProgids" Marrowick.Tessaline.docx ||
        fail "$label: .docx still offers Tessaline"
    echo "$label: installed, ran and uninstalled without a trace"
}

all_menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
check_mode AllUsers HKLM "$all_menu" "$folder"
check_mode AllUsers HKLM "$all_menu" ""
user_menu=$(find "$drive_c/users" -maxdepth 1 -mindepth 1 -type d ! -name Public | head -n 1)
check_mode CurrentUser HKCU "$user_menu/AppData/Roaming/Microsoft/Windows/Start Menu/Programs" "$folder"
