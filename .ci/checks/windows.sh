#!/usr/bin/env bash
# Cross-builds tonexlat and tonexlat-dump for 64-bit Windows with Debian's
# mingw-w64, runs them under wine beside a native build of the same tree, and
# fails on any difference in exit status, standard output, standard error or
# the files left behind.
#
# Decisions:
# - The Windows build is judged as a Windows console tool. MUS data is binary:
#   what tonexlat writes, to a file or to standard output ("-"), must be the
#   native build's bytes exactly; a text-mode stdout would turn every 0x0A into
#   0D 0A and a text-mode stdin would stop at the first 0x1A, which the
#   generated fixture below makes sure to contain.
# - Messages on standard error, and the dump on standard output, are text. On
#   Windows a text stream writes "\n" as "\r\n", which is what console tools
#   there do and what users' editors and pipes expect. So the Windows stream
#   must equal the native one with every LF byte turned into CR LF. That is
#   stricter than stripping CRs on both sides: a stream left in binary mode,
#   or a stray CR, shows up as a difference.
# - wine runs headless (no X display) with its debug channels off
#   (WINEDEBUG=-all) in a private prefix under a temporary directory, created
#   once up front. Anything wine itself still printed would land in the
#   compared stderr and fail the check, as it should.
# - Only wine64 is installed: the programs are 64-bit, so neither the i386
#   architecture nor the 32-bit wine is needed. wineboot's complaint about a
#   missing syswow64\rundll32.exe while creating the prefix comes from that and
#   is harmless; it goes to the prefix log, not to a compared stream.
# - Each run starts in a fresh directory holding only its inputs, and both
#   builds are given the same relative names, so messages quote the same names
#   and the derived output name can be compared as a file listing.
# - Windows compares names without regard to case, so there "song.mid" and
#   "./SONG.MID" are the same file and the overwrite refusal must trigger; on
#   Linux they are two files. That one case is checked on Windows only.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

mingw_packages=(g++-mingw-w64-x86-64-win32 wine64)

have_tools() {
  command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1 &&
    { [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null 2>&1; }
}
if ! have_tools; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "windows.sh: needs ${mingw_packages[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "${mingw_packages[@]}" ||
    { apt-get update && apt-get install -y --no-install-recommends "${mingw_packages[@]}"; }
fi

if [ -x /usr/lib/wine/wine64 ]; then wine=/usr/lib/wine/wine64; else wine=$(command -v wine64); fi
if [ -x /usr/lib/wine/wineserver64 ]; then
  wineserver=/usr/lib/wine/wineserver64
elif [ -x /usr/lib/wine/wineserver ]; then
  wineserver=/usr/lib/wine/wineserver
else
  wineserver=$(command -v wineserver)
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tonexlat-windows.XXXXXX")
export WINEPREFIX="$tmp/wineprefix" WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko installer and no desktop menu entries: a console program
# needs none of them, and the installers would wait for a display.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  { "$wineserver" -k && "$wineserver" -w; } >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

started=$SECONDS
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4

# Both builds come from this tree, in directories of their own, without the
# tests and benchmarks (GoogleTest is not available built for Windows).
targets=(tonexlat tonexlat-dump)
cmake -S . -B "$tmp/build-native" -DBUILD_TESTING=OFF -DTONEXLAT_BENCHMARKS=OFF >/dev/null
cmake --build "$tmp/build-native" -j "$jobs" --target "${targets[@]}"
cmake -S . -B "$tmp/build-windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DBUILD_TESTING=OFF -DTONEXLAT_BENCHMARKS=OFF >/dev/null
cmake --build "$tmp/build-windows" -j "$jobs" --target "${targets[@]}"

# The executables must not depend on DLLs that only the build machine has.
for t in "${targets[@]}"; do
  extra=$(x86_64-w64-mingw32-objdump -p "$tmp/build-windows/$t.exe" | sed -n 's/^\s*DLL Name: //p' |
    grep -viE '^(kernel32|msvcrt|ucrtbase|api-ms-win-.*)\.dll$' || true)
  if [ -n "$extra" ]; then
    echo "windows.sh: $t.exe needs DLLs beyond the system's: $extra" >&2
    exit 1
  fi
done

echo "== creating the wine prefix"
mkdir "$WINEPREFIX"
# One server for all the runs instead of one per run; it must be up before
# wineboot, which would otherwise start a short-lived one of its own.
"$wineserver" -p
"$wine" wineboot --init >"$tmp/wineboot.log" 2>&1 || { cat "$tmp/wineboot.log" >&2; exit 1; }

# Fixtures: every MIDI file of the test data and the examples, plus one made
# here whose bytes would be mangled by a text-mode stream.
mkdir "$tmp/gen"
python3 - "$tmp/gen/textmode.mid" <<'EOF'
# Format 0, 96 ticks per quarter: note keys and velocities 10, 13 and 26 and
# deltas of 0x0D, 0x0A and 0x1A put CR LF pairs and ^Z bytes all through the
# input, and LF and ^Z bytes into the MUS output. Over 512 bytes, so the
# reading loop's buffer grows too.
import struct, sys
body = bytearray([0x00, 0x90, 0x0D, 0x0A])  # the first MUS event may not wait
for i in range(400):
    key = (10, 13, 26)[i % 3]
    body += bytes([0x0D, 0x90, key, 0x0A, 0x0A, 0x80, key, 0x00, 0x1A, 0x90, 0x0D, 0x1A, 0x0D, 0x80, 0x0D, 0x40])
body += bytes([0x00, 0xFF, 0x2F, 0x00])
data = b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(body)) + bytes(body)
open(sys.argv[1], "wb").write(data)
EOF

