#!/bin/sh
# start: makes the Wine prefix the Windows tests run in, once (WINEPREFIX, from CTest).
# stop: ends every Wine process of that prefix, its server last, and removes the server's
# folder from the temporary folder when nothing else of Wine's is there.
set -eu
case "$1" in
start)
    [ -e "$WINEPREFIX/system.reg" ] || /usr/lib/wine/wine64 wineboot -i
    ;;
stop)
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    /usr/lib/wine/wineserver -w
    server_root=/tmp/.wine-$(id -u)
    # Named after the prefix's device and inode, in hexadecimal.
    rm -rf "$server_root/server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")"
    rmdir "$server_root" 2>/dev/null || true
    ;;
esac
