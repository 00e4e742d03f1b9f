#!/bin/sh
# Installs the current build into a scratch prefix and uses it as a user
# would: runs the installed programs, looks for the man pages, and builds the
# consumer program against the installed library twice, through the CMake
# package and through pkg-config. CTest runs it (cmake/install.cmake) with:
#   TX_BUILD_DIR  the build tree to install      TX_CONFIG   its configuration
#   TX_CONSUMER   tests/install/consumer          TX_CMAKE    cmake
#   TX_GENERATOR  CMake generator for the consumer
#   TX_CXX        the C++ compiler of the build   TX_VERSION  project version
#   TX_BINDIR, TX_LIBDIR, TX_MANDIR               the GNUInstallDirs dirs
#   TX_DUMP       1 when tonexlat-dump is built and must be installed
set -eu

fail() {
    echo "install test: $*" >&2
    exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tonexlat-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
work=$scratch/work
mkdir -p "$work"

echo "== cmake --install $TX_BUILD_DIR --prefix $prefix"
if [ -n "$TX_CONFIG" ]; then
    "$TX_CMAKE" --install "$TX_BUILD_DIR" --prefix "$prefix" --config "$TX_CONFIG"
else
    "$TX_CMAKE" --install "$TX_BUILD_DIR" --prefix "$prefix"
fi

bindir=$prefix/$TX_BINDIR
man1=$prefix/$TX_MANDIR/man1
pcdir=$prefix/$TX_LIBDIR/pkgconfig

programs=tonexlat
[ "$TX_DUMP" = 1 ] && programs="$programs tonexlat-dump"
for p in $programs; do
    [ -x "$bindir/$p" ] || fail "$bindir/$p is not installed"
    [ -f "$man1/$p.1" ] || fail "$man1/$p.1 is not installed"
    # A roff mistake in a man page would otherwise only show when someone reads it.
    if command -v groff >/dev/null 2>&1; then
        warnings=$(groff -man -ww -z "$man1/$p.1" 2>&1) || fail "groff failed on $p.1"
        [ -z "$warnings" ] || fail "groff warns about $p.1: $warnings"
    fi
done

echo "== consumer through find_package(tonexlat $TX_VERSION)"
"$TX_CMAKE" -S "$TX_CONSUMER" -B "$work/cmake" -G "$TX_GENERATOR" \
    -DCMAKE_CXX_COMPILER="$TX_CXX" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DTONEXLAT_WANT_VERSION="$TX_VERSION"
found=$(sed -n 's/^tonexlat_DIR:PATH=//p' "$work/cmake/CMakeCache.txt")
case "$found" in
"$prefix"/*) ;;
*) fail "find_package found tonexlat in '$found', not under $prefix" ;;
esac
"$TX_CMAKE" --build "$work/cmake"
"$work/cmake/consumer" "$work/song.mid" "$work/lib.mus"

echo "== the installed tonexlat gives the library's bytes"
"$bindir/tonexlat" "$work/song.mid" "$work/bin.mus" || fail "installed tonexlat failed"
cmp "$work/lib.mus" "$work/bin.mus" || fail "installed tonexlat and library disagree"

if [ "$TX_DUMP" = 1 ]; then
    echo "== the installed tonexlat-dump"
    "$bindir/tonexlat-dump" "$work/song.mid" >"$work/dump.txt" || fail "installed tonexlat-dump failed"
    [ "$(head -n 1 "$work/dump.txt")" = "midi header:" ] || fail "unexpected dump: $(cat "$work/dump.txt")"
fi

echo "== consumer through pkg-config"
PKG_CONFIG_PATH=$pcdir
export PKG_CONFIG_PATH
version=$(pkg-config --modversion tonexlat) || fail "pkg-config finds no tonexlat in $pcdir"
[ "$version" = "$TX_VERSION" ] || fail "pkg-config version $version, expected $TX_VERSION"
# The file is written at install time, so it must name the prefix given then.
pcprefix=$(pkg-config --variable=prefix tonexlat)
[ "$pcprefix" = "$prefix" ] || fail "tonexlat.pc has prefix $pcprefix, expected $prefix"
flags=$(pkg-config --cflags --libs tonexlat)
echo "$TX_CXX -Wall -Wextra -Werror main.cpp $flags"
# shellcheck disable=SC2086 # the flags are meant to split into words
"$TX_CXX" -Wall -Wextra -Werror "$TX_CONSUMER/main.cpp" $flags -o "$work/consumer-pc"
"$work/consumer-pc"

echo "install test: ok"
