#!/usr/bin/env bash
# Cross-builds tonexlat, tonexlat-dump, tonexlat-check and tonexlat-wad for
# 64-bit Windows with Debian's mingw-w64, runs them under wine beside a
# native build of the same tree, and fails on any difference in exit status,
# standard output, standard error or the files left behind.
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
. "$(dirname "$0")/lib/common.sh"

mingw_packages=(g++-mingw-w64-x86-64-win32 wine64)

have_tools() {
  command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1 &&
    { [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null 2>&1; }
}
have_tools || install_packages "${mingw_packages[@]}"

if [ -x /usr/lib/wine/wine64 ]; then wine=/usr/lib/wine/wine64; else wine=$(command -v wine64); fi
if [ -x /usr/lib/wine/wineserver64 ]; then
  wineserver=/usr/lib/wine/wineserver64
elif [ -x /usr/lib/wine/wineserver ]; then
  wineserver=/usr/lib/wine/wineserver
else
  wineserver=$(command -v wineserver)
fi

make_scratch
export WINEPREFIX="$tmp/wineprefix" WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko installer and no desktop menu entries: a console program
# needs none of them, and the installers would wait for a display.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
check_cleanup() {
  { "$wineserver" -k && "$wineserver" -w; } >/dev/null 2>&1 || true
}

started=$SECONDS

# Both builds come from this tree, in directories of their own, without the
# tests and benchmarks (GoogleTest is not available built for Windows).
# tonexlat-render is built (it has no chip emulator here: the register log only), not compared.
targets=(tonexlat tonexlat-dump tonexlat-check tonexlat-wad tonexlat-render)
native="$tmp/build-native"
windows="$tmp/build-windows"
build_tree "$native" -DBUILD_TESTING=OFF -- "${targets[@]}"
build_tree "$windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DBUILD_TESTING=OFF -DTONEXLAT_WERROR=ON -- "${targets[@]}"

# The executables must not depend on DLLs that only the build machine has.
for t in "${targets[@]}"; do
  extra=$(x86_64-w64-mingw32-objdump -p "$windows/$t.exe" | sed -n 's/^\s*DLL Name: //p' |
    grep -viE '^(kernel32|msvcrt|ucrtbase|api-ms-win-.*)\.dll$' || true)
  [ -z "$extra" ] || die "$t.exe needs DLLs beyond the system's: $extra"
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
run_midi_python "$tmp/gen/textmode.mid" <<'EOF'
# Format 0, 96 ticks per quarter: note keys and velocities 10, 13 and 26 and
# deltas of 0x0D, 0x0A and 0x1A put CR LF pairs and ^Z bytes all through the
# input, and LF and ^Z bytes into the MUS output. Over 512 bytes, so the
# reading loop's buffer grows too.
import sys
from midiwrite import end_of_track, smf
body = bytearray([0x00, 0x90, 0x0D, 0x0A])  # the first MUS event may not wait
for i in range(400):
    key = (10, 13, 26)[i % 3]
    body += bytes([0x0D, 0x90, key, 0x0A, 0x0A, 0x80, key, 0x00, 0x1A, 0x90, 0x0D, 0x1A, 0x0D, 0x80, 0x0D, 0x40])
body += end_of_track()
open(sys.argv[1], "wb").write(smf(0, 96, [body]))
EOF

list_fixtures "$tmp/gen"

other=windows
other_newline=crlf
side_command() { # the native PROGRAM, or the Windows one under wine
  if [ "$1" = native ]; then cmd=("$native/$2"); else cmd=("$wine" "$windows/$2.exe"); fi
}

echo "== comparing on ${#fixtures[@]} fixtures"
for f in "${fixtures[@]}"; do
  name=$(basename "$f")
  rel=$(fixture_label "$f")
  seed=$(mkseed fixture "$f")
  compare_runs "$rel: file to file" "$seed" none file binary tonexlat "$name" out.mus
  compare_runs "$rel: derived name" "$seed" none file binary tonexlat "$name"
  compare_runs "$rel: stdin to file" "$seed" "file:$name" file binary tonexlat - out.mus
  compare_runs "$rel: stdin pipe to stdout" "$seed" "pipe:$name" file binary tonexlat - -
  compare_runs "$rel: file to stdout pipe" "$seed" none pipe binary tonexlat "$name" -
  compare_runs "$rel: dump file" "$seed" none file text tonexlat-dump "$name"
  compare_runs "$rel: dump stdin pipe" "$seed" "pipe:$name" pipe text tonexlat-dump -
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
  echo "$check: the generated fixture no longer holds the CR LF, LF and ^Z bytes it is for" >&2
  failures=$((failures + 1))
fi

echo "== comparing failures and output names"
demo="$root/examples/demo.mid"
head -c 30 "$demo" >"$tmp/gen/truncated.mid"

seed=$(mkseed empty)
compare_runs "no arguments" "$seed" none file binary tonexlat
compare_runs "three arguments" "$seed" none file binary tonexlat a.mid b.mus c
compare_runs "missing input" "$seed" none file binary tonexlat missing.mid out.mus
compare_runs "empty standard input" "$seed" file:/dev/null file binary tonexlat - -
compare_runs "dump: no arguments" "$seed" none file text tonexlat-dump
compare_runs "dump: two arguments" "$seed" none file text tonexlat-dump a.mid b.mid
compare_runs "dump: missing input" "$seed" none file text tonexlat-dump missing.mid

seed=$(mkseed truncated "$tmp/gen/truncated.mid")
printf 'old contents\n' >"$seed/out.mus"
compare_runs "truncated input keeps the old output" "$seed" none file binary tonexlat truncated.mid out.mus
compare_runs "truncated input on stdin" "$seed" pipe:truncated.mid file binary tonexlat - -
compare_runs "dump: truncated input" "$seed" none file text tonexlat-dump truncated.mid

seed=$(mkseed outputs "$demo")
mkdir "$seed/adir"
compare_runs "output in a missing directory" "$seed" none file binary tonexlat demo.mid nodir/out.mus
compare_runs "output is a directory" "$seed" none file binary tonexlat demo.mid adir
compare_runs "input is a directory" "$seed" none file binary tonexlat adir out.mus
compare_runs "stdin to derived -.mus" "$seed" file:demo.mid file binary tonexlat -
compare_runs "same file twice" "$seed" none file binary tonexlat demo.mid demo.mid
compare_runs "same file by another path" "$seed" none file binary tonexlat demo.mid ./demo.mid
compare_runs "standard output full" "$seed" none full binary tonexlat demo.mid -
compare_runs "dump: standard output full" "$seed" none full text tonexlat-dump demo.mid
compare_runs "dump: input is a directory" "$seed" none file text tonexlat-dump adir

for n in song.mid SONG.MID song.midi song a.b.c song.mus; do
  seed=$(mkseed "name-$n")
  cp "$demo" "$seed/$n"
  compare_runs "derived name of $n" "$seed" none file binary tonexlat "$n"
done

# An archive: the demo as a MIDI lump, its conversion as a MUS lump, a
# marker, names that are unsafe as file names, and an RMID lump.
echo "== comparing tonexlat-wad"
"$native/tonexlat" "$demo" "$tmp/gen/demo.mus" 2>/dev/null
run_midi_python "$demo" "$tmp/gen/demo.mus" "$tmp/gen/addon.wad" <<'EOF2'
import struct, sys
midi = open(sys.argv[1], "rb").read()
mus = open(sys.argv[2], "rb").read()
data = struct.pack("<I", len(midi))
rmid = b"RIFF" + struct.pack("<I", 4 + 8 + len(midi)) + b"RMID" + b"data" + data + midi
lumps = [(b"D_E1M1", midi), (b"S_START", b""), (b"d_e1m1", mus), (b"../x", midi), (b"CON", mus),
         (b"a:b", midi), (b"D_RMID", rmid), (b"S_END", b"")]
body, directory = b"", b""
for name, lump in lumps:
    directory += struct.pack("<ii8s", 12 + len(body), len(lump), name)
    body += lump
open(sys.argv[3], "wb").write(b"PWAD" + struct.pack("<ii", len(lumps), 12 + len(body)) + body + directory)
EOF2
seed=$(mkseed wad "$tmp/gen/addon.wad")
compare_runs "wad: mus" "$seed" none file binary tonexlat-wad mus addon.wad out.wad
compare_runs "wad: midi" "$seed" none file binary tonexlat-wad midi addon.wad out.wad
compare_runs "wad: stdin pipe to stdout" "$seed" pipe:addon.wad pipe binary tonexlat-wad mus - -
compare_runs "wad: list" "$seed" none file text tonexlat-wad list addon.wad
compare_runs "wad: list --json" "$seed" none file text tonexlat-wad list --json addon.wad
compare_runs "wad: extract" "$seed" none file binary tonexlat-wad extract addon.wad music
compare_runs "wad: extract --mus" "$seed" none file binary tonexlat-wad extract --mus addon.wad music
compare_runs "wad: the input never overwritten" "$seed" none file binary tonexlat-wad mus addon.wad addon.wad
compare_runs "wad: check" "$seed" none file text tonexlat-check addon.wad
head -c 100 "$tmp/gen/addon.wad" >"$seed/cut.wad"
compare_runs "wad: a damaged archive" "$seed" none file binary tonexlat-wad mus cut.wad out.wad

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

# The library as a DLL: it exports exactly the public functions, and a C
# program built against its installed import library and header runs.
echo "== the DLL"
dll="$tmp/build-dll"
dllprefix="$tmp/dll-prefix"
build_tree "$dll" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DBUILD_TESTING=OFF -DTONEXLAT_WERROR=ON -DBUILD_SHARED_LIBS=ON -- tonexlat_lib
cmake --install "$dll" --prefix "$dllprefix" --component development >/dev/null
cmake --install "$dll" --prefix "$dllprefix" --component library >/dev/null
exported=$(x86_64-w64-mingw32-objdump -p "$dllprefix/bin/libtonexlat.dll" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
expected=$(sed -n 's/^TONEXLAT_API [^(]* \**\(tonexlat_[a-z_]*\)(.*/\1/p' include/tonexlat/tonexlat.h | sort | tr '\n' ' ')
[ -n "$expected" ] && [ "$exported" = "$expected" ] ||
  die "libtonexlat.dll exports '$exported', expected '$expected'"
pcflags=$(PKG_CONFIG_PATH="$dllprefix/lib/pkgconfig" pkg-config --cflags --libs tonexlat)
# shellcheck disable=SC2086 # the flags are meant to split into words
x86_64-w64-mingw32-gcc -std=c99 -pedantic -Wall -Wextra -Werror \
  tests/install/consumer/consumer.c $pcflags -o "$dllprefix/bin/consumer.exe"
"$wine" "$dllprefix/bin/consumer.exe" </dev/null >"$tmp/consumer.out" 2>&1 ||
  die "the DLL's consumer failed: $(cat "$tmp/consumer.out")"
cases=$((cases + 1))

finish "Windows build" "$cases cases"
