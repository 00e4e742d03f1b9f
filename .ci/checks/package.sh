#!/usr/bin/env bash
# Builds a Debian package of the committed tree with the plainest debian/
# directory there is, written here and shipped nowhere: debian/rules is
# `dh $@` and nothing else, so debhelper finds its way alone (./configure
# with the distribution's directories, then the Makefile's all, test and
# install, under the build flags of dpkg-buildflags). The package must
# build with `dpkg-buildpackage -us -uc -b`, hold the programs, manual
# pages, library, header, CMake package and pkg-config file in their
# Debian places, work unpacked anywhere, and draw no error from lintian.
#
# Decisions:
# - The build runs the whole `make test` (dh_auto_test), both builds and
#   every test, as any package build does; that is most of the check's
#   time.
# - Lintian's warnings are shown but do not fail the check: the package is
#   a test of the build, not one for the archive.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

# The package's build dependencies, and the tools that build and check it.
build_depends=(cmake freedoom libadplug-dev libgtest-dev libbenchmark-dev libsmf-dev libwildmidi-dev openttd-openmsx pkg-config python3 wildmidi)
mapfile -t need < <(missing_packages build-essential debhelper dpkg-dev lintian "${build_depends[@]}")
[ ${#need[@]} -eq 0 ] || install_packages "${need[@]}"

started=$SECONDS
make_scratch
version=$(source_version)
[ -n "$version" ] || die "no version in include/tonexlat/tonexlat.h"
src=$tmp/tonexlat-$version
export_tree "$src"
[ ! -e "$src/debian" ] || die "the tree ships a debian/ directory; this check writes its own"

mkdir -p "$src/debian/source"
echo "3.0 (native)" >"$src/debian/source/format"
printf '#!/usr/bin/make -f\n%%:\n\tdh $@\n' >"$src/debian/rules"
chmod +x "$src/debian/rules"
maintainer="Tonexlat Packager <packager@example.org>"
cat >"$src/debian/control" <<EOF
Source: tonexlat
Section: sound
Priority: optional
Maintainer: $maintainer
Build-Depends: debhelper-compat (= 13), $(IFS=,; echo "${build_depends[*]}" | sed 's/,/, /g')
Standards-Version: 4.6.2
Rules-Requires-Root: no

Package: tonexlat
Architecture: any
Depends: \${shlibs:Depends}, \${misc:Depends}
Description: Standard MIDI File to MUS converter
 tonexlat converts Standard MIDI Files into MUS files, the score format of
 old PC game engines, and back with tonexlat-midi; tonexlat-check tells
 whether a file will play right, tonexlat-render plays it as the engine
 did into a WAV file, tonexlat-dump shows what a MIDI or MUS file holds,
 and tonexlat-wad converts the music inside a WAD archive. The package also
 holds the C library libtonexlat, its header, CMake package and pkg-config
 file.
EOF
cat >"$src/debian/changelog" <<EOF
tonexlat ($version) unstable; urgency=medium

  * Package of the source tree, built by the CI check.

 -- $maintainer  $(date -R)
EOF
cat >"$src/debian/copyright" <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tonexlat

Files: *
Copyright: $(date +%Y) The tonexlat authors
License: permissive
 This package is built by the tonexlat CI for testing and is not
 distributed.
EOF

echo "== dpkg-buildpackage -us -uc -b"
t0=$SECONDS
if ! (cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b) >"$tmp/build.log" 2>&1; then
  tail -n 80 "$tmp/build.log"
  die "dpkg-buildpackage failed (the last 80 lines of its output are above)"
fi
grep -q 'dh_auto_test' "$tmp/build.log" || die "the package build ran no tests"
grep -q 'tests passed, 0 tests failed' "$tmp/build.log" || die "the package build's tests did not all pass"
echo "package.sh: built in $((SECONDS - t0))s"

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb=$tmp/tonexlat_${version}_$arch.deb
changes=$tmp/tonexlat_${version}_$arch.changes
[ -f "$deb" ] || die "no $deb"

# What is where: the paths a Debian user and a Debian build expect.
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$tmp/contents"
for want in /usr/bin/tonexlat /usr/bin/tonexlat-check /usr/bin/tonexlat-dump /usr/bin/tonexlat-midi \
  /usr/bin/tonexlat-wad /usr/bin/tonexlat-render /usr/share/man/man1/tonexlat.1.gz /usr/share/man/man1/tonexlat-midi.1.gz \
  /usr/share/man/man1/tonexlat-wad.1.gz /usr/share/man/man1/tonexlat-render.1.gz /usr/include/tonexlat/tonexlat.h \
  "/usr/lib/$multiarch/libtonexlat.a" "/usr/lib/$multiarch/pkgconfig/tonexlat.pc" \
  "/usr/lib/$multiarch/cmake/tonexlat/tonexlatConfig.cmake"; do
  grep -qxF "$want" "$tmp/contents" || die "the package has no $want"
done
if grep '^/usr/local' "$tmp/contents"; then die "the package installs into /usr/local"; fi

# Unpacked under another root, the programs run and the library is found
# through its pkg-config file, which names no absolute prefix.
unpacked=$tmp/unpacked
dpkg-deb -x "$deb" "$unpacked"
"$unpacked/usr/bin/tonexlat" "$src/examples/demo.mid" "$tmp/demo.mus" 2>/dev/null ||
  die "the packaged tonexlat failed on examples/demo.mid"
[ "$(head -c 4 "$tmp/demo.mus" | od -An -tx1 | tr -d ' ')" = 4d55531a ] || die "the packaged tonexlat wrote no MUS file"
cflags=$(PKG_CONFIG_PATH=$unpacked/usr/lib/$multiarch/pkgconfig pkg-config --cflags --libs --static tonexlat)
# shellcheck disable=SC2086 # the flags are meant to split into words
cc -std=c99 "$src/tests/install/consumer/consumer.c" $cflags -o "$tmp/consumer" ||
  die "no C program builds against the unpacked package through pkg-config ($cflags)"
"$tmp/consumer" >/dev/null || die "the consumer built against the unpacked package failed"

echo "== lintian $(basename "$changes")"
if ! lintian --fail-on error "$changes" >"$tmp/lintian.log" 2>&1; then
  cat "$tmp/lintian.log"
  die "lintian reports errors"
fi
cat "$tmp/lintian.log"
echo "$check: the package builds, tests, installs, works unpacked and lintian reports no error ($((SECONDS - started))s)"
