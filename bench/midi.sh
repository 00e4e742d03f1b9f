#!/bin/sh
# MUS back to MIDI, one process per file: tonexlat-midi against wildmidi's
# own conversion (`wildmidi -x OUT IN`) on the same MUS files, the
# conversions by tonexlat of the 98 game songs that bench/batch.sh uses (the
# MIDI lumps of Freedoom's WADs and the .mid files of OpenMSX); then the
# library's speed in process, from build/bench/midiwrite_bench on the same
# files.
#
# Usage: bench/midi.sh [--runs N] [--passes P] [build dir]
#        (default: 3 runs, 10 passes, build)
#
# A run times the tonexlat-midi loop and then the wildmidi loop, each over
# every file P times and writing its own output directory, and last the
# tonexlat-midi loop writing to /dev/null, which shows what the output's
# replacement costs (a new file flushed to the disk and renamed over the
# old, where wildmidi writes its file in place); a loop's process time is
# the user + system time of the shell and all its children. The summary
# gives the least of the N runs for each and the ratio tonexlat-midi /
# wildmidi. Before the timing, every file is converted once
# by each, and the exit statuses are counted.
#
# Needs Debian's packages freedoom and openttd-openmsx (the music), wildmidi,
# time (GNU time as /usr/bin/time) and python3:
#     apt-get install freedoom openttd-openmsx wildmidi time python3
# and, for the in-process figure, Google Benchmark (libbenchmark-dev) when
# the tree is built.
set -eu

runs=3
passes=10
build=build
# shellcheck source=bench/options.sh
. "$(dirname "$0")/options.sh"
for program in tonexlat tonexlat-midi; do
    if [ ! -x "$build/$program" ]; then
        echo "midi.sh: no $program binary in '$build': build it first" >&2
        exit 1
    fi
done
wildmidi=$(command -v wildmidi || true)
if [ -z "$wildmidi" ]; then
    echo "midi.sh: wildmidi is needed: apt-get install wildmidi" >&2
    exit 1
fi

wads=$(dpkg -L freedoom 2>/dev/null | grep '\.wad$' || true)
mids=$(dpkg -L openttd-openmsx 2>/dev/null | grep '\.mid$' || true)
if [ -z "$wads" ] || [ -z "$mids" ]; then
    echo "midi.sh: the music comes from Debian's packages freedoom and openttd-openmsx:" >&2
    echo "    apt-get install freedoom openttd-openmsx" >&2
    exit 1
fi

here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/mid" "$tmp/mus" "$tmp/out-tonexlat-midi" "$tmp/out-wildmidi"
# Word splitting is wanted here: the packages' paths hold no spaces.
# shellcheck disable=SC2086
python3 "$here/wad_midi_lumps.py" "$tmp/mid" $wads > /dev/null
# shellcheck disable=SC2086
cp $mids "$tmp/mid/"
for f in "$tmp/mid"/*.mid; do
    name=${f##*/}
    "$build/tonexlat" "$f" "$tmp/mus/${name%.mid}.mus" 2> /dev/null ||
        echo "  tonexlat does not convert $name" >&2
done
total=$(find "$tmp/mus" -name '*.mus' | wc -l)
echo "tonexlat-midi: $build/tonexlat-midi"
echo "wildmidi: $wildmidi ($("$wildmidi" --version 2>/dev/null | sed -n 's/^WildMidi \([0-9.]*\).*/\1/p'))"
echo "files: $total MUS files converted by tonexlat from the game music, $(cat "$tmp/mus"/*.mus | wc -c) bytes"

