#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Clean Debian systems of a given release: the one the package test installs the package
# into, and the Debian 13 system Tessaline is built and tested in (scripts/trixie.sh).
#
#   debian_root.sh image [--as-released] CACHE_DIR CODENAME [GROUP]
#       Prints the path of a packed clean root of the release CODENAME in CACHE_DIR, made first
#       when the cache has none for this machine's archive: a machine pays for it once, not
#       every run. With GROUP, the root also holds what `scripts/setup.sh GROUP` installs there.
#       --as-released leaves the security archive out: its updates may bring a newer
#       LibreOffice than the release had (Debian 13's moved from 25.2 to 26.8), and a test
#       root is to hold the versions we test with.
#   debian_root.sh run ROOT [--bind HOST_DIR ROOT_DIR]... COMMAND...
#       Runs COMMAND as root inside the unpacked ROOT, with a clean environment, in mount
#       and process namespaces of its own: the mounts it needs (proc, dev, each HOST_DIR at
#       ROOT_DIR) vanish with it, and so does every process it leaves running.
set -Eeuo pipefail
trap 'echo "debian_root.sh: failed (status $?) at line $LINENO: $BASH_COMMAND" >&2' ERR
scripts=$(cd "$(dirname "$0")" && pwd)

case ${1:-} in
image)
    shift
    as_released=0
    if [ "${1:-}" = --as-released ]; then
        as_released=1
        shift
    fi
    cache=$1 codename=$2 group=${3:-}
    . "$scripts/apt_sources.sh"
    # The archive this machine installs from, so that a root of the machine's own release gets
    # the very packages the program was built against; it serves the other releases as well.
    own=$(machine_codename)
    archive=$(apt_archive_of "$own")
    sources=("deb $archive $codename main" "deb $archive $codename-updates main")
    if [ "$as_released" = 0 ] && security=$(apt_archive_of "$own-security" 2>/dev/null); then
        sources+=("deb $security $codename-security main")
    fi
    # Such an archive may be a frozen copy whose release files have expired.
    options=(--variant=apt --aptopt='Acquire::Check-Valid-Until "false"')
    name=$codename-root
    if [ -n "$group" ]; then
        name=$codename-$group-root
        options+=(--customize-hook="copy-in $scripts/setup.sh $scripts/apt_sources.sh /root"
            --customize-hook="chroot \"\$1\" bash /root/setup.sh $group"
            --customize-hook='rm "$1/root/setup.sh" "$1/root/apt_sources.sh"')
    fi
    key=$({
        printf '%s\n' "${sources[@]}" "${options[@]}"
        [ -z "$group" ] || cat "$scripts/setup.sh" "$scripts/apt_sources.sh"
    } | sha256sum | cut -c 1-16)
    image=$cache/$name-$key.tar.zst
    mkdir -p "$cache"
    exec 9>"$cache/.$name.lock"
    flock 9
    if [ ! -s "$image" ]; then
        # Written aside and moved in whole: a run that is stopped leaves no half root behind.
        part=$cache/$name-$key.part.tar.zst
        # mmdebstrap works in a folder of the cache's, not in the machine's temporary one.
        mkdir -p "$cache/tmp"
        if ! TMPDIR=$cache/tmp mmdebstrap --quiet "${options[@]}" "$codename" "$part" "${sources[@]}" >&2; then
            rm -f "$part"
            exit 1
        fi
        # An image made for other sources or another setup.sh is not used again.
        find "$cache" -maxdepth 1 -name "$name-*.tar.zst" ! -name "$name-$key.*" -delete
        mv "$part" "$image"
    fi
    echo "$image"
    ;;
run)
    root=$2
    shift 2
    binds=()
    while [ "${1:-}" = --bind ]; do
        binds+=("$2" "$3")
        shift 3
    done
    exec unshare --mount --pid --fork --kill-child -- bash -c '
        set -e
        root=$1 count=$2
        shift 2
        # The root is a mount of its own, as a system'"'"'s root is: tests that make their mounts
        # private need "/" to be one.
        mount --bind "$root" "$root"
        mount -t proc proc "$root/proc"
        mount --rbind /dev "$root/dev"
        for ((i = 0; i < count; i += 2)); do
            mkdir -p "$root/${@:i+2:1}"
            mount --bind "${@:i+1:1}" "$root/${@:i+2:1}"
        done
        shift "$count"
        exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"' \
        debian_root.sh "$root" "${#binds[@]}" "${binds[@]}" "$@"
    ;;
*)
    echo "usage: debian_root.sh image [--as-released] CACHE_DIR CODENAME [GROUP] | run ROOT [--bind HOST_DIR ROOT_DIR]... COMMAND..." >&2
    exit 2
    ;;
esac
