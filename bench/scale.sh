#!/bin/sh
# How the real programs' process time and peak memory grow with the input:
# format-0 files of dropped events and of notes, format-1 files of 16 tracks
# (notes, and notes among dropped events) at 1, 10 and 100 MB, and a
# format-1 file with 65535 tracks, each given to tonexlat, tonexlat-dump and
# tonexlat-check.
#
# Usage: bench/scale.sh [--runs N] [build dir]   (default: 5 runs, the least
#        that makes a median hold still; build)
#
# The runs are interleaved: each of the N rounds runs every program once on
# every input, so that a change in the machine's speed falls on all the
# figures alike. A line shows, for one program and one input, the median
# process time (user + system) of the N runs, their range, the median peak
# resident memory and how far it lies above the input's own size (the
# programs read the whole input into memory). The last lines give, for each
# program and shape, the median 100 MB time divided by the median 10 MB
# time: about 10 while the cost stays linear. The notes files overflow the
# 65535 bytes a score can hold and end with "writebytes: mus track too
# big!", exit status 1, which is expected: their time is the reader's and
# merge's; tonexlat-check reports their risks with exit status 1 as well.
# Standard output and standard error go to /dev/null: the dump of a 100 MB
# file is some gigabytes of text.
#
# Needs python3 and GNU time as /usr/bin/time (Debian package "time"),
# through bench/rusage.py, and about 450 MB of space for the inputs in
# $TMPDIR (default /tmp).
set -eu

runs=5
build=build
usage() { echo "usage: bench/scale.sh [--runs N] [build dir]" >&2; exit 2; }
while [ $# -gt 0 ]; do
    case $1 in
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    --runs=*) runs=${1#--runs=}; shift ;;
    -*) usage ;;
    *) build=$1; shift ;;
    esac
done
if ! /usr/bin/time -f %U true >/dev/null 2>&1; then
    echo "scale.sh: GNU time is needed as /usr/bin/time: install Debian's package 'time'" >&2
    exit 1
fi
case $runs in
'' | *[!0-9]*) echo "scale.sh: --runs wants a whole number, not '$runs'" >&2; exit 2 ;;
esac
if [ "$runs" -lt 5 ]; then
    echo "scale.sh: --runs wants 5 or more: the median of fewer moves from call to call" >&2
    exit 2
fi
programs="tonexlat tonexlat-dump tonexlat-check"
for program in $programs; do
    if [ ! -x "$build/$program" ]; then
        echo "scale.sh: no $program binary in '$build': build it first" >&2
        exit 1
    fi
done

here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 "$here/make_scale_inputs.py" "$tmp" > "$tmp/manifest"

# $1: program, $2: input. The figures line: PROGRAM INPUT USER SYS PEAK STATUS.
runone() {
    case $1 in
    tonexlat) set -- "$1" "$2" "$build/tonexlat" "$tmp/$2.mid" "$tmp/out.mus" ;;
    *) set -- "$1" "$2" "$build/$1" "$tmp/$2.mid" ;;
    esac
    program=$1 input=$2
    shift 2
    # getrusage gives the times to the microsecond, where GNU time
    # prints hundredths: the 10 MB runs take only a few of those.
    python3 "$here/rusage.py" "$@" | awk -v p="$program" -v i="$input" '{print p, i, $0}' >> "$tmp/figures"
    rm -f "$tmp/out.mus"
}

: > "$tmp/figures"
round=1
while [ "$round" -le "$runs" ]; do
    while read -r name events; do
        for program in $programs; do runone "$program" "$name"; done
    done < "$tmp/manifest"
    round=$((round + 1))
done

echo "$build: median of $runs interleaved run(s) per program and input"
printf '%-15s %-18s %10s %9s %12s %15s %10s %10s %5s\n' \
    program input bytes events 'user+sys s' 'range s' 'peak KiB' 'over input' exit
for program in $programs; do
    while read -r name events; do
        bytes=$(wc -c < "$tmp/$name.mid")
        awk -v p="$program" -v i="$name" '$1 == p && $2 == i {
                print "time", $3 + $4; print "peak", $5; print "status", $6 }' "$tmp/figures" |
            awk -f "$here/medians.awk" |
            awk -v p="$program" -v name="$name" -v bytes="$bytes" -v events="$events" '
                { median[$1] = $2; least[$1] = $3; most[$1] = $4 }
                END {
                    status = least["status"] == most["status"] ? least["status"] : "mixed"
                    printf "%-15s %-18s %10d %9d %12.4f %15s %10d %10d %5s\n",
                        p, name, bytes, events, median["time"],
                        sprintf("%.4f-%.4f", least["time"], most["time"]),
                        median["peak"], median["peak"] - bytes / 1024, status
                }'
    done < "$tmp/manifest"
done | tee "$tmp/table"

echo "median process time, 100 MB / 10 MB; peak memory over the input at 100 MB:"
awk '$2 ~ /-(10|100)MB$/ {
        key = $1 " " $2
        sub(/-[0-9]+MB$/, "", key)
        if ($2 ~ /-100MB$/) { big[key] = $5; over[key] = $8 } else small[key] = $5
        if (!(key in seen)) { seen[key] = 1; order[++n] = key }
    }
    END {
        for (i = 1; i <= n; i++) {
            k = order[i]
            split(k, part, " ")
            if (small[k] > 0) ratio = sprintf("%6.1f", big[k] / small[k])
            else ratio = "   n/a"
            printf "  %-15s %-12s %s   %6d KiB\n", part[1], part[2], ratio, over[k]
        }
    }' "$tmp/table"