# $1: the program's name, $2...: the command, which gets the input and the
# output (tonexlat-midi IN OUT) or the output and the input (wildmidi -x OUT IN).
statuses() {
    name=$1
    shift
    : > "$tmp/statuses"
    for f in "$tmp/mus"/*.mus; do
        status=0
        "$@" "$f" > /dev/null 2>&1 || status=$?
        echo "$status" >> "$tmp/statuses"
    done
    sort -n "$tmp/statuses" | uniq -c |
        awk -v name="$name" '{printf "%s%s status %d: %d files", sep, (sep ? "" : name), $2, $1; sep = ", "} END {print ""}'
}
# Single quotes: the loop's own shell expands these, not this one.
# shellcheck disable=SC2016
once_ours='exec "$0" "$1" "$1.mid"'
# shellcheck disable=SC2016
once_theirs='exec "$0" -x "$1.mid" "$1"'
statuses tonexlat-midi sh -c "$once_ours" "$build/tonexlat-midi"
statuses wildmidi sh -c "$once_theirs" "$wildmidi"
rm -f "$tmp/mus"/*.mid

# $1: input directory, $2: output directory, $3: passes, $4: "ours",
# "ours-null" or "theirs", $5: the program.
# shellcheck disable=SC2016
loop='in=$1 out=$2 passes=$3 which=$4 program=$5
pass=0
while [ "$pass" -lt "$passes" ]; do
    for f in "$in"/*.mus; do
        name=${f##*/}
        if [ "$which" = ours ]; then
            "$program" "$f" "$out/$name.mid" 2>/dev/null
        elif [ "$which" = ours-null ]; then
            "$program" "$f" /dev/null 2>/dev/null
        else
            "$program" -x "$out/$name.mid" "$f" >/dev/null 2>&1
        fi
    done
    pass=$((pass + 1))
done
exit 0'

echo "process time (user+sys s) of $total files x $passes passes:"
printf '  %-5s %14s %10s %8s %18s\n' run tonexlat-midi wildmidi ratio "to /dev/null"
: > "$tmp/runs"
run=1
while [ "$run" -le "$runs" ]; do
    /usr/bin/time -o "$tmp/t.ours" -f '%U %S' \
        sh -c "$loop" sh "$tmp/mus" "$tmp/out-tonexlat-midi" "$passes" ours "$build/tonexlat-midi"
    /usr/bin/time -o "$tmp/t.theirs" -f '%U %S' \
        sh -c "$loop" sh "$tmp/mus" "$tmp/out-wildmidi" "$passes" theirs "$wildmidi"
    /usr/bin/time -o "$tmp/t.null" -f '%U %S' \
        sh -c "$loop" sh "$tmp/mus" "$tmp/out-tonexlat-midi" "$passes" ours-null "$build/tonexlat-midi"
    echo "$run $(tail -n 1 "$tmp/t.ours") $(tail -n 1 "$tmp/t.theirs") $(tail -n 1 "$tmp/t.null")" >> "$tmp/runs"
    tail -n 1 "$tmp/runs" | awk '{t = $2 + $3; w = $4 + $5; z = $6 + $7
        printf "  %-5d %14.2f %10.2f %8s %18.2f\n", $1, t, w, (w > 0 ? sprintf("%.2f", t / w) : "n/a"), z}'
    run=$((run + 1))
done
awk -v files="$total" -v passes="$passes" '
    { t = $2 + $3; w = $4 + $5; z = $6 + $7
      if (NR == 1 || t < tmin) tmin = t
      if (NR == 1 || w < wmin) wmin = w
      if (NR == 1 || z < zmin) zmin = z }
    END {
        n = files * passes
        printf "  %-5s %14.2f %10.2f %8s %18.2f\n", "least", tmin, wmin, (wmin > 0 ? sprintf("%.2f", tmin / wmin) : "n/a"), zmin
        printf "per file: tonexlat-midi %.2f ms, wildmidi %.2f ms, tonexlat-midi to /dev/null %.2f ms\n",
            tmin * 1000 / n, wmin * 1000 / n, zmin * 1000 / n
    }' "$tmp/runs"

# The rate of the benchmark's line: of the median of the repetitions when
# there are several. Single quotes: awk expands these, not the shell.
# shellcheck disable=SC2016
rate='/^MusToMidi(_median)? / {
    for (i = 1; i <= NF; i++) if ($i ~ /^bytes_per_second=/) { sub(/bytes_per_second=/, "", $i); print $i } }'
if [ -x "$build/bench/midiwrite_bench" ]; then
    echo "in process, through tonexlat_mus_to_midi (build/bench/midiwrite_bench, median of $runs):"
    games=$("$build/bench/midiwrite_bench" --mus-dir "$tmp/mus" --benchmark_repetitions="$runs" 2>/dev/null |
        awk "$rate" | tail -n 1)
    generated=$("$build/bench/midiwrite_bench" --benchmark_repetitions="$runs" 2>/dev/null | awk "$rate" | tail -n 1)
    echo "  the $total files one after the other: ${games:-?} of MUS read"
    echo "  a generated score of 60 KB: ${generated:-?} of MUS read"
else
    echo "no $build/bench/midiwrite_bench (Google Benchmark was not found when the tree was built): no in-process figure"
fi
