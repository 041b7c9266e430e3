#!/usr/bin/env bash
# README's install and package commands, word for word as "Platforms and packages" shows them,
# on this machine as root: the tool installed under /usr/local, then the Debian package installed
# with apt; each checked at work, then taken off again.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash .ci/install-missing cmake g++ make dpkg-dev file

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The indented command lines of that section, in order.
mapfile -t commands < <(sed -n '/^## Platforms and packages/,/^## /p' README.md | sed -n 's/^    //p')
[ "${#commands[@]}" -eq 4 ] || fail "expected four commands in 'Platforms and packages': ${commands[*]}"

# CI runs as root, where sudo may be missing: it changes nothing then.
if ! command -v sudo >/dev/null; then
    sudo() { "$@"; }
fi
rm -rf build-release
work=$(mktemp -d)
cleanup() {
    if [ -f build-release/install_manifest.txt ]; then
        xargs -d '\n' rm -f <build-release/install_manifest.txt
    fi
    dpkg -s quenderlin >/dev/null 2>&1 && apt-get remove -y -q quenderlin >/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

check_tool() { # the installed binary
    printf 'a\n' >"$work/a"
    printf 'b\n' >"$work/b"
    "$1" "$work/out" "$work/a" "$work/b" >/dev/null || fail "$1 failed to join"
    printf 'a\nb\n' | cmp -s - "$work/out" || fail "$1 joined other bytes"
}

for line in "${commands[@]:0:3}"; do
    echo "+ $line"
    eval "$line"
done
check_tool /usr/local/bin/quenderlin
[ -f /usr/local/share/man/man1/quenderlin.1 ] || fail "no manual page under /usr/local"
[ -f /usr/local/share/bash-completion/completions/quenderlin ] ||
    fail "no bash completion under /usr/local"

echo "+ ${commands[3]}"
(eval "${commands[3]}")
check_tool /usr/bin/quenderlin
dpkg -L quenderlin | grep -qx /usr/share/bash-completion/completions/quenderlin ||
    fail "the package holds no bash completion"
echo "-- README's install and package commands work"
