#!/bin/sh
# The batch-script case: one tonexlat process per real MIDI file, against
# one cp process per file, one /bin/true process per file (the floor:
# starting a process and nothing else) and one replace_floor process per
# file (the floor of a command that never leaves a half-written file: it
# reads the file and renames a copy of it over its output, nothing more),
# in the same shell loop, and one tonexlat --out-dir process for all the
# files (the batch mode: "batch" in the tables) beside one replace_floor
# --out-dir process for them all (the floor of such a batch: "fbatch").
# The files are the MIDI lumps of Freedoom's WADs and the .mid files of
# OpenMSX.
#
# Usage: bench/batch.sh [--runs N] [--passes P] [build dir]
#        (default: 11 runs, 10 passes, build)
#
# A run times the six loops one after another, in an order that turns
# from run to run, so that a change in the machine's speed falls on each of
# them alike; each command writes its own output directory, so that none
# replaces files another has just written and pays for their pending
# writes. Each loop goes over every file P times, and its process
# time is the user + system time of the shell and all its children, to the
# microsecond. The ratios tonexlat / cp, tonexlat / /bin/true,
# replace_floor / /bin/true, tonexlat / replace_floor, batch / tonexlat
# and fbatch / tonexlat are taken within each run; the summary gives
# their median and range over the N runs, and the median time of a file for
# each command. Before the timing,
# every file is converted once and the exit statuses are counted; for each
# file that does not convert, its last message is shown. Last,
# tonexlat-check reads 1,000 copies of the files in one call, N times: the
# median and range of its process time.
#
# Needs Debian's packages freedoom and openttd-openmsx (the music), time
# (GNU time as /usr/bin/time) and python3:
#     apt-get install freedoom openttd-openmsx time python3
set -eu

runs=11
passes=10
build=build
# shellcheck source=bench/options.sh
. "$(dirname "$0")/options.sh"
if [ ! -x "$build/tonexlat" ] || [ ! -x "$build/bench/replace_floor" ]; then
    echo "batch.sh: no tonexlat or bench/replace_floor in '$build': build it first" >&2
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
mkdir "$tmp/in" "$tmp/out" "$tmp/out-tonexlat" "$tmp/out-cp" "$tmp/out-true" "$tmp/out-floor" "$tmp/out-batch" "$tmp/out-fbatch"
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

