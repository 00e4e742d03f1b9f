#!/bin/sh
# testtools.sh MISSING CONFIGURE_COMMAND...: installs the Debian packages
# that the file MISSING names (one "PACKAGE WHAT" a line, written by the
# CMake configuration: cmake/testtools.cmake), runs CONFIGURE_COMMAND, which
# writes the file again, and fails if it still names one. `make test` runs
# it so that a fresh Debian machine with a compiler, CMake and make gets the
# test tools it lacks. It installs with apt-get, through sudo when not run
# as root, and says what it installs before it does.
set -eu

missing=$1
shift

say() {
    echo "make test: $*" >&2
}

[ -s "$missing" ] || exit 0

# The names come from the build tree; nothing but a package name may reach
# apt-get's command line.
names=
while read -r package what; do
    case $package in
    '' | -* | *[!a-z0-9.+-]*)
        say "$missing: not a Debian package name: '$package'"
        exit 2 ;;
    esac
    names="$names $package"
done <"$missing"
names=${names# }

listing() {
    while read -r package what; do
        echo "  $package ($what)"
    done <"$missing"
}

if ! command -v apt-get >/dev/null 2>&1; then
    say "the tests need these, which this machine lacks (named by their Debian packages):"
    listing >&2
    say "there is no apt-get here: install them, then run make test again"
    exit 1
fi
if [ "$(id -u)" -eq 0 ]; then
    as_root=
elif command -v sudo >/dev/null 2>&1; then
    as_root=sudo
else
    say "the tests need $names; run make test as root, or install sudo, to have them installed"
    exit 1
fi

say "the tests need these, which this machine lacks; installing them with apt-get:"
listing >&2
export DEBIAN_FRONTEND=noninteractive
# shellcheck disable=SC2086 # one word a package
install_them() {
    $as_root apt-get install -y --no-install-recommends $names
}
# A fresh machine may have no package lists yet, or stale ones.
if ! install_them; then
    say "apt-get install failed; updating the package lists and trying again"
    $as_root apt-get update
    install_them || { say "could not install $names"; exit 1; }
fi

"$@"
if [ -s "$missing" ]; then
    say "still missing after apt-get install $names:"
    listing >&2
    exit 1
fi
say "installed $names"