fixtures=()
while IFS= read -r -d '' f; do fixtures+=("$root/$f"); done < <(
  { [ ! -d tests/data ] || find tests/data -type f -iname '*.mid' -print0
    find examples -maxdepth 1 -type f -iname '*.mid' -print0; } | sort -z)
fixtures+=("$tmp/gen/textmode.mid")

native="$tmp/build-native"
windows="$tmp/build-windows"
failures=0
cases=0

# Every LF of a native text stream becomes CR LF on Windows.
crlf() { perl -pe 's/\n/\r\n/g' "$1"; }

# run BUILD STDIN STDOUT DIR PROGRAM ARGS...: runs one build's PROGRAM in DIR.
# STDIN is "none", "file:NAME" (redirected from NAME, relative to DIR) or
# "pipe:NAME" (piped from NAME by cat); STDOUT is "file", "pipe" (read by
# cat) or "full" (/dev/full, which fails every write). Leaves the status and
# both streams in $tmp/res/BUILD.{status,out,err}.
run() {
  local build=$1 in=$2 outkind=$3 dir=$4 prog=$5
  shift 5
  local -a cmd
  if [ "$build" = native ]; then cmd=("$native/$prog"); else cmd=("$wine" "$windows/$prog.exe"); fi
  local out="$tmp/res/$build.out" err="$tmp/res/$build.err"
  local src=/dev/null inmode=redirect
  case $in in
    none) ;;
    file:*) src=${in#file:} ;;
    pipe:*) src=${in#pipe:} inmode=pipe ;;
    *) echo "windows.sh: bad stdin mode $in" >&2; exit 2 ;;
  esac
  (
    cd "$dir"
    set +e
    case $inmode/$outkind in
      redirect/file) "${cmd[@]}" "$@" <"$src" >"$out" 2>"$err"; status=$? ;;
      redirect/pipe) "${cmd[@]}" "$@" <"$src" 2>"$err" | cat >"$out"; status=${PIPESTATUS[0]} ;;
      redirect/full) "${cmd[@]}" "$@" <"$src" >/dev/full 2>"$err"; status=$?; : >"$out" ;;
      pipe/file) cat "$src" | "${cmd[@]}" "$@" >"$out" 2>"$err"; status=${PIPESTATUS[1]} ;;
      pipe/pipe) cat "$src" | "${cmd[@]}" "$@" 2>"$err" | cat >"$out"; status=${PIPESTATUS[1]} ;;
      *) echo "windows.sh: bad run mode $inmode/$outkind" >&2; exit 2 ;;
    esac
    echo "$status" >"$tmp/res/$build.status"
  )
}

