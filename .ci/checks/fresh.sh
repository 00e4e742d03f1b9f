#!/usr/bin/env bash
# A fresh machine: the committed tree, as a fresh clone has it, on a machine
# without the test tools. `make run` must need nothing beyond a compiler,
# CMake and make, and `make test` must install what the tests lack with
# apt-get, say so, and pass.
#
# Two parts:
# - Stubbed, always: GoogleTest and Google Benchmark are configured as
#   absent (CMAKE_DISABLE_FIND_PACKAGE_*), and wildmidi, python3 and
#   pkg-config are off PATH (a directory of links to every other program).
#   `make run` must pass; the game music counts as missing only where it
#   is not installed. Then `make test` runs against stubs of apt-get
#   (which records its calls, fails to install before an update, as on a
#   machine with no package lists yet, and installs nothing), sudo and id:
#   as root, as a user with sudo, as one without, and with no apt-get at
#   all. Each must ask for exactly the missing packages, the right way, and
#   fail naming them, since nothing came.
# - Real, in CI (CI=true, as root): GoogleTest (libgtest-dev, libgmock-dev),
#   Google Benchmark (libbenchmark-dev), wildmidi, the chip emulator
#   (libadplug-dev) and the game music that tests convert (freedoom,
#   openttd-openmsx) are removed from the machine; in a fresh export `make run` must pass, and `make test` must
#   install them and pass. What was removed is installed again at the end,
#   whatever happens, so that the checks after this one find the machine
#   as it was. On other machines, which others may be using, the packages
#   stay: FRESH_REAL=1 forces the real part, FRESH_REAL=0 skips it.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

started=$SECONDS
make_scratch
failures=0
problem() {
  echo "FAIL $*" >&2
  failures=$((failures + 1))
}

# sorted_words TEXT: its words, sorted, on one line.
sorted_words() {
  tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort | tr '\n' ' '
}

# check_run NAME STATUS LOG: `make run` converted the example.
check_run() {
  [ "$2" -eq 0 ] || { cat "$3" >&2; problem "$1: make run failed"; return; }
  grep -q '^== exit status 0$' "$3" && grep -q '^magic: *MUS 0x1A$' "$3" ||
    { cat "$3" >&2; problem "$1: make run did not show the converted example"; }
}

# --- Stubbed: the tools configured as absent -------------------------------

hidden="wildmidi python3 pkg-config"
absent_args="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"
# pkg-config is missing for the tests, which look for it on PATH; CMake
# finds it in the system's own directories even off PATH, and adplug with
# it, so libadplug-dev (installed by now) is not missing.
expected=$(sorted_words "libgtest-dev libbenchmark-dev wildmidi python3 pkg-config $(missing_packages freedoom openttd-openmsx | tr '\n' ' ')")

# PATH without the hidden programs, sudo and apt-get: a link to each other
# program, the first of its name on PATH.
farm=$tmp/path
mkdir -p "$farm"
IFS=: read -r -a path_dirs <<<"$PATH"
for dir in "${path_dirs[@]}"; do
  [ -d "$dir" ] || continue
  for program in "$dir"/*; do
    name=${program##*/}
    [ -x "$program" ] && [ ! -d "$program" ] && [ ! -e "$farm/$name" ] || continue
    case " $hidden sudo apt-get " in *" $name "*) continue ;; esac
    ln -s "$program" "$farm/$name"
  done
done

