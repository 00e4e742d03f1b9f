#!/bin/sh
# Process time and peak memory of the real tonexlat binary on the stress
# files: 10 MB of 3.3 million dropped events, each a remark, and a score at
# its size limit. The stress file's time is set against its floor,
# remark_floor writing the same remark bytes through one 64 KiB buffer.
#
# Usage: bench/run-pipeline.sh [--runs N] [build dir]   (default: 11 runs, build)
#
# The runs of tonexlat and of the floor take turns; each line gives the
# median process time (user + system) of N runs, their range and the
# median peak memory. Standard output and standard error go to /dev/null,
# as in a batch run that discards the remarks. Needs python3 and GNU time
# (Debian package "time"), and a build with the benchmarks
# (libbenchmark-dev installed), whose pipeline_bench writes the files.
set -eu

runs=11
build=build
usage() { echo "usage: bench/run-pipeline.sh [--runs N] [build dir]" >&2; exit 2; }
while [ $# -gt 0 ]; do
    case $1 in
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    --runs=*) runs=${1#--runs=}; shift ;;
    -*) usage ;;
    *) build=$1; shift ;;
    esac
done
case $runs in
'' | *[!0-9]* | 0) echo "run-pipeline.sh: --runs wants a positive whole number, not '$runs'" >&2; exit 2 ;;
esac
if ! /usr/bin/time -f %U true >/dev/null 2>&1; then
    echo "run-pipeline.sh: GNU time is needed as /usr/bin/time: install Debian's package 'time'" >&2
    exit 1
fi
for program in tonexlat bench/pipeline_bench bench/remark_floor; do
    if [ ! -x "$build/$program" ]; then
        echo "run-pipeline.sh: no $program in '$build': build it with Google Benchmark (libbenchmark-dev) installed" >&2
        exit 1
    fi
done

here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/bench/pipeline_bench" --write-stress "$tmp/stress.mid"
"$build/bench/pipeline_bench" --write-full "$tmp/full.mid"

# The floor's input: the stress file's remarks, counted as uniq -c does,
# which must give back the very same bytes.
status=0
"$build/tonexlat" "$tmp/stress.mid" "$tmp/out.mus" 2> "$tmp/remarks" || status=$?
uniq -c "$tmp/remarks" | sed 's/^ *//' > "$tmp/runs"
"$build/bench/remark_floor" "$tmp/runs" > "$tmp/floor"
if ! cmp -s "$tmp/remarks" "$tmp/floor"; then
    echo "run-pipeline.sh: remark_floor does not write the bytes of tonexlat's remarks" >&2
    exit 1
fi
echo "stress.mid: $(wc -c < "$tmp/stress.mid") bytes, exit $status, $(wc -l < "$tmp/remarks") remarks of $(wc -c < "$tmp/remarks") bytes"

: > "$tmp/figures"
run=1
while [ "$run" -le "$runs" ]; do
    {
        python3 "$here/rusage.py" "$build/tonexlat" "$tmp/stress.mid" "$tmp/out.mus" |
            awk '{print "stress-time", $1 + $2; print "stress-peak", $3}'
        python3 "$here/rusage.py" "$build/bench/remark_floor" "$tmp/runs" |
            awk '{print "floor-time", $1 + $2; print "floor-peak", $3}'
        python3 "$here/rusage.py" "$build/tonexlat" "$tmp/full.mid" "$tmp/out.mus" |
            awk '{print "full-time", $1 + $2; print "full-peak", $3; print "full-status", $4}'
    } >> "$tmp/figures"
    run=$((run + 1))
done
awk -f "$here/medians.awk" "$tmp/figures" | awk -v full="$(wc -c < "$tmp/full.mid")" -v runs="$runs" '
    { median[$1] = $2; least[$1] = $3; most[$1] = $4 }
    END {
        printf "process time (user+sys s), median of %d runs, and median peak memory:\n", runs
        printf "  %-28s %8.4f  (%.4f-%.4f)  %6d KiB\n", "tonexlat stress.mid", median["stress-time"],
            least["stress-time"], most["stress-time"], median["stress-peak"]
        printf "  %-28s %8.4f  (%.4f-%.4f)  %6d KiB\n", "remark_floor (same remarks)", median["floor-time"],
            least["floor-time"], most["floor-time"], median["floor-peak"]
        printf "  %-28s %8.2f\n", "stress / floor", median["stress-time"] / median["floor-time"]
        printf "  %-28s %8.4f  (%.4f-%.4f)  %6d KiB, exit %d\n", "tonexlat full.mid (" full " B)",
            median["full-time"], least["full-time"], most["full-time"], median["full-peak"], median["full-status"]
    }'
