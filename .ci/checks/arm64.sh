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
# - One test cannot run under user-mode emulation and is left out by name:
#   CommandLine.HugePayloadLengthDoesNotExhaustMemory runs tonexlat under a
#   64 MiB address-space limit, in which qemu itself cannot start (the test
#   skips itself under AddressSanitizer for the same kind of reason).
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
cd "$(dirname "$0")/../.."
root=$(pwd)

triplet=aarch64-linux-gnu
sysroot=/usr/$triplet
packages=(g++-aarch64-linux-gnu qemu-user libgtest-dev cmake make python3)

have_tools() {
  command -v $triplet-g++ >/dev/null 2>&1 && command -v qemu-aarch64 >/dev/null 2>&1 &&
    [ -f /usr/src/googletest/CMakeLists.txt ] && command -v python3 >/dev/null 2>&1
}
if ! have_tools; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "arm64.sh: needs ${packages[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "${packages[@]}" ||
    { apt-get update && apt-get install -y --no-install-recommends "${packages[@]}"; }
fi
qemu=$(command -v qemu-aarch64)

started=$SECONDS
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tonexlat-arm64.XXXXXX")
binfmt_dir=/proc/sys/fs/binfmt_misc
binfmt_entry=
binfmt_mounted=
cleanup() {
  if [ -n "$binfmt_entry" ]; then echo -1 >"$binfmt_dir/$binfmt_entry" || true; fi
  if [ -n "$binfmt_mounted" ]; then umount "$binfmt_dir" || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

ldbl=$($triplet-g++ -dM -E -x c++ /dev/null | sed -n 's/^#define __LDBL_MANT_DIG__ //p')
if [ -z "$ldbl" ] || [ "$ldbl" = 64 ]; then
  echo "arm64.sh: the target's long double has '$ldbl' significand bits; it must not be the 64-bit format" >&2
  exit 1
fi
echo "== aarch64 long double: $ldbl significand bits (x86-64: 64)"

echo "== native build"
cmake -S . -B "$tmp/native" -DBUILD_TESTING=OFF -DTONEXLAT_BENCHMARKS=OFF >/dev/null
cmake --build "$tmp/native" -j "$jobs" --target tonexlat

echo "== native build with the portable 128-bit fallback, tick arithmetic test"
cmake -S . -B "$tmp/portable" -DCMAKE_CXX_FLAGS=-DTONEXLAT_PORTABLE_WIDE -DTONEXLAT_BENCHMARKS=OFF >/dev/null
cmake --build "$tmp/portable" -j "$jobs" --target tickmath_test
"$tmp/portable/tests/tickmath_test" >"$tmp/portable.log" 2>&1 || { cat "$tmp/portable.log" >&2; exit 1; }
if grep -q SKIPPED "$tmp/portable.log"; then
  echo "arm64.sh: the comparison with long double was skipped on the build machine" >&2
  exit 1
fi
tail -n 1 "$tmp/portable.log"

echo "== aarch64 build"
cmake -S . -B "$tmp/arm64" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  -DTONEXLAT_GTEST_SOURCE=/usr/src/googletest -DTONEXLAT_BENCHMARKS=OFF >/dev/null
cmake --build "$tmp/arm64" -j "$jobs"
if ! $triplet-readelf -h "$tmp/arm64/tonexlat" | grep -q 'Machine:.*AArch64'; then
  echo "arm64.sh: $tmp/arm64/tonexlat is not an AArch64 executable" >&2
  exit 1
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
    echo "arm64.sh: the kernel cannot run ARM64 executables through qemu (status $(probe))" >&2
    exit 1
  fi
fi

echo "== aarch64 tests under qemu"
ctest --test-dir "$tmp/arm64" --output-on-failure -j "$jobs" \
  -E '^CommandLine\.HugePayloadLengthDoesNotExhaustMemory$'

echo "== comparing the aarch64 and native binaries"
mkdir "$tmp/gen"
python3 - "$tmp/gen" <<'EOF'
# Format-0 files whose delays depend on the last bit of the tick arithmetic:
# seeded random delays with tempo changes at several divisions, and SMPTE
# divisions at every frame-rate code. Each starts with a program change at
# delay 0, since no delay may come before the first MUS event.
import random, struct, sys

def varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(out)

def song(path, division, events, seed, tempos):
    rng = random.Random(seed)
    body = bytearray(varlen(0) + bytes([0xC0, 5]))
    for i in range(events):
        delta = rng.choice([0, 1, 2, 3, 5, 7, 11, 16, 32, 48, 96, 100, 333, 1000])
        if tempos and rng.random() < 0.05:
            t = rng.randrange(1, 1 << 24) if rng.random() < 0.3 else rng.randrange(200000, 2000000)
            body += varlen(delta) + bytes([0xFF, 0x51, 3]) + t.to_bytes(3, "big")
        else:
            key = rng.randrange(30, 90)
            body += varlen(delta) + bytes([0x90 | (i % 3), key, rng.randrange(0, 128)])
    body += varlen(0) + bytes([0xFF, 0x2F, 0])
    head = b"MThd" + struct.pack(">IHHH", 6, 0, 1, division)
    open(path, "wb").write(head + b"MTrk" + struct.pack(">I", len(body)) + bytes(body))

def worked(path):
    # 96 per quarter, delays 16, 32, 48, 0: 11, 23, 35 and 1 MUS ticks, where
    # a sum rounded to double before truncating would give 24 for the second.
    body = bytearray(varlen(0) + bytes([0xC0, 5]))
    for delta in [16, 32, 48, 0] * 20:
        body += varlen(delta) + bytes([0x90, 60, 100])
    body += varlen(0) + bytes([0xFF, 0x2F, 0])
    head = b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96)
    open(path, "wb").write(head + b"MTrk" + struct.pack(">I", len(body)) + bytes(body))

