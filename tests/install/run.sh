#!/bin/sh
# Installs the current build into a scratch prefix and uses it as a user
# would: runs the installed programs, looks for the man pages, and builds
# programs against the installed library: a C99 one (tests/install/consumer/
# consumer.c), a C++ one (consumer.cpp) and the example of docs/library.md, through
# the CMake package and through pkg-config. It does the same with the other
# kind of library (shared when this build is static, static when it is
# shared), built here from the same source with the same compilers and
# flags, or installed beside by this build when it makes both. Then it moves
# the installed tree and builds against it again, through both. Every
# program checks the MUS bytes against bytes written by hand
# (consumer/song.h). CTest runs it (cmake/install.cmake) with:
#   TX_BUILD_DIR  the build tree to install      TX_CONFIG   its configuration
#   TX_SOURCE_DIR the source tree                 TX_CMAKE    cmake
#   TX_GENERATOR  CMake generator                 TX_VERSION  project version
#   TX_CC, TX_CXX the build's compilers           TX_SHARED   1: this build is shared
#   TX_CFLAGS, TX_CXXFLAGS, TX_SHARED_LDFLAGS, TX_IPO, TX_WERROR, TX_TOOLCHAIN
#                 the build's settings
#   TX_NM, TX_READELF  binutils (TX_READELF may be empty)
#   TX_EMULATOR   runs the target's programs (empty when native)
#   TX_BINDIR, TX_LIBDIR, TX_INCLUDEDIR, TX_MANDIR  the GNUInstallDirs dirs
#   TX_DUMP       1 when tonexlat-dump is built and must be installed
#   TX_BOTH       1 when this build makes both kinds of library
set -eu

fail() {
    echo "install test: $*" >&2
    exit 1
}

# shellcheck disable=SC2086 # the emulator is a command with its arguments
run() {
    $TX_EMULATOR "$@"
}
run_with_lib() {  # LIBDIR PROGRAM ARG...
    lib_dir=$1
    shift
    LD_LIBRARY_PATH=$lib_dir $TX_EMULATOR "$@"
}

consumer=$TX_SOURCE_DIR/tests/install/consumer
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tonexlat-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
jobs=$(nproc 2>/dev/null || echo 2)

