#!/usr/bin/env bash
# Bounded fuzz run: builds fuzz_tonexlat with clang, libFuzzer and the
# sanitizers, seeds its corpus from every MIDI fixture of the repository
# and their MUS conversions (fuzz/seeds-mus),
# the hand-made seeds and the regression inputs, and fuzzes for a fixed
# time. Fails on any crash, leak, sanitizer report, invalid MUS output or
# timeout; prints the number of executions at the end.
#
# Environment: FUZZ_TIME (seconds, default 300), FUZZ_BUILD_DIR (default
# build/fuzz), FUZZ_WORK_DIR (the corpora and the crash inputs, default
# fuzz), FUZZ_JOBS (build parallelism). Extra arguments go to the fuzzer.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

fuzz_time=${FUZZ_TIME:-300}
build=${FUZZ_BUILD_DIR:-build/fuzz}
work=${FUZZ_WORK_DIR:-fuzz}
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}

# libFuzzer ships in libclang-rt-14-dev, which clang-14 only recommends.
mapfile -t need < <(missing_packages clang-14 libclang-rt-14-dev)
[ ${#need[@]} -eq 0 ] || install_packages "${need[@]}"

CC=clang-14 CXX=clang++-14 build_tree "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTONEXLAT_FUZZ=ON -DBUILD_TESTING=OFF -- fuzz_tonexlat
fuzzer=$build/fuzz/fuzz_tonexlat

total_runs=0
failed=0

# fuzz NAME SECONDS CORPUS SOURCES... -- FLAGS...: seeds CORPUS from the
# SOURCES (the .mid, .mus and .wad files under directories, every file of
# tests/data/fuzz)
# and fuzzes it. The corpus keeps what earlier runs found; the fixtures are
# added again under their content hash, as libFuzzer names its own finds.
fuzz() {
  local name=$1 seconds=$2 corpus=$3
  shift 3
  local sources=()
  while [ "$1" != "--" ]; do sources+=("$1"); shift; done
  shift
  local artifacts=$work/artifacts/$name log=$build/fuzz-$name.log status=0
  mkdir -p "$corpus"
  rm -rf "$artifacts"
  mkdir -p "$artifacts"
  find "${sources[@]}" -type f \( -name '*.mid' -o -name '*.mus' -o -name '*.wad' -o -path 'tests/data/fuzz/*' \) \
    ! -name 'README*' -print0 |
    while IFS= read -r -d '' f; do
      cp "$f" "$corpus/$(sha1sum <"$f" | cut -c1-40)"
    done
  echo "$check: $name: corpus of $(find "$corpus" -type f | wc -l) inputs, ${seconds}s"
  "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
    -dict=fuzz/midi.dict -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$@" "${extra[@]}" "$corpus" 2>&1 | tee "$log" || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  total_runs=$((total_runs + ${runs:-0}))
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$artifacts")" ]; then
    echo "$check: $name: FAILED (exit status $status) after ${runs:-?} executions; inputs:" >&2
    for f in "$artifacts"/*; do
      [ -e "$f" ] || continue
      echo "  $f: $(od -An -tx1 -v "$f" | tr -d ' \n' | cut -c1-400)" >&2
    done
    failed=1
  else
    echo "$check: $name: ${runs:-?} executions, no faults"
  fi
}

extra=("$@")
# A run over an input near the 65535-byte score limit is a hundred times
# slower than one over a small file, so it gets a corpus and a fifth of the
# time of its own instead of crowding out everything else.
limit_time=$((fuzz_time / 5))
fuzz general $((fuzz_time - limit_time)) "$work/corpus" tests/data examples fuzz/seeds fuzz/seeds-mus --
fuzz limit "$limit_time" "$work/corpus-limit" fuzz/seeds-limit -- -max_len=32768 -len_control=0

echo "$check: $total_runs executions in ${fuzz_time}s"
if [ "$failed" -ne 0 ]; then
  die "faults found; see the inputs above (also kept in $work/artifacts/)"
fi
