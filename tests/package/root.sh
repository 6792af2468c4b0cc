#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The clean Debian 12 system that test_installed_package installs the package into.
#
#   root.sh image CACHE_DIR
#       Prints the path of a packed clean root in CACHE_DIR, made first when the cache has
#       none for this machine's archive: a machine pays for it once, not every run.
#   root.sh run ROOT ARCHIVES COMMAND...
#       Runs COMMAND as root inside the unpacked ROOT, with a clean environment, in mount
#       and process namespaces of its own: the mounts it needs (proc, dev, ARCHIVES as apt's
#       download folder) vanish with it, and so does every process it leaves running.
set -euo pipefail

case ${1:-} in
image)
    cache=$2
    # The archive this machine installs from (as scripts/setup.sh reads it), so that the root
    # gets the very packages the program was built against.
    uris=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    archive=$(grep -v -m 1 security <<<"$uris" || true)
    [ -n "$archive" ] || archive=http://deb.debian.org/debian
    security=$(grep -m 1 security <<<"$uris" || true)
    [ -n "$security" ] || security=${archive}-security
    sources=("deb $archive bookworm main" "deb $archive bookworm-updates main"
        "deb $security bookworm-security main")
    # Such an archive may be a frozen copy whose release files have expired.
    options=(--variant=apt --aptopt='Acquire::Check-Valid-Until "false"')
    key=$(printf '%s\n' "${sources[@]}" "${options[@]}" | sha256sum | cut -c 1-16)
    image=$cache/bookworm-root-$key.tar.zst
    mkdir -p "$cache"
    exec 9>"$cache/.bookworm-root.lock"
    flock 9
    if [ ! -s "$image" ]; then
        # Written aside and moved in whole: a run that is stopped leaves no half root behind.
        part=$cache/bookworm-root-$key.part.tar.zst
        mmdebstrap --quiet "${options[@]}" bookworm "$part" "${sources[@]}" >&2
        mv "$part" "$image"
    fi
    echo "$image"
    ;;
run)
    root=$2 archives=$3
    shift 3
    exec unshare --mount --pid --fork --kill-child -- bash -c '
        set -e
        root=$1 archives=$2
        shift 2
        mount -t proc proc "$root/proc"
        mount --rbind /dev "$root/dev"
        mount --bind "$archives" "$root/var/cache/apt/archives"
        exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"' \
        root.sh "$root" "$archives" "$@"
    ;;
*)
    echo "usage: root.sh image CACHE_DIR | run ROOT ARCHIVES COMMAND..." >&2
    exit 2
    ;;
esac
