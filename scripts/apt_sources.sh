# SPDX-License-Identifier: GPL-3.0-or-later
# Read by scripts/setup.sh and scripts/debian_root.sh (sourced, not run): what this machine is
# and where it installs from, read from the machine itself, so that the scripts name no
# release or archive host of their own.

# The release's codename (bookworm, trixie), from /etc/os-release.
machine_codename() {
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    if [ -z "$codename" ]; then
        echo "$(basename "$0"): /etc/os-release names no VERSION_CODENAME" >&2
        return 1
    fi
    echo "$codename"
}

# "TYPE URI SUITE" for every suite the machine's apt sources name, whichever form they take:
# the one-line form of sources.list and *.list, or the stanzas of *.sources.
apt_source_entries() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -r "$file" ] || continue
        sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$file" | awk '$1 == "deb" || $1 == "deb-src" { print $1, $2, $3 }'
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -r "$file" ] || continue
        awk 'BEGIN { RS = ""; FS = "\n" }
            {
                types = ""; uris = ""; suites = ""; enabled = "yes"
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^#/ || $i !~ /:/) continue
                    key = tolower(substr($i, 1, index($i, ":") - 1))
                    value = substr($i, index($i, ":") + 1)
                    if (key == "types") types = value
                    else if (key == "uris") uris = value
                    else if (key == "suites") suites = value
                    else if (key == "enabled") enabled = tolower(value)
                }
                if (enabled ~ /no/) next
                nt = split(types, t, " "); nu = split(uris, u, " "); ns = split(suites, s, " ")
                for (a = 1; a <= nt; a++) for (b = 1; b <= nu; b++) for (c = 1; c <= ns; c++)
                    print t[a], u[b], s[c]
            }' "$file"
    done
}

# The URI the machine installs SUITE's binary packages from; fails with a word when it has none.
apt_archive_of() {
    local suite=$1 uri
    uri=$(apt_source_entries | awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2; exit }')
    if [ -z "$uri" ]; then
        echo "$(basename "$0"): no apt source of this machine (/etc/apt/sources.list, /etc/apt/sources.list.d) names the suite $suite" >&2
        return 1
    fi
    echo "$uri"
}