# The example program of docs/library.md, as it is written there.
example=$scratch/musjob.c
awk '/^<!-- embedding example/ { marked = 1; next }
     marked && !inside && /^```c$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$TX_SOURCE_DIR/docs/library.md" >"$example"
[ -s "$example" ] || fail "docs/library.md has no C block after <!-- embedding example -->"

install_build() {  # BUILD PREFIX [COMPONENT]
    set -- "$TX_CMAKE" --install "$1" --prefix "$2" ${3:+--component "$3"}
    [ -z "$TX_CONFIG" ] || set -- "$@" --config "$TX_CONFIG"
    "$@" >/dev/null
}

# The other kind of library, from the same source with the same settings:
# only the library and what embedding it takes are built and installed.
other_kind() {  # SHARED(0|1) PREFIX
    otherbuild=$scratch/build-other otherprefix=$2
    if [ "$1" = 1 ]; then shared=ON; else shared=OFF; fi
    set -- "$TX_CMAKE" -S "$TX_SOURCE_DIR" -B "$otherbuild" -G "$TX_GENERATOR" \
        -DCMAKE_C_COMPILER="$TX_CC" -DCMAKE_CXX_COMPILER="$TX_CXX" \
        -DCMAKE_C_FLAGS="$TX_CFLAGS" -DCMAKE_CXX_FLAGS="$TX_CXXFLAGS" \
        -DCMAKE_SHARED_LINKER_FLAGS="$TX_SHARED_LDFLAGS" \
        -DCMAKE_INTERPROCEDURAL_OPTIMIZATION="$TX_IPO" -DTONEXLAT_WERROR="$TX_WERROR" \
        -DCMAKE_INSTALL_LIBDIR="$TX_LIBDIR" -DCMAKE_INSTALL_INCLUDEDIR="$TX_INCLUDEDIR" \
        -DBUILD_SHARED_LIBS=$shared -DBUILD_TESTING=OFF -DTONEXLAT_BENCHMARKS=OFF
    [ -z "$TX_CONFIG" ] || set -- "$@" -DCMAKE_BUILD_TYPE="$TX_CONFIG"
    [ -z "$TX_TOOLCHAIN" ] || set -- "$@" -DCMAKE_TOOLCHAIN_FILE="$TX_TOOLCHAIN"
    "$@" >/dev/null
    "$TX_CMAKE" --build "$otherbuild" -j "$jobs" --target tonexlat_lib >/dev/null
    install_build "$otherbuild" "$otherprefix" development
    install_build "$otherbuild" "$otherprefix" library
}

# Needs libtonexlat.so.$TX_SOVERSION when shared, no libtonexlat at all when static.
check_linked() {  # PROGRAM SHARED(0|1)
    [ -n "$TX_READELF" ] || return 0
    needed=$("$TX_READELF" -d "$1" | sed -n 's/.*(NEEDED).*\[\(libtonexlat[^]]*\)\].*/\1/p')
    if [ "$2" = 1 ]; then
        [ "$needed" = libtonexlat.so.$TX_SOVERSION ] || fail "$1 needs '$needed', not libtonexlat.so.$TX_SOVERSION"
    else
        [ -z "$needed" ] || fail "$1 needs $needed, though the library is static"
    fi
}

# pkg_config_build SHARED(0|1) BESIDE(0|1) OUT [rpath]: builds consumer.c
# and consumer.cpp through pkg-config as OUT-c and OUT-cxx. A C program
# linking the static C++ library names its runtime: --static. With the
# shared library beside, the linker takes that one unless the link is
# static. "rpath" records the shared library's directory in the programs,
# as docs/library.md shows for a private prefix.
pkg_config_build() {
    if [ "$1" = 1 ]; then
        cflags=$(pkg-config --cflags --libs tonexlat)
        [ "${4:-}" != rpath ] || cflags="$cflags -Wl,-rpath,$(pkg-config --variable=libdir tonexlat)"
        cxxflags=$cflags
    else
        cflags=$(pkg-config --static --cflags --libs tonexlat)
        cxxflags=$(pkg-config --cflags --libs tonexlat)
        if [ "$2" = 1 ]; then
            cflags="-static $cflags"
            cxxflags="-static $cxxflags"
        fi
    fi
    echo "$TX_CC -std=c99 -pedantic -Wall -Wextra -Werror consumer.c $cflags"
    # shellcheck disable=SC2086 # the flags are meant to split into words
    "$TX_CC" -std=c99 -pedantic -Wall -Wextra -Werror "$consumer/consumer.c" $cflags -o "$3-c"
    echo "$TX_CC -std=c99 -pedantic -Wall -Wextra -Werror musjob.c $cflags"
    # shellcheck disable=SC2086
    "$TX_CC" -std=c99 -pedantic -Wall -Wextra -Werror "$example" $cflags -o "$3-example"
    echo "$TX_CXX -pedantic -Wall -Wextra -Werror consumer.cpp $cxxflags"
    # shellcheck disable=SC2086
    "$TX_CXX" -pedantic -Wall -Wextra -Werror "$consumer/consumer.cpp" $cxxflags -o "$3-cxx"
    check_linked "$3-c" "$1"
    check_linked "$3-cxx" "$1"
    check_linked "$3-example" "$1"
}

# same_as_command WORK NAME COMMAND... -- JOB ARG...: the embedding example,
# built as WORK/NAME, prints and writes what the installed COMMAND does for
# the same files: the same exit status, standard output and error, and the
# same bytes in the file it writes (written as ours.* and theirs.*).
same_as_command() {
    work=$1 job=$work/$2
    shift 2
    command=
    while [ "$1" != -- ]; do command="$command $1"; shift; done
    shift
    jobname=$1
    shift
    set +e
    # shellcheck disable=SC2086 # the command is words
    run $command "$@" >"$work/theirs.out" 2>"$work/theirs.err"
    theirs=$?
    [ -e "$work/out.file" ] && mv "$work/out.file" "$work/theirs.file"
    run "$job" "$jobname" "$@" >"$work/ours.out" 2>"$work/ours.err"
    ours=$?
    set -e
    [ -e "$work/out.file" ] && mv "$work/out.file" "$work/ours.file"
    what="the embedding example's $jobname $*"
    [ "$ours" = "$theirs" ] || fail "$what: exit status $ours, the command's $theirs"
    cmp -s "$work/ours.out" "$work/theirs.out" || fail "$what: standard output differs from the command's"
    cmp -s "$work/ours.err" "$work/theirs.err" ||
        fail "$what: says '$(cat "$work/ours.err")', the command '$(cat "$work/theirs.err")'"
    if [ -e "$work/theirs.file" ] || [ -e "$work/ours.file" ]; then
        cmp -s "$work/ours.file" "$work/theirs.file" || fail "$what: wrote other bytes than the command"
    fi
    rm -f "$work/ours.file" "$work/theirs.file"
}

# The embedding example, WORK/NAME, does each job of the commands as they do.
check_example() {
    work=$1 name=$2
    cp "$consumer/consumer.c" "$work/text.mid"
    same_as_command "$work" "$name" "$bindir/tonexlat" -- convert "$work/song.mid" "$work/out.file"
    same_as_command "$work" "$name" "$bindir/tonexlat" -- convert "$work/text.mid" "$work/out.file"
    same_as_command "$work" "$name" "$bindir/tonexlat-midi" -- midi "$work/song.mus" "$work/out.file"
    same_as_command "$work" "$name" "$bindir/tonexlat-check" -- check "$work/song.mid"
    same_as_command "$work" "$name" "$bindir/tonexlat-check" -- check "$work/song.mus"
    if [ "$TX_DUMP" = 1 ]; then
        same_as_command "$work" "$name" "$bindir/tonexlat-dump" -- dump "$work/song.mus"
        same_as_command "$work" "$name" "$bindir/tonexlat-dump" -- dump "$work/song.mid"
    fi
    run "$work/$name" convert "$work/song.mid" "$work/example.mus" 2>/dev/null
    cmp -s "$work/song.mus" "$work/example.mus" || fail "the embedding example wrote other bytes than song.h's"
}

# cmake_consumer LANG PREFIX TARGET DIR: the consumer of LANG built in DIR
# through find_package, linking TARGET.
cmake_consumer() {
    if [ "$1" = C ]; then compiler=$TX_CC; else compiler=$TX_CXX; fi
    "$TX_CMAKE" --no-warn-unused-cli -S "$consumer" -B "$4" -G "$TX_GENERATOR" \
        -DCONSUMER_LANGUAGE="$1" -DCMAKE_"$1"_COMPILER="$compiler" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$2" -DCONSUMER_TARGET="$3" \
        -DTONEXLAT_WANT_VERSION="$TX_VERSION" -DREADME_EXAMPLE="$example" >/dev/null
    found=$(sed -n 's/^tonexlat_DIR:PATH=//p' "$4/CMakeCache.txt")
    case "$found" in
    "$2"/*) ;;
    *) fail "find_package found tonexlat in '$found', not under $2" ;;
    esac
    "$TX_CMAKE" --build "$4" >/dev/null
}

# The imported target of the kind: a build of both names the other kind
# tonexlat::tonexlat_static or tonexlat::tonexlat_shared.
target_of() {  # SHARED(0|1)
    if [ "$TX_BOTH" = 1 ] && [ "$1" != "$TX_SHARED" ]; then
        if [ "$1" = 1 ]; then echo tonexlat::tonexlat_shared; else echo tonexlat::tonexlat_static; fi
    else
        echo tonexlat::tonexlat
    fi
}

check_library() {  # SHARED(0|1) PREFIX BESIDE(0|1: the other kind is there too)
    shared=$1 prefix=$2 beside=$3
    lib=$prefix/$TX_LIBDIR
    kind=static
    [ "$shared" = 1 ] && kind=shared
    work=$scratch/work-$kind
    mkdir -p "$work"

    echo "== $kind library: files"
    headers=$(cd "$prefix/$TX_INCLUDEDIR" && find . ! -type d | sort)
    [ "$headers" = ./tonexlat/tonexlat.h ] || fail "installed headers are not just tonexlat/tonexlat.h: $headers"
    if [ "$shared" = 1 ]; then
        if ! [ -f "$lib/libtonexlat.so.$TX_VERSION" ] || ! [ -L "$lib/libtonexlat.so.$TX_SOVERSION" ] || ! [ -L "$lib/libtonexlat.so" ]; then
            fail "no libtonexlat.so.$TX_VERSION with its links libtonexlat.so.$TX_SOVERSION and libtonexlat.so in $lib"
        fi
        [ "$beside" = 1 ] || [ ! -e "$lib/libtonexlat.a" ] || fail "a static library beside the shared one"
        if [ -n "$TX_READELF" ]; then
            "$TX_READELF" -d "$lib/libtonexlat.so" | grep -qF "Library soname: [libtonexlat.so.$TX_SOVERSION]" ||
                fail "libtonexlat.so's soname is not libtonexlat.so.$TX_SOVERSION"
        fi
        sh "$TX_SOURCE_DIR/tests/install/exports.sh" "$TX_NM" "$lib/libtonexlat.so" \
            "$prefix/$TX_INCLUDEDIR/tonexlat/tonexlat.h"
    else
        [ -f "$lib/libtonexlat.a" ] || fail "no libtonexlat.a in $lib"
        [ "$beside" = 1 ] || [ -z "$(find "$lib" -name 'libtonexlat.so*')" ] || fail "a shared library beside the static one"
        if [ "$TX_LOCALIZED" = ON ]; then
            sh "$TX_SOURCE_DIR/tests/install/exports.sh" "$TX_NM" "$lib/libtonexlat.a" \
                "$prefix/$TX_INCLUDEDIR/tonexlat/tonexlat.h"
        fi
    fi

    for lang in C CXX; do
        echo "== $kind library: $lang program through find_package(tonexlat $TX_VERSION), $(target_of "$shared")"
        cmake_consumer $lang "$prefix" "$(target_of "$shared")" "$work/cmake-$lang"
        check_linked "$work/cmake-$lang/consumer" "$shared"
    done
    run "$work/cmake-C/consumer" "$work"
    run "$work/cmake-CXX/consumer"

    echo "== $kind library: the embedding example, through find_package"
    check_example "$work" cmake-C/example

    echo "== $kind library: through pkg-config"
    PKG_CONFIG_PATH=$lib/pkgconfig
    export PKG_CONFIG_PATH
    version=$(pkg-config --modversion tonexlat) || fail "pkg-config finds no tonexlat in $PKG_CONFIG_PATH"
    [ "$version" = "$TX_VERSION" ] || fail "pkg-config version $version, expected $TX_VERSION"
    # Found through its own place, the prefix must be the one installed to.
    pcprefix=$(pkg-config --variable=prefix tonexlat)
    [ "$(cd "$pcprefix" && pwd -P)" = "$(cd "$prefix" && pwd -P)" ] ||
        fail "tonexlat.pc has prefix $pcprefix, which is not $prefix"
    pkg_config_build "$shared" "$beside" "$work/consumer-pc" rpath
    run "$work/consumer-pc-c"
    run "$work/consumer-pc-cxx"
    echo "== $kind library: the embedding example, through pkg-config"
    check_example "$work" consumer-pc-example
    unset PKG_CONFIG_PATH
}

main_prefix=$scratch/prefix
other_prefix=$scratch/prefix-other
other_shared=1
[ "$TX_SHARED" = 1 ] && other_shared=0

echo "== cmake --install $TX_BUILD_DIR --prefix $main_prefix"
install_build "$TX_BUILD_DIR" "$main_prefix"
if [ "$TX_BOTH" = 0 ]; then
    echo "== the other kind of library, built in $scratch/build-other"
    other_kind "$other_shared" "$other_prefix"
fi

bindir=$main_prefix/$TX_BINDIR
man1=$main_prefix/$TX_MANDIR/man1
programs="tonexlat tonexlat-check tonexlat-midi tonexlat-wad tonexlat-render"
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

if [ "$TX_BOTH" = 1 ]; then
    check_library "$TX_SHARED" "$main_prefix" 1
    check_library "$other_shared" "$main_prefix" 1
else
    check_library "$TX_SHARED" "$main_prefix" 0
    check_library "$other_shared" "$other_prefix" 0
fi

work=$scratch/work-static
echo "== the installed programs"
for p in $programs; do check_linked "$bindir/$p" "$TX_SHARED"; done
run "$bindir/tonexlat" "$work/song.mid" "$work/bin.mus" 2>/dev/null || fail "installed tonexlat failed"
cmp "$work/song.mus" "$work/bin.mus" || fail "installed tonexlat wrote other bytes than song.h's"
if [ "$TX_DUMP" = 1 ]; then
    run "$bindir/tonexlat-dump" "$work/song.mid" >"$work/dump.txt" || fail "installed tonexlat-dump failed"
    [ "$(head -n 1 "$work/dump.txt")" = "midi header:" ] || fail "unexpected dump: $(cat "$work/dump.txt")"
fi

# Nothing installed may name the prefix it was installed to: the tree works
# where it is moved or unpacked.
moved=$scratch/moved
echo "== the installed tree moved to $moved"
mv "$main_prefix" "$moved"
work=$scratch/work-moved
mkdir -p "$work"
cp "$scratch/work-static/song.mid" "$scratch/work-static/song.mus" "$work/"
cmake_consumer C "$moved" tonexlat::tonexlat "$work/cmake-C"
run "$work/cmake-C/example" convert "$work/song.mid" "$work/example.mus" 2>/dev/null ||
    fail "the embedding example built against the moved tree failed"
cmp "$work/song.mus" "$work/example.mus" || fail "the embedding example built against the moved tree wrote other bytes"
PKG_CONFIG_PATH=$moved/$TX_LIBDIR/pkgconfig
export PKG_CONFIG_PATH
case $(pkg-config --cflags --libs --static tonexlat) in
*"$main_prefix"*) fail "tonexlat.pc still names $main_prefix: $(pkg-config --cflags --libs --static tonexlat)" ;;
esac
pkg_config_build "$TX_SHARED" "$TX_BOTH" "$work/consumer-pc"
run_with_lib "$moved/$TX_LIBDIR" "$work/consumer-pc-c"
run_with_lib "$moved/$TX_LIBDIR" "$work/consumer-pc-cxx"

echo "install test: ok"
