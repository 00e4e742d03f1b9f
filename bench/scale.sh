#!/bin/sh
# How the real tonexlat binary's process time and peak memory grow with the
# input: format-0 files of dropped events and of notes, format-1 files of 16
# tracks (notes, and notes among dropped events) at 1, 10 and 100 MB, and a
# format-1 file with 65535 tracks.
#
# Usage: bench/scale.sh [--runs N] [build dir]   (default: 1 run, build)
#
# Each input is converted N times; a line shows the least process time
# (user + system) and the least peak resident memory of those runs. The last
# lines give, for each shape, the 100 MB time divided by the 10 MB time:
# about 10 while the cost stays linear. The notes files overflow the 65535
# bytes a score can hold and end with "writebytes: mus track too big!",
# exit status 1, which is expected: their time is the reader's and merge's.
#
# Needs python3 and GNU time as /usr/bin/time (Debian package "time"),
# through bench/rusage.py, and
# about 450 MB of space for the inputs in $TMPDIR (default /tmp).
set -eu

runs=1
build=build
while [ $# -gt 0 ]; do
    case $1 in
    --runs)
        [ $# -ge 2 ] || { echo "scale.sh: --runs needs a number" >&2; exit 2; }
        runs=$2
        shift 2
        ;;
    --runs=*) runs=${1#--runs=}; shift ;;
    -*) echo "usage: bench/scale.sh [--runs N] [build dir]" >&2; exit 2 ;;
    *) build=$1; shift ;;
    esac
done
if ! /usr/bin/time -f %U true >/dev/null 2>&1; then
    echo "scale.sh: GNU time is needed as /usr/bin/time: install Debian's package 'time'" >&2
    exit 1
fi
case $runs in
'' | *[!0-9]* | 0) echo "scale.sh: --runs wants a positive whole number, not '$runs'" >&2; exit 2 ;;
esac
if [ ! -x "$build/tonexlat" ]; then
    echo "scale.sh: no tonexlat binary in '$build': build it first" >&2
    exit 1
fi

here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 "$here/make_scale_inputs.py" "$tmp" > "$tmp/manifest"

echo "tonexlat: $build/tonexlat, least of $runs run(s) per input"
printf '%-20s %10s %10s %12s %10s %12s %5s\n' \
    input bytes events 'user+sys s' 'peak KiB' 'peak B/event' exit
while read -r name events; do
    input=$tmp/$name.mid
    : > "$tmp/figures"
    i=0
    while [ "$i" -lt "$runs" ]; do
        # getrusage gives the times to the microsecond, where GNU time
        # prints hundredths: the 10 MB runs take only a few of those.
        python3 "$here/rusage.py" "$build/tonexlat" "$input" "$tmp/out.mus" >> "$tmp/figures"
        rm -f "$tmp/out.mus"
        i=$((i + 1))
    done
    bytes=$(wc -c < "$input")
    awk -v name="$name" -v bytes="$bytes" -v events="$events" '
        {
            t = $1 + $2
            if (NR == 1 || t < tmin) tmin = t
            if (NR == 1 || $3 < peak) peak = $3
            if (NR == 1) status = $4
            else if ($4 != status) status = "mixed"
        }
        END {
            printf "%-20s %10d %10d %12.3f %10d %12.1f %5s\n",
                name, bytes, events, tmin, peak, peak * 1024 / events, status
        }' "$tmp/figures"
    rm -f "$input"
done < "$tmp/manifest" | tee "$tmp/table"

echo "process time, 100 MB / 10 MB:"
awk '$1 ~ /-(10|100)MB$/ {
        shape = $1
        sub(/-[0-9]+MB$/, "", shape)
        if ($1 ~ /-100MB$/) big[shape] = $4; else small[shape] = $4
        if (!(shape in seen)) { seen[shape] = 1; order[++n] = shape }
    }
    END {
        for (i = 1; i <= n; i++) {
            s = order[i]
            if (small[s] > 0) printf "  %-16s %6.1f\n", s, big[s] / small[s]
            else printf "  %-16s    n/a (10 MB time below 0.01 s)\n", s
        }
    }' "$tmp/table"
