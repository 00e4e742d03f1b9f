#!/usr/bin/env bash
# Cross-builds tonexlat and its test suite for 64-bit ARM Linux with Debian's
# g++-aarch64-linux-gnu, runs the tests under qemu-user, and fails on any
# difference between the ARM64 binary and the native one (exit status,
# standard error, output bytes) on every MIDI file of the test data and the
# examples. The delays in a MUS file depend on the tick arithmetic to the
# last bit, and ARM64's long double is not the x86-64 one, so this is where
# a platform-dependent step would show.
#
# Decisions:
# - The target's long double must not be the 64-bit-significand format, or
#   the comparison would prove nothing about portability: the check reads
#   the cross compiler's __LDBL_MANT_DIG__ and refuses 64.
# - The tests spawn the tonexlat binaries, also through /bin/sh, so the
#   kernel itself must run ARM64 executables: binfmt_misc hands them to
#   qemu-aarch64 (registered here when no handler exists, and removed again
#   on exit), with QEMU_LD_PREFIX pointing at the target's libraries.
# - Two tests cannot run under user-mode emulation and are left out by name:
#   CommandLine.HugePayloadLengthDoesNotExhaustMemory and
#   CommandLine.ExhaustedMemoryIsReportedWithItsPlaceAndWritesNothing run
#   tonexlat under a small address-space limit, in which qemu itself cannot
#   start (the tests skip themselves under AddressSanitizer for the same
#   kind of reason).
# - The word-by-word fallback for compilers without a 128-bit integer is
#   built natively with TONEXLAT_PORTABLE_WIDE and its tick arithmetic test
#   run there, where long double is the hardware format to compare with.
# - Besides the fixture files, a few files are generated here whose delays
#   hang on the last bit of the arithmetic (random delays, tempo changes and
#   SMPTE divisions, and a well-known sum that truncates differently when
#   rounded to double first), so the comparison does not depend on what the
#   fixture sets happen to hold. The tick steps done in plain double (long
#   double on ARM64 macOS and with MSVC) change the output of several.
#   ARM64 Linux's binary128 long double departs from the x86-64 format only
#   where rounding twice differs from rounding once, too rarely to show in
#   a file; the tick arithmetic test covers that here with recorded x86-64
#   results for exactly such operands.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

triplet=aarch64-linux-gnu
sysroot=/usr/$triplet
packages=(g++-aarch64-linux-gnu qemu-user libgtest-dev cmake make python3 wildmidi freedoom openttd-openmsx)

have_tools() {
  command -v $triplet-g++ >/dev/null 2>&1 && command -v qemu-aarch64 >/dev/null 2>&1 &&
    [ -f /usr/src/googletest/CMakeLists.txt ] && command -v python3 >/dev/null 2>&1 &&
    command -v wildmidi >/dev/null 2>&1 && [ -f /usr/share/games/doom/freedoom1.wad ] &&
    [ -d /usr/share/games/openttd/baseset/openmsx ]
}
have_tools || install_packages "${packages[@]}"
qemu=$(command -v qemu-aarch64)

started=$SECONDS
make_scratch
binfmt_dir=/proc/sys/fs/binfmt_misc
binfmt_entry=
binfmt_mounted=
check_cleanup() {
  if [ -n "$binfmt_entry" ]; then echo -1 >"$binfmt_dir/$binfmt_entry" || true; fi
  if [ -n "$binfmt_mounted" ]; then umount "$binfmt_dir" || true; fi
}

ldbl=$($triplet-g++ -dM -E -x c++ /dev/null | sed -n 's/^#define __LDBL_MANT_DIG__ //p')
if [ -z "$ldbl" ] || [ "$ldbl" = 64 ]; then
  die "the target's long double has '$ldbl' significand bits; it must not be the 64-bit format"
fi
echo "== aarch64 long double: $ldbl significand bits (x86-64: 64)"

echo "== native build"
build_tree "$tmp/native" -DBUILD_TESTING=OFF -- tonexlat

echo "== native build with the portable 128-bit fallback, tick arithmetic test"
build_tree "$tmp/portable" -DCMAKE_CXX_FLAGS=-DTONEXLAT_PORTABLE_WIDE -- musout_tickmath_test
"$tmp/portable/tests/musout_tickmath_test" >"$tmp/portable.log" 2>&1 || { cat "$tmp/portable.log" >&2; exit 1; }
if grep -q SKIPPED "$tmp/portable.log"; then
  die "the comparison with long double was skipped on the build machine"
