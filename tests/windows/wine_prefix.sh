#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# start: makes the Wine prefix the Windows tests run in, once (WINEPREFIX, from CTest).
# stop: ends every Wine process of that prefix, its server last, and removes the server's
# folder from the temporary folder (Debian's Wine names it in the prefix's "wineserver").
set -eu
case "$1" in
start)
    # One server for all the tests, up before they start side by side: Wine processes that
    # start at once without one would each make a server folder of their own.
    mkdir -p "$WINEPREFIX"
    /usr/lib/wine/wineserver </dev/null >/dev/null 2>&1
    [ -e "$WINEPREFIX/system.reg" ] || /usr/lib/wine/wine64 wineboot -i
    ;;
stop)
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    /usr/lib/wine/wineserver -w
    if [ -f "$WINEPREFIX/wineserver" ]; then
        server_dir=$(cat "$WINEPREFIX/wineserver")
        case "$server_dir" in
        wine-??????) rm -rf "${TMPDIR:-/tmp}/$server_dir" ;;
        esac
        rm -f "$WINEPREFIX/wineserver"
    fi
    ;;
esac