stubs=$tmp/stubs
calls=$tmp/calls
mkdir -p "$stubs/apt-get" "$stubs/sudo" "$stubs/user"
cat >"$stubs/apt-get/apt-get" <<EOF
#!/bin/sh
echo "apt-get \$*" >>"$calls"
case \$1 in
update) touch "$tmp/lists"; exit 0 ;;
install) [ -e "$tmp/lists" ] || { echo "E: Unable to locate package \$4" >&2; exit 100; } ;;
esac
exit 0
EOF
cat >"$stubs/sudo/sudo" <<EOF
#!/bin/sh
echo "sudo \$*" >>"$calls"
exec "\$@"
EOF
cat >"$stubs/user/id" <<EOF
#!/bin/sh
[ "\$1" = -u ] && { echo 1000; exit 0; }
exec "$(command -v id)" "\$@"
EOF
chmod +x "$stubs"/*/*

fresh=$tmp/fresh
export_tree "$fresh"
echo "== stubbed: make run without GoogleTest, Google Benchmark, wildmidi, python3 and pkg-config"
t0=$SECONDS
status=0
(cd "$fresh" && PATH=$farm make run JOBS="$jobs" CMAKE_ARGS="$absent_args") >"$tmp/run.log" 2>&1 || status=$?
check_run stubbed "$status" "$tmp/run.log"
[ "$(sorted_words "$(cut -d' ' -f1 "$fresh/build/test-packages.missing" | tr '\n' ' ')")" = "$expected" ] ||
  problem "stubbed: build/test-packages.missing is not $expected: $(cat "$fresh/build/test-packages.missing")"
echo "stubbed make run: $((SECONDS - t0))s"

# stub_case NAME STUB_DIRS EXPECTED_CALLS EXPECTED_MESSAGE: `make test` with
# the stubs of STUB_DIRS first on PATH. EXPECTED_CALLS holds one call a line,
# with @ for the list of packages.
stub_case() {
  local name=$1 dirs=$2 want_calls=$3 message=$4 stub_path=$farm dir status=0
  for dir in $dirs; do stub_path=$stubs/$dir:$stub_path; done
  rm -f "$calls" "$tmp/lists"
  touch "$calls"
  (cd "$fresh" && PATH=$stub_path make test JOBS="$jobs" CMAKE_ARGS="$absent_args") >"$tmp/test.log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    problem "$name: make test passed without the tools"
  fi
  grep -qF "$message" "$tmp/test.log" || { cat "$tmp/test.log" >&2; problem "$name: make test did not say '$message'"; }
  # The calls with their packages sorted, against the expected ones.
  local got want=
  got=$(while read -r line; do
    case $line in
    *" install -y --no-install-recommends "*)
      echo "${line%% -y *} -y --no-install-recommends $(sorted_words "${line#* --no-install-recommends }")" ;;
    *) echo "$line" ;;
    esac
  done <"$calls")
  [ -z "$want_calls" ] || want=$(sed "s/@/$expected/" <<<"$want_calls")
  [ "$got" = "$want" ] || problem "$name: the calls were
$got
  instead of
$want"
  echo "stubbed make test, $name: $(wc -l <"$calls") call(s) as expected"
}

stub_case root "apt-get" "apt-get install -y --no-install-recommends @
apt-get update
apt-get install -y --no-install-recommends @" "still missing after apt-get install"
stub_case "user with sudo" "apt-get sudo user" "sudo apt-get install -y --no-install-recommends @
apt-get install -y --no-install-recommends @
sudo apt-get update
apt-get update
sudo apt-get install -y --no-install-recommends @
apt-get install -y --no-install-recommends @" "still missing after apt-get install"
stub_case "user without sudo" "apt-get user" "" "run make test as root, or install sudo"
stub_case "no apt-get" "" "" "there is no apt-get here"

[ "$failures" -eq 0 ] || die "$failures failure(s) in the stubbed runs"

# --- Real: the packages removed ---------------------------------------------

real=${FRESH_REAL:-}
if [ -z "$real" ]; then
  if [ "${CI:-}" = true ] && [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then real=1; else real=0; fi
fi
if [ "$real" != 1 ]; then
  echo "$check: the stubbed runs pass; the real run removes packages, so it runs in CI only (FRESH_REAL=1 forces it) ($((SECONDS - started))s)"
  exit 0
fi

removable=(libgmock-dev libgtest-dev libbenchmark-dev wildmidi libadplug-dev freedoom openttd-openmsx)
mapfile -t removed < <(comm -23 <(printf '%s\n' "${removable[@]}" | sort) \
  <(missing_packages "${removable[@]}" | sort))
check_cleanup() {
  local -a back
  mapfile -t back < <(missing_packages "${removed[@]}")
  [ ${#back[@]} -eq 0 ] || install_packages "${back[@]}" >/dev/null
}
if [ ${#removed[@]} -gt 0 ]; then
  echo "== real: apt-get remove ${removed[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get remove -y "${removed[@]}" >"$tmp/remove.log" 2>&1 ||
    { cat "$tmp/remove.log"; die "could not remove ${removed[*]}"; }
fi

fresh=$tmp/fresh-real
export_tree "$fresh"
echo "== real: make run"
t0=$SECONDS
status=0
(cd "$fresh" && make run JOBS="$jobs") >"$tmp/run.log" 2>&1 || status=$?
check_run real "$status" "$tmp/run.log"
# make run builds the programs it runs (tonexlat, and tonexlat-render for
# the demo's sound): no other program, test or benchmark.
built_extra=$(find "$fresh/build" -type f -perm -u+x \( -name '*_test' -o -name '*_bench' -o \
  \( -name 'tonexlat-*' ! -name 'tonexlat-render' \) \) | head -n 3)
[ -z "$built_extra" ] || problem "real: make run built more than tonexlat and tonexlat-render: $built_extra"
echo "real make run: $((SECONDS - t0))s"
echo "== real: make test"
t0=$SECONDS
status=0
(cd "$fresh" && make test JOBS="$jobs") >"$tmp/test.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 80 "$tmp/test.log" >&2
  problem "real: make test failed (the last 80 lines of its output are above)"
fi
grep -q '^make test: the tests need these, which this machine lacks; installing them with apt-get:$' "$tmp/test.log" ||
  problem "real: make test did not say what it installs"
mapfile -t still < <(missing_packages libgtest-dev libbenchmark-dev wildmidi libadplug-dev freedoom openttd-openmsx)
[ ${#still[@]} -eq 0 ] || problem "real: make test left ${still[*]} uninstalled"
echo "real make test: $((SECONDS - t0))s"
# Going back and forth between the targets compiles nothing again: each
# tree keeps its own configuration.
(cd "$fresh" && make run JOBS="$jobs" && make install DESTDIR="$tmp/stage" JOBS="$jobs" &&
  make run JOBS="$jobs") >"$tmp/again.log" 2>&1 || { tail -n 40 "$tmp/again.log" >&2; problem "real: make run, install, run again failed"; }
first_built=$(grep -m 1 -E 'Building (C|CXX) object' "$tmp/again.log" || true)
# The install builds what make run left out (the tests of build/), once.
(cd "$fresh" && make run JOBS="$jobs" && make test JOBS="$jobs" && make install DESTDIR="$tmp/stage" JOBS="$jobs") \
  >"$tmp/again2.log" 2>&1 || problem "real: the second round of make run, test, install failed"
rebuilt=$(grep -m 1 -E 'Building (C|CXX) object' "$tmp/again2.log" || true)
[ -z "$rebuilt" ] || problem "real: switching between make run, make test and make install compiled again: $rebuilt"
echo "real: switching targets compiles nothing again${first_built:+ (the first install built the rest of build/)}"

[ "$failures" -eq 0 ] || die "$failures failure(s)"
echo "$check: make run needs no test tools, and make test installs them and passes ($((SECONDS - started))s)"
