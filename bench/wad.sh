#!/bin/sh
# The archive case: `tonexlat-wad mus` of Freedoom's freedoom2.wad (28 MB,
# 35 MIDI music lumps) against the floor of any command that replaces its
# output whole, replace_floor (reads the file, writes its bytes to a new
# file beside the output and renames that over it), and against cp.
#
# Usage: bench/wad.sh [--runs N] [--passes P] [build dir]
#        (default: 11 runs, 10 passes, build)
#
# A run times three loops one after another, in an order that turns from
# run to run; each loop runs its command P times on the archive, writing
# to a directory of its own, its standard error (tonexlat-wad's remarks)
# to /dev/null. Process time is the user + system time of the loop's shell
# and its children, to the microsecond. The ratio tonexlat-wad / floor is
# taken within each run; the summary gives its median and range over the N
# runs, and the median time of one run of each command. Before the timing,
# the output is checked: every lump read back, the music converted.
#
# Needs Debian's packages freedoom (the archive), time (GNU time as
# /usr/bin/time) and python3:
#     apt-get install freedoom time python3
set -eu

runs=11
passes=10
build=build
# shellcheck source=bench/options.sh
. "$(dirname "$0")/options.sh"
if [ ! -x "$build/tonexlat-wad" ] || [ ! -x "$build/bench/replace_floor" ]; then
    echo "wad.sh: no tonexlat-wad or bench/replace_floor in '$build': build it first" >&2
    exit 1
fi
wad=$(dpkg -L freedoom 2>/dev/null | grep '/freedoom2\.wad$' || true)
if [ -z "$wad" ] || [ ! -r "$wad" ]; then
    echo "wad.sh: the archive comes from Debian's package freedoom: apt-get install freedoom" >&2
    exit 1
fi

here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/out-wad" "$tmp/out-floor" "$tmp/out-cp"

"$build/tonexlat-wad" mus "$wad" "$tmp/check.wad" 2>/dev/null
converted=$("$build/tonexlat-wad" list "$tmp/check.wad" | awk '$3 == "mus" && $5 == "converts," { n++ } END { print n + 0 }')
echo "tonexlat-wad: $build/tonexlat-wad"
echo "archive: $wad, $(wc -c <"$wad") bytes; converted: $(wc -c <"$tmp/check.wad") bytes, $converted MUS lumps that read"

# $1: output directory, $2: passes, $3...: the command, given IN OUT.
# shellcheck disable=SC2016 # the loop's own shell expands these
loop='out=$1 passes=$2 in=$3
shift 3
pass=0
while [ "$pass" -lt "$passes" ]; do
    "$@" "$in" "$out/out.wad" 2>/dev/null
    pass=$((pass + 1))
done
exit 0'

# $1: the name in the tables, $2: output directory, $3...: the command.
timeloop() {
    name=$1 out=$2
    shift 2
    python3 "$here/rusage.py" sh -c "$loop" sh "$tmp/$out" "$passes" "$wad" "$@" |
        awk -v name="$name" '{print name, $1 + $2}' >> "$tmp/times"
}

echo "process time (user+sys s) of $passes passes, median of $runs runs:"
printf '  %-6s %12s %10s %10s %12s %10s\n' run tonexlat-wad floor cp wad/floor wad/cp
: > "$tmp/ratios"
run=1
while [ "$run" -le "$runs" ]; do
    : > "$tmp/times"
    case $((run % 3)) in
    1) order="wad floor cp" ;;
    2) order="floor cp wad" ;;
    0) order="cp wad floor" ;;
    esac
    for which in $order; do
        case $which in
        wad) timeloop wad out-wad "$build/tonexlat-wad" mus ;;
        floor) timeloop floor out-floor "$build/bench/replace_floor" ;;
        cp) timeloop cp out-cp cp ;;
        esac
    done
    awk -v run="$run" -v figures="$tmp/ratios" '{t[$1] = $2}
        END {
            printf "  %-6d %12.3f %10.3f %10.3f %12.3f %10.3f\n", run, t["wad"], t["floor"], t["cp"],
                t["wad"] / t["floor"], t["wad"] / t["cp"]
            print "wad", t["wad"] >> figures
            print "floor", t["floor"] >> figures
            print "cp", t["cp"] >> figures
            print "wad/floor", t["wad"] / t["floor"] >> figures
            print "wad/cp", t["wad"] / t["cp"] >> figures
        }' "$tmp/times"
    run=$((run + 1))
done
awk -f "$here/medians.awk" "$tmp/ratios" | awk -v passes="$passes" '
    { median[$1] = $2; least[$1] = $3; most[$1] = $4 }
    END {
        printf "  %-6s %12.3f %10.3f %10.3f %12.3f %10.3f\n", "median", median["wad"], median["floor"],
            median["cp"], median["wad/floor"], median["wad/cp"]
        printf "  %-6s %12s %10s %10s %12s %10s\n", "range",
            sprintf("%.2f-%.2f", least["wad"], most["wad"]), sprintf("%.2f-%.2f", least["floor"], most["floor"]),
            sprintf("%.2f-%.2f", least["cp"], most["cp"]),
            sprintf("%.2f-%.2f", least["wad/floor"], most["wad/floor"]),
            sprintf("%.2f-%.2f", least["wad/cp"], most["wad/cp"])
        printf "per run (medians): tonexlat-wad mus %.1f ms, replace_floor %.1f ms, cp %.1f ms\n",
            median["wad"] * 1000 / passes, median["floor"] * 1000 / passes, median["cp"] * 1000 / passes
    }'
