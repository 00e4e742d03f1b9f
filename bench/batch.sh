#!/bin/sh
# The batch-script case: one tonexlat process per real MIDI file, against
# one cp process per file, in the same shell loop. The files are the MIDI
# lumps of Freedoom's WADs and the .mid files of OpenMSX.
#
# Usage: bench/batch.sh [--runs N] [--passes P] [build dir]
#        (default: 3 runs, 10 passes, build)
#
# A run times the tonexlat loop and then the cp loop, each writing its own
# output directory, so that neither replaces files the other has just
# written and pays for their pending writes; each loop goes over
# every file P times (so that the total stands well above the 0.01 s that
# GNU time resolves), and its process time is the user + system time of the
# shell and all its children. The summary gives the least of the N runs for
# each loop and the ratio tonexlat / cp. Before the timing, every file is
# converted once and the exit statuses are counted; for each file that does
# not convert, its last message is shown. Last, tonexlat-check reads 1,000
# copies of the files in one call, N times, and the least process time shows.
#
# Needs Debian's packages freedoom and openttd-openmsx (the music), time
# (GNU time as /usr/bin/time) and python3:
#     apt-get install freedoom openttd-openmsx time python3
set -eu

runs=3
passes=10
build=build
usage() { echo "usage: bench/batch.sh [--runs N] [--passes P] [build dir]" >&2; exit 2; }
wholenumber() {
    case $2 in
    '' | *[!0-9]* | 0) echo "batch.sh: $1 wants a positive whole number, not '$2'" >&2; exit 2 ;;
    esac
}
while [ $# -gt 0 ]; do
    case $1 in
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    --runs=*) runs=${1#--runs=}; shift ;;
    --passes) [ $# -ge 2 ] || usage; passes=$2; shift 2 ;;
    --passes=*) passes=${1#--passes=}; shift ;;
    -*) usage ;;
    *) build=$1; shift ;;
    esac
done
wholenumber --runs "$runs"
wholenumber --passes "$passes"
if ! /usr/bin/time -f %U true >/dev/null 2>&1; then
    echo "batch.sh: GNU time is needed as /usr/bin/time: install Debian's package 'time'" >&2
    exit 1
fi
if [ ! -x "$build/tonexlat" ]; then
    echo "batch.sh: no tonexlat binary in '$build': build it first" >&2
    exit 1
fi

wads=$(dpkg -L freedoom 2>/dev/null | grep '\.wad$' || true)
mids=$(dpkg -L openttd-openmsx 2>/dev/null | grep '\.mid$' || true)
if [ -z "$wads" ] || [ -z "$mids" ]; then
    echo "batch.sh: the music comes from Debian's packages freedoom and openttd-openmsx:" >&2
    echo "    apt-get install freedoom openttd-openmsx" >&2
    exit 1
fi

here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/in" "$tmp/out" "$tmp/out-tonexlat" "$tmp/out-cp"
# Word splitting is wanted here: the packages' paths hold no spaces.
# shellcheck disable=SC2086
lumps=$(python3 "$here/wad_midi_lumps.py" "$tmp/in" $wads)
# shellcheck disable=SC2086
cp $mids "$tmp/in/"
total=$(find "$tmp/in" -name '*.mid' | wc -l)
echo "tonexlat: $build/tonexlat"
echo "files: $total ($lumps MIDI lumps from $(echo "$wads" | wc -l) WADs, $(echo "$mids" | wc -l) OpenMSX files), $(cat "$tmp/in"/*.mid | wc -c) bytes"

: > "$tmp/statuses"
for f in "$tmp/in"/*.mid; do
    status=0
    "$build/tonexlat" "$f" "$tmp/out/check.mus" 2> "$tmp/err" || status=$?
    echo "$status" >> "$tmp/statuses"
    if [ "$status" -ne 0 ]; then
        echo "  does not convert: $(basename "$f"): $(tail -n 1 "$tmp/err")"
    fi
done
sort -n "$tmp/statuses" | uniq -c | awk '{printf "%sstatus %d: %d files", sep, $2, $1; sep = ", "} END {print ""}'

# $1: input directory, $2: output directory, $3: passes, $4...: the command.
# Single quotes: the loop's own shell expands these, not this one.
# shellcheck disable=SC2016
loop='in=$1 out=$2 passes=$3
shift 3
pass=0
while [ "$pass" -lt "$passes" ]; do
    for f in "$in"/*.mid; do
        "$@" "$f" "$out/${f##*/}.out" 2>/dev/null
    done
    pass=$((pass + 1))
done
exit 0'

echo "process time (user+sys s) of $total files x $passes passes:"
printf '  %-5s %10s %10s %8s\n' run tonexlat cp ratio
: > "$tmp/runs"
run=1
while [ "$run" -le "$runs" ]; do
    /usr/bin/time -o "$tmp/t.tonexlat" -f '%U %S' \
        sh -c "$loop" sh "$tmp/in" "$tmp/out-tonexlat" "$passes" "$build/tonexlat"
    /usr/bin/time -o "$tmp/t.cp" -f '%U %S' \
        sh -c "$loop" sh "$tmp/in" "$tmp/out-cp" "$passes" cp
    echo "$run $(tail -n 1 "$tmp/t.tonexlat") $(tail -n 1 "$tmp/t.cp")" >> "$tmp/runs"
    tail -n 1 "$tmp/runs" | awk '{t = $2 + $3; c = $4 + $5
        printf "  %-5d %10.2f %10.2f %8s\n", $1, t, c, (c > 0 ? sprintf("%.2f", t / c) : "n/a")}'
    run=$((run + 1))
done
awk -v files="$total" -v passes="$passes" '
    { t = $2 + $3; c = $4 + $5
      if (NR == 1 || t < tmin) tmin = t
      if (NR == 1 || c < cmin) cmin = c }
    END {
        n = files * passes
        printf "  %-5s %10.2f %10.2f %8s\n", "least", tmin, cmin, (cmin > 0 ? sprintf("%.2f", tmin / cmin) : "n/a")
        printf "per file: tonexlat %.2f ms, cp %.2f ms\n", tmin * 1000 / n, cmin * 1000 / n
    }' "$tmp/runs"

if [ -x "$build/tonexlat-check" ]; then
    mkdir "$tmp/many"
    i=0
    while [ "$i" -lt 1000 ]; do
        for f in "$tmp/in"/*.mid; do
            [ "$i" -lt 1000 ] || break
            cp "$f" "$tmp/many/$i.mid"
            i=$((i + 1))
        done
    done
    : > "$tmp/checkruns"
    run=1
    while [ "$run" -le "$runs" ]; do
        /usr/bin/time -o "$tmp/t.check" -f '%U %S' \
            "$build/tonexlat-check" -q "$tmp/many"/*.mid > /dev/null || true
        tail -n 1 "$tmp/t.check" >> "$tmp/checkruns"
        run=$((run + 1))
    done
    awk -v bytes="$(cat "$tmp/many"/*.mid | wc -c)" '
        { t = $1 + $2; if (NR == 1 || t < tmin) tmin = t }
        END { printf "tonexlat-check: 1000 files (%d bytes) in one call: %.2f s process time (least of %d)\n", bytes, tmin, NR }
    ' "$tmp/checkruns"
fi