fi
tail -n 1 "$tmp/portable.log"

echo "== aarch64 build"
build_tree "$tmp/arm64" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  -DTONEXLAT_GTEST_SOURCE=/usr/src/googletest
if ! $triplet-readelf -h "$tmp/arm64/tonexlat" | grep -q 'Machine:.*AArch64'; then
  die "$tmp/arm64/tonexlat is not an AArch64 executable"
fi

# The kernel must hand ARM64 executables to qemu for the tests that spawn them.
export QEMU_LD_PREFIX=$sysroot
probe() { # the exit status of the ARM64 tonexlat run directly: 1 (usage) when it runs
  local status=0
  "$tmp/arm64/tonexlat" >/dev/null 2>&1 </dev/null || status=$?
  echo "$status"
}
if [ "$(probe)" -ne 1 ]; then
  if [ ! -e "$binfmt_dir/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt_dir"
    binfmt_mounted=1
  fi
  binfmt_entry=tonexlat-aarch64
  printf '%s' ":$binfmt_entry:M::\\x7fELF\\x02\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\xb7\\x00:\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$qemu:" \
    >"$binfmt_dir/register"
  if [ "$(probe)" -ne 1 ]; then
    die "the kernel cannot run ARM64 executables through qemu (status $(probe))"
  fi
fi

echo "== aarch64 tests under qemu"
ctest --test-dir "$tmp/arm64" --output-on-failure -j "$jobs" \
  -E '^CommandLine\.(HugePayloadLengthDoesNotExhaustMemory|ExhaustedMemoryIsReportedWithItsPlaceAndWritesNothing)$'

echo "== comparing the aarch64 and native binaries"
mkdir "$tmp/gen"
run_midi_python "$tmp/gen" <<'EOF'
# Format-0 files whose delays depend on the last bit of the tick arithmetic:
# seeded random delays with tempo changes at several divisions, and SMPTE
# divisions at every frame-rate code. Each starts with a program change at
# delay 0, since no delay may come before the first MUS event.
import random, sys
from midiwrite import end_of_track, event, smf, smpte_division, tempo

def song(path, division, events, seed, tempos):
    rng = random.Random(seed)
    body = bytearray(event(0, 0xC0, 5))
    for i in range(events):
        delta = rng.choice([0, 1, 2, 3, 5, 7, 11, 16, 32, 48, 96, 100, 333, 1000])
        if tempos and rng.random() < 0.05:
            t = rng.randrange(1, 1 << 24) if rng.random() < 0.3 else rng.randrange(200000, 2000000)
            body += tempo(delta, t)
        else:
            key = rng.randrange(30, 90)
            body += event(delta, 0x90 | (i % 3), key, rng.randrange(0, 128))
    body += end_of_track()
    open(path, "wb").write(smf(0, division, [body]))

def worked(path):
    # 96 per quarter, delays 16, 32, 48, 0: 11, 23, 35 and 1 MUS ticks, where
    # a sum rounded to double before truncating would give 24 for the second.
    body = bytearray(event(0, 0xC0, 5))
    for delta in [16, 32, 48, 0] * 20:
        body += event(delta, 0x90, 60, 100)
    body += end_of_track()
    open(path, "wb").write(smf(0, 96, [body]))

out = sys.argv[1]
worked(f"{out}/worked-96.mid")
for n, division in enumerate([96, 7, 480, 1001, 32767]):
    song(f"{out}/tempo-{division}.mid", division, 2500, 100 + n, True)
for n, fps in enumerate([24, 25, 29, 30, 100]):
    for ticks in (1, 40, 99):
        song(f"{out}/smpte-{fps}-{ticks}.mid", smpte_division(fps, ticks), 1500, 200 + n * 7 + ticks, True)
EOF

list_fixtures "$tmp/gen"

other=aarch64
side_command() { # the native or the ARM64 PROGRAM, the latter run by qemu
  if [ "$1" = native ]; then cmd=("$tmp/native/$2"); else cmd=("$qemu" -L "$sysroot" "$tmp/arm64/$2"); fi
}

for f in "${fixtures[@]}"; do
  rel=$(fixture_label "$f")
  name=$(basename "$f")
  seed=$(mkseed fixture "$f")
  compare_runs "$rel: to a file" "$seed" none file binary tonexlat "$name" out.mus
  compare_runs "$rel: to standard output" "$seed" none file binary tonexlat "$name" -
done

finish "aarch64 binary" "$cases runs on ${#fixtures[@]} files"