fail() {
  echo "FAIL [$label] $*" >&2
  failures=$((failures + 1))
}

# check LABEL SEED STDIN STDOUT STDOUTKIND PROGRAM ARGS...: runs both builds
# on a copy of the directory SEED and compares everything. STDOUTKIND is
# "binary" (bytes must match) or "text" (Windows has CR LF line ends).
check() {
  label=$1
  local seed=$2 in=$3 outkind=$4 kind=$5
  shift 5
  cases=$((cases + 1))
  rm -rf "$tmp/res" && mkdir -p "$tmp/res/native.dir" "$tmp/res/windows.dir"
  cp -a "$seed/." "$tmp/res/native.dir/"
  cp -a "$seed/." "$tmp/res/windows.dir/"
  run native "$in" "$outkind" "$tmp/res/native.dir" "$@"
  run windows "$in" "$outkind" "$tmp/res/windows.dir" "$@"
  local r="$tmp/res"
  local ns ws
  ns=$(cat "$r/native.status") ws=$(cat "$r/windows.status")
  [ "$ns" = "$ws" ] || fail "exit status: native $ns, windows $ws"
  crlf "$r/native.err" >"$r/native.err.crlf"
  if ! cmp -s "$r/native.err.crlf" "$r/windows.err"; then
    fail "stderr differs (native with CR LF, then windows):"
    diff <(od -c "$r/native.err.crlf") <(od -c "$r/windows.err") | head -20 >&2 || true
  fi
  if [ "$kind" = text ]; then
    crlf "$r/native.out" >"$r/native.out.cmp"
  else
    cp "$r/native.out" "$r/native.out.cmp"
  fi
  if ! cmp -s "$r/native.out.cmp" "$r/windows.out"; then
    fail "stdout differs ($kind):"
    cmp "$r/native.out.cmp" "$r/windows.out" >&2 || true
  fi
  # The files left behind: same names, same bytes.
  if ! diff -r "$r/native.dir" "$r/windows.dir" >"$r/tree.diff" 2>&1; then
    fail "files left behind differ:"
    head -20 "$r/tree.diff" >&2
  fi
}