out = sys.argv[1]
worked(f"{out}/worked-96.mid")
for n, division in enumerate([96, 7, 480, 1001, 32767]):
    song(f"{out}/tempo-{division}.mid", division, 2500, 100 + n, True)
for n, fps in enumerate([24, 25, 29, 30, 100]):
    for ticks in (1, 40, 99):
        song(f"{out}/smpte-{fps}-{ticks}.mid", ((256 - fps) << 8) | ticks, 1500, 200 + n * 7 + ticks, True)
EOF

fixtures=()
while IFS= read -r -d '' f; do fixtures+=("$f"); done < <(
  { [ ! -d tests/data ] || find tests/data -type f -iname '*.mid' -print0
    find examples -type f -iname '*.mid' -print0
    find "$tmp/gen" -type f -iname '*.mid' -print0; } | sort -z)

failures=0
cases=0
# compare LABEL FIXTURE OUTARG: runs both binaries on a copy of FIXTURE in
# fresh directories of the same name and compares everything they leave.
compare() {
  local label=$1 fixture=$2 outarg=$3
  local name r side
  name=$(basename "$fixture")
  r="$tmp/res"
  rm -rf "$r" && mkdir -p "$r/native/run" "$r/arm64/run"
  cases=$((cases + 1))
  for side in native arm64; do
    cp "$fixture" "$r/$side/run/$name"
    local -a cmd=("$tmp/$side/tonexlat")
    [ "$side" = arm64 ] && cmd=("$qemu" -L "$sysroot" "$tmp/arm64/tonexlat")
    set +e
    (cd "$r/$side/run" && "${cmd[@]}" "$name" "$outarg" </dev/null >"../stdout" 2>"../stderr")
    echo $? >"$r/$side/status"
    set -e
  done
  local ns as
  ns=$(cat "$r/native/status") as=$(cat "$r/arm64/status")
  if [ "$ns" != "$as" ]; then
    echo "FAIL [$label] exit status: native $ns, aarch64 $as" >&2
    failures=$((failures + 1))
  fi
  local stream
  for stream in stdout stderr; do
    if ! cmp -s "$r/native/$stream" "$r/arm64/$stream"; then
      echo "FAIL [$label] $stream differs:" >&2
      cmp "$r/native/$stream" "$r/arm64/$stream" >&2 || true
      failures=$((failures + 1))
    fi
  done
  if ! diff -r "$r/native/run" "$r/arm64/run" >"$r/tree.diff" 2>&1; then
    echo "FAIL [$label] output files differ:" >&2
    head -n 20 "$r/tree.diff" >&2
    failures=$((failures + 1))
  fi
}

for f in "${fixtures[@]}"; do
  rel=${f#"$tmp/gen/"}
  compare "$rel: to a file" "$f" out.mus
  compare "$rel: to standard output" "$f" -
done

elapsed=$((SECONDS - started))
if [ "$failures" -ne 0 ]; then
  echo "arm64.sh: $failures difference(s) between the native and the aarch64 binary in $cases runs on ${#fixtures[@]} files (${elapsed}s)" >&2
  exit 1
fi
echo "arm64.sh: native and aarch64 binaries agree on all $cases runs of ${#fixtures[@]} files (${elapsed}s)"
