#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README's picture, docs/window.png: the built window on a virtual display with the
# sample documents in its list. Builds nothing; give it the build folder (default: build).
# Needs xvfb-run, xwininfo and ImageMagick (all in scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
program=$build_dir/bin/tessaline
if [ ! -x "$program" ]; then
    echo "No $program: build the window first (bash scripts/build.sh $build_dir)." >&2
    exit 1
fi
for tool in xvfb-run xwininfo import convert identify; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run bash scripts/setup.sh." >&2; exit 1; }
done

# The program runs as on a first start, in folders of its own: the user's settings, workers and
# temporary files are neither read nor touched, and nothing is left behind.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessaline-screenshot.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch"/{home,config,cache,data,runtime,tmp}
chmod 700 "$scratch/runtime"
# The output folder a user would have chosen, rather than the scratch folder's desktop.
printf '[Tessaline]\nText1=/home/ada/Documents/PDF/\nOption1=True\nOption2=False\n' \
    >"$scratch/config/Marrowick.ini"

export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache \
    XDG_DATA_HOME=$scratch/data XDG_RUNTIME_DIR=$scratch/runtime TMPDIR=$scratch/tmp
# No warm worker for a picture, and no browser for the one start in a hundred that opens the site.
export TESSALINE_WORKERS=0 BROWSER=true QT_QPA_PLATFORM=xcb

samples=("$build_dir"/bin/Samples/*.docx)
[ -e "${samples[0]}" ] || { echo "No sample documents in $build_dir/bin/Samples." >&2; exit 1; }
# The list shows whole paths: the samples stand in a user's Documents folder rather than in
# this machine's checkout. As root, the scratch home is seen as /home in a mount namespace of
# the picture's own; otherwise the scratch folder's own path shows.
shown_home=$HOME real_home=$HOME namespace=()
if [ "$(id -u)" = 0 ]; then
    shown_home=/home/ada real_home=$scratch/home/ada
    # shellcheck disable=SC2016
    namespace=(unshare --mount bash -c 'mount --make-rprivate / && mount --bind "$1" /home && shift && exec "$@"'
        -- "$scratch/home")
fi
mkdir -p "$real_home/Documents"
listed=()
for sample in "${samples[@]}"; do
    cp "$sample" "$real_home/Documents/"
    listed+=("$shown_home/Documents/$(basename "$sample")")
done

# Inside the virtual display: start the window with the samples named as "Open With" names
# them, and grab it once three grabs in a row agree (drawn and filled), for at most a minute.
# shellcheck disable=SC2016
# The server listens on its abstract socket alone, so it leaves no folder in /tmp.
"${namespace[@]}" xvfb-run -a -s '-screen 0 1280x900x24 -nolisten unix' bash -c '
    set -u
    scratch=$1; shift
    "$@" >"$scratch/program.log" 2>&1 &
    pid=$!
    previous="" same=0 status=1
    for _ in $(seq 120); do
        # import asks for a click when no window has the name, so it is only given an id.
        window=$(xwininfo -name Tessaline 2>/dev/null | sed -n "s/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p")
        if [ -n "$window" ] && import -window "$window" "ppm:$scratch/grab.ppm" 2>/dev/null; then
            current=$(md5sum <"$scratch/grab.ppm")
            if [ "$current" = "$previous" ]; then same=$((same + 1)); else same=0; fi
            previous=$current
            if [ "$same" -ge 2 ]; then status=0; break; fi
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.5
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    exit "$status"
' screenshot "$scratch" "$(realpath "$program")" "${listed[@]}" || {
    echo "The window did not come up and settle; its output:" >&2
    cat "$scratch/program.log" >&2 || true
    exit 1
}
convert "$scratch/grab.ppm" -strip -define png:compression-level=9 docs/window.png
echo "docs/window.png: $(identify -format '%wx%h' docs/window.png), $(stat -c %s docs/window.png) bytes"