# The same passes, each one tonexlat process for all the files.
# shellcheck disable=SC2016
batchloop='in=$1 out=$2 passes=$3
shift 3
pass=0
while [ "$pass" -lt "$passes" ]; do
    "$@" --out-dir "$out" "$in"/*.mid 2>/dev/null
    pass=$((pass + 1))
done
exit 0'

# $1: the name in the tables, $2: output directory, $3: the command.
timeloop() {
    python3 "$here/rusage.py" sh -c "$loop" sh "$tmp/in" "$tmp/$2" "$passes" "$3" |
        awk -v name="$1" '{print name, $1 + $2}' >> "$tmp/times"
}
# $1: the name in the tables, $2: output directory, $3: the command.
timebatch() {
    python3 "$here/rusage.py" sh -c "$batchloop" sh "$tmp/in" "$tmp/$2" "$passes" "$3" |
        awk -v name="$1" '{print name, $1 + $2}' >> "$tmp/times"
}

echo "process time (user+sys s) of $total files x $passes passes, median of $runs runs:"
printf '  %-6s %10s %10s %10s %10s %10s %10s %12s %14s %12s %15s %15s %16s\n' run tonexlat cp /bin/true floor batch \
    fbatch tonexlat/cp tonexlat/true floor/true tonexlat/floor batch/tonexlat fbatch/tonexlat
: > "$tmp/ratios"
run=1
while [ "$run" -le "$runs" ]; do
    : > "$tmp/times"
    case $((run % 6)) in
    1) order="tonexlat cp true floor batch fbatch" ;;
    2) order="cp true floor batch fbatch tonexlat" ;;
    3) order="true floor batch fbatch tonexlat cp" ;;
    4) order="floor batch fbatch tonexlat cp true" ;;
    5) order="batch fbatch tonexlat cp true floor" ;;
    0) order="fbatch tonexlat cp true floor batch" ;;
    esac
    for which in $order; do
        case $which in
        tonexlat) timeloop tonexlat out-tonexlat "$build/tonexlat" ;;
        cp) timeloop cp out-cp cp ;;
        true) timeloop true out-true /bin/true ;;
        floor) timeloop floor out-floor "$build/bench/replace_floor" ;;
        batch) timebatch batch out-batch "$build/tonexlat" ;;
        fbatch) timebatch fbatch out-fbatch "$build/bench/replace_floor" ;;
        esac
    done
    awk -v run="$run" -v figures="$tmp/ratios" '{t[$1] = $2}
        END {
            printf "  %-6d %10.3f %10.3f %10.3f %10.3f %10.3f %10.3f %12.3f %14.3f %12.3f %15.3f %15.3f %16.3f\n", run,
                t["tonexlat"], t["cp"], t["true"], t["floor"], t["batch"], t["fbatch"], t["tonexlat"] / t["cp"],
                t["tonexlat"] / t["true"], t["floor"] / t["true"], t["tonexlat"] / t["floor"], t["batch"] / t["tonexlat"],
                t["fbatch"] / t["tonexlat"]
            print "tonexlat", t["tonexlat"] >> figures
            print "cp", t["cp"] >> figures
            print "true", t["true"] >> figures
            print "floor", t["floor"] >> figures
            print "tonexlat/cp", t["tonexlat"] / t["cp"] >> figures
            print "tonexlat/true", t["tonexlat"] / t["true"] >> figures
            print "floor/true", t["floor"] / t["true"] >> figures
            print "tonexlat/floor", t["tonexlat"] / t["floor"] >> figures
            print "batch", t["batch"] >> figures
            print "batch/tonexlat", t["batch"] / t["tonexlat"] >> figures
            print "fbatch", t["fbatch"] >> figures
            print "fbatch/tonexlat", t["fbatch"] / t["tonexlat"] >> figures
        }' "$tmp/times"
    run=$((run + 1))
done
awk -f "$here/medians.awk" "$tmp/ratios" | awk -v files="$total" -v passes="$passes" '
    { median[$1] = $2; least[$1] = $3; most[$1] = $4 }
    END {
        printf "  %-6s %10.3f %10.3f %10.3f %10.3f %10.3f %10.3f %12.3f %14.3f %12.3f %15.3f %15.3f %16.3f\n", "median",
            median["tonexlat"], median["cp"], median["true"], median["floor"], median["batch"], median["fbatch"],
            median["tonexlat/cp"], median["tonexlat/true"], median["floor/true"], median["tonexlat/floor"],
            median["batch/tonexlat"], median["fbatch/tonexlat"]
        printf "  %-6s %10s %10s %10s %10s %10s %10s %12s %14s %12s %15s %15s %16s\n", "range",
            sprintf("%.2f-%.2f", least["tonexlat"], most["tonexlat"]),
            sprintf("%.2f-%.2f", least["cp"], most["cp"]),
            sprintf("%.2f-%.2f", least["true"], most["true"]),
            sprintf("%.2f-%.2f", least["floor"], most["floor"]),
            sprintf("%.2f-%.2f", least["batch"], most["batch"]),
            sprintf("%.2f-%.2f", least["fbatch"], most["fbatch"]),
            sprintf("%.2f-%.2f", least["tonexlat/cp"], most["tonexlat/cp"]),
            sprintf("%.2f-%.2f", least["tonexlat/true"], most["tonexlat/true"]),
            sprintf("%.2f-%.2f", least["floor/true"], most["floor/true"]),
            sprintf("%.2f-%.2f", least["tonexlat/floor"], most["tonexlat/floor"]),
            sprintf("%.2f-%.2f", least["batch/tonexlat"], most["batch/tonexlat"]),
            sprintf("%.2f-%.2f", least["fbatch/tonexlat"], most["fbatch/tonexlat"])
        n = files * passes
        printf "per file (medians): tonexlat %.3f ms, cp %.3f ms, /bin/true %.3f ms, replace_floor %.3f ms, batch %.3f ms, floor batch %.3f ms\n",
            median["tonexlat"] * 1000 / n, median["cp"] * 1000 / n, median["true"] * 1000 / n,
            median["floor"] * 1000 / n, median["batch"] * 1000 / n, median["fbatch"] * 1000 / n
    }'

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
        python3 "$here/rusage.py" "$build/tonexlat-check" -q "$tmp/many"/*.mid |
            awk '{print "check", $1 + $2}' >> "$tmp/checkruns"
        run=$((run + 1))
    done
    awk -f "$here/medians.awk" "$tmp/checkruns" | awk -v bytes="$(cat "$tmp/many"/*.mid | wc -c)" '
        { printf "tonexlat-check: 1000 files (%d bytes) in one call: %.3f s process time (median of %d, range %.3f-%.3f)\n", bytes, $2, $5, $3, $4 }'
fi
