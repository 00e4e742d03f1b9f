#!/bin/sh
# Process time and peak memory of the real tonexlat binary on the stress
# files. Usage: bench/run-pipeline.sh [build dir]   (default: build)
set -eu
build=${1:-build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/bench/pipeline_bench" --write-stress "$tmp/stress.mid"
"$build/bench/pipeline_bench" --write-full "$tmp/full.mid"
for f in stress full; do
    # GNU time's -f: user and system seconds, peak resident set in KiB.
    # The remarks go to /dev/null, as in a batch run that discards them.
    /usr/bin/time -o "$tmp/$f.time" \
        -f "$f.mid ($(wc -c < "$tmp/$f.mid") bytes): user %U s, system %S s, peak %M KiB, exit %x" \
        "$build/tonexlat" "$tmp/$f.mid" "$tmp/$f.mus" 2>/dev/null || true
    cat "$tmp/$f.time"
done