mkseed() { # mkseed NAME FILE...: a fresh seed directory holding copies of FILEs
  local s="$tmp/seed/$1"
  shift
  rm -rf "$s" && mkdir -p "$s"
  [ $# -gt 0 ] && cp "$@" "$s/"
  echo "$s"
}

echo "== comparing on ${#fixtures[@]} fixtures"
for f in "${fixtures[@]}"; do
  name=$(basename "$f")
  rel=${f#"$root/"}
  rel=${rel#"$tmp/gen/"}
  seed=$(mkseed fixture "$f")
  check "$rel: file to file" "$seed" none file binary tonexlat "$name" out.mus
  check "$rel: derived name" "$seed" none file binary tonexlat "$name"
  check "$rel: stdin to file" "$seed" "file:$name" file binary tonexlat - out.mus
  check "$rel: stdin pipe to stdout" "$seed" "pipe:$name" file binary tonexlat - -
  check "$rel: file to stdout pipe" "$seed" none pipe binary tonexlat "$name" -
  check "$rel: dump file" "$seed" none file text tonexlat-dump "$name"
  check "$rel: dump stdin pipe" "$seed" "pipe:$name" pipe text tonexlat-dump -
done

# The generated fixture only proves binary mode while it holds the bytes a
# text stream would change.
gen="$tmp/gen/textmode.mid"
"$native/tonexlat" "$gen" "$tmp/gen/textmode.mus" 2>/dev/null || true
if ! python3 - "$gen" "$tmp/gen/textmode.mus" <<'EOF'
import sys
i = open(sys.argv[1], "rb").read()
try:
    o = open(sys.argv[2], "rb").read()
except OSError:
    sys.exit(1)
sys.exit(not (len(i) > 512 and b"\r\n" in i and b"\x1a" in i and b"\n" in o and b"\x1a" in o))
EOF
then
  echo "windows.sh: the generated fixture no longer holds the CR LF, LF and ^Z bytes it is for" >&2
  failures=$((failures + 1))
fi

echo "== comparing failures and output names"
demo="$root/examples/demo.mid"
head -c 30 "$demo" >"$tmp/gen/truncated.mid"

seed=$(mkseed empty)
check "no arguments" "$seed" none file binary tonexlat
check "three arguments" "$seed" none file binary tonexlat a.mid b.mus c
check "missing input" "$seed" none file binary tonexlat missing.mid out.mus
check "empty standard input" "$seed" file:/dev/null file binary tonexlat - -
check "dump: no arguments" "$seed" none file text tonexlat-dump
check "dump: two arguments" "$seed" none file text tonexlat-dump a.mid b.mid
check "dump: missing input" "$seed" none file text tonexlat-dump missing.mid

seed=$(mkseed truncated "$tmp/gen/truncated.mid")
printf 'old contents\n' >"$seed/out.mus"
check "truncated input keeps the old output" "$seed" none file binary tonexlat truncated.mid out.mus
check "truncated input on stdin" "$seed" pipe:truncated.mid file binary tonexlat - -
check "dump: truncated input" "$seed" none file text tonexlat-dump truncated.mid

seed=$(mkseed outputs "$demo")
mkdir "$seed/adir"
check "output in a missing directory" "$seed" none file binary tonexlat demo.mid nodir/out.mus
check "output is a directory" "$seed" none file binary tonexlat demo.mid adir
check "input is a directory" "$seed" none file binary tonexlat adir out.mus
check "stdin to derived -.mus" "$seed" file:demo.mid file binary tonexlat -
check "same file twice" "$seed" none file binary tonexlat demo.mid demo.mid
check "same file by another path" "$seed" none file binary tonexlat demo.mid ./demo.mid
check "standard output full" "$seed" none full binary tonexlat demo.mid -
check "dump: standard output full" "$seed" none full text tonexlat-dump demo.mid
check "dump: input is a directory" "$seed" none file text tonexlat-dump adir

for n in song.mid SONG.MID song.midi song a.b.c song.mus; do
  seed=$(mkseed "name-$n")
  cp "$demo" "$seed/$n"
  check "derived name of $n" "$seed" none file binary tonexlat "$n"
done

# Windows only: a name that differs in case is the same file there.
seed=$(mkseed caseless "$demo")
label="same file in other letter case (windows only)"
cases=$((cases + 1))
status=0
(cd "$seed" && "$wine" "$windows/tonexlat.exe" demo.mid ./DEMO.MID </dev/null >/dev/null 2>"$tmp/caseless.err") || status=$?
[ "$status" = 1 ] || fail "exit status $status, expected 1"
grep -q '^refusing to overwrite input file \./DEMO\.MID'$'\r''$' "$tmp/caseless.err" ||
  fail "no refusal: $(cat "$tmp/caseless.err")"
cmp -s "$demo" "$seed/demo.mid" || fail "the input was changed"

elapsed=$((SECONDS - started))
if [ "$failures" -ne 0 ]; then
  echo "windows.sh: $failures difference(s) between the native and the Windows build in $cases cases (${elapsed}s)" >&2
  exit 1
fi
echo "windows.sh: native and Windows builds agree on all $cases cases (${elapsed}s)"
