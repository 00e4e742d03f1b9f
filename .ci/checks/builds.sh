#!/usr/bin/env bash
# Builds everything and runs every test in the configurations that users and
# packagers build: GCC 12 and Clang 14, each in Debug, Release,
# RelWithDebInfo and MinSizeRel, with link-time optimisation, and under the
# flags of dpkg-buildflags, all with warnings as errors; then once with the
# library shared and static together, and once under ThreadSanitizer.
#
# Decisions:
# - Every build is without the benchmarks, which CI does not run; the
#   tests, the heavier comparisons with the hardware's long double included,
#   all run. Each configuration's install test also builds the other kind
#   of library, so static and shared are both consumed everywhere.
# - The compilers are named by their versioned commands (g++-12,
#   clang++-14), so the check means the same on a machine whose default
#   compiler is another.
# - ThreadSanitizer (clang-14) runs the tests whose names contain "Thread",
#   the ones that start threads; without such tests it runs the whole suite.
#   Its runtime cannot map its shadow memory with some kernels' address
#   randomisation, so its tests run under `setarch -R` where that works.
# - The distribution's flags are those of dpkg-buildflags with every
#   hardening feature (DEB_BUILD_MAINT_OPTIONS=hardening=+all) and
#   _FORTIFY_SOURCE=3, the level that newer distributions pass.
# - GCC's RelWithDebInfo is left out: `make test`, which CI runs first,
#   builds and tests just that with warnings as errors. That `make test`
#   takes a distribution's flags into both its trees (its sanitizer build
#   too) is package.sh's to show: the package build runs it with them. Each
#   build here is one tree, which keeps CI well inside its time.
# - BUILDS_ONLY=NAME[,NAME...] runs only the named configurations (the
#   names printed as "== NAME"), to reproduce one.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

# ThreadSanitizer's runtime ships in libclang-rt-14-dev, which clang-14
# only recommends.
mapfile -t need < <(missing_packages g++-12 clang-14 libclang-rt-14-dev cmake make pkg-config \
  python3 libgtest-dev wildmidi libadplug-dev freedoom openttd-openmsx dpkg-dev)
[ ${#need[@]} -eq 0 ] || install_packages "${need[@]}"

started=$SECONDS
make_scratch

export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CPPFLAGS_MAINT_APPEND="-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3"

selected() {
  [ -z "${BUILDS_ONLY:-}" ] || [[ ",$BUILDS_ONLY," == *",$1,"* ]]
}

use_compiler() {  # gcc or clang: the compilers of the next build_tree
  case $1 in
    gcc) export CC=gcc-12 CXX=g++-12 ;;
    clang) export CC=clang-14 CXX=clang++-14 ;;
  esac
}

# build_quietly NAME DIR CMAKE_ARG...: build_tree, its output shown only
# when it fails.
build_quietly() {
  local name=$1
  shift
  build_tree "$@" >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; die "$name: build failed"; }
}

# run_tests NAME DIR [CTEST_ARG...]: the tests, quiet unless one fails,
# through the command in the array runner, if any.
runner=()
run_tests() {
  local name=$1 dir=$2
  shift 2
  "${runner[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" >"$tmp/ctest.log" 2>&1 ||
    { cat "$tmp/ctest.log"; die "$name: tests failed"; }
  echo "$name: $(grep -E '^[0-9]+% tests passed' "$tmp/ctest.log") ($((SECONDS - t0))s)"
}

# build_and_test NAME COMPILER CMAKE_ARG...
build_and_test() {
  local name=$1 compiler=$2
  shift 2
  selected "$name" || return 0
  t0=$SECONDS
  echo "== $name"
  (
    use_compiler "$compiler"
    build_quietly "$name" "$tmp/$name" -DTONEXLAT_WERROR=ON "$@"
    run_tests "$name" "$tmp/$name"
  )
  rm -rf "${tmp:?}/$name"
}

# The flags a distribution passes, in one tree: CMake takes them from the
# environment as its first configuration does.
build_distribution() {
  local name=$1 compiler=$2
  selected "$name" || return 0
  (
    export CFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
    export CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
    export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
    echo "$name: CXXFLAGS=$CXXFLAGS LDFLAGS=$LDFLAGS"
    build_and_test "$name" "$compiler" -DCMAKE_BUILD_TYPE=None
  )
}

for compiler in gcc clang; do
  for type in Debug Release RelWithDebInfo MinSizeRel; do
    # make test has just built and tested GCC's RelWithDebInfo, warnings as errors.
    [ "$compiler-$type" = gcc-RelWithDebInfo ] && continue
    build_and_test "$compiler-$type" $compiler -DCMAKE_BUILD_TYPE=$type
  done
  build_and_test "$compiler-lto" $compiler -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON
done
# That make test itself takes a distribution's flags into both its trees is
# package.sh's to show: the package build runs it with them.
build_distribution gcc-distribution gcc
build_distribution clang-distribution clang
build_and_test gcc-shared-and-static gcc -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=ON \
  -DTONEXLAT_BOTH_LIBRARIES=ON

if selected clang-tsan; then
  t0=$SECONDS
  echo "== clang-tsan"
  (
    use_compiler clang
    build_quietly clang-tsan "$tmp/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTONEXLAT_WERROR=ON \
      -DTONEXLAT_SANITIZE_THREAD=ON
  )
  filter=(-R Thread)
  if ! ctest --test-dir "$tmp/tsan" -N -R Thread | grep -q '^ *Test *#'; then
    echo "clang-tsan: no test named for threads: the whole suite runs"
    filter=()
  fi
  if setarch "$(uname -m)" -R true 2>/dev/null; then runner=(setarch "$(uname -m)" -R); fi
  run_tests clang-tsan "$tmp/tsan" "${filter[@]}"
fi

echo "$check: every configuration builds and passes its tests ($((SECONDS - started))s)"
