#!/usr/bin/env bash
# Bounded fuzz run: builds fuzz_tonexlat with clang, libFuzzer and the
# sanitizers, seeds its corpus from every MIDI fixture of the repository,
# the hand-made seeds and the regression inputs, and fuzzes for a fixed
# time. Fails on any crash, leak, sanitizer report, invalid MUS output or
# timeout; prints the number of executions at the end.
#
# Environment: FUZZ_TIME (seconds, default 300), FUZZ_BUILD_DIR (default
# build/fuzz), FUZZ_JOBS (build parallelism). Extra arguments go to the fuzzer.
set -euo pipefail
cd "$(dirname "$0")/../.."

fuzz_time=${FUZZ_TIME:-300}
build=${FUZZ_BUILD_DIR:-build/fuzz}
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}

# libFuzzer ships in libclang-rt-14-dev, which clang-14 only recommends.
need=()
for pkg in clang-14 libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$' ||
    need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "fuzz.sh: missing ${need[*]}; install them or run as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${need[@]}"
fi

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTONEXLAT_FUZZ=ON -DBUILD_TESTING=OFF -DTONEXLAT_BENCHMARKS=OFF
cmake --build "$build" -j "$jobs" --target fuzz_tonexlat
fuzzer=$build/fuzz/fuzz_tonexlat

total_runs=0
failed=0

# fuzz NAME SECONDS CORPUS SOURCES... -- FLAGS...: seeds CORPUS from the
# SOURCES (the .mid files under directories, every file of tests/data/fuzz)
# and fuzzes it. The corpus keeps what earlier runs found; the fixtures are
# added again under their content hash, as libFuzzer names its own finds.
fuzz() {
  local name=$1 seconds=$2 corpus=$3
  shift 3
  local sources=()
  while [ "$1" != "--" ]; do sources+=("$1"); shift; done
  shift
  local artifacts=fuzz/artifacts/$name log=$build/fuzz-$name.log status=0
  mkdir -p "$corpus"
  rm -rf "$artifacts"
  mkdir -p "$artifacts"
  find "${sources[@]}" -type f \( -name '*.mid' -o -path 'tests/data/fuzz/*' \) \
    ! -name 'README*' -print0 |
    while IFS= read -r -d '' f; do
      cp "$f" "$corpus/$(sha1sum <"$f" | cut -c1-40)"
    done
  echo "fuzz.sh: $name: corpus of $(find "$corpus" -type f | wc -l) inputs, ${seconds}s"
  "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
    -dict=fuzz/midi.dict -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$@" "${extra[@]}" "$corpus" 2>&1 | tee "$log" || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  total_runs=$((total_runs + ${runs:-0}))
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$artifacts")" ]; then
    echo "fuzz.sh: $name: FAILED (exit status $status) after ${runs:-?} executions; inputs:" >&2
    for f in "$artifacts"/*; do
      [ -e "$f" ] || continue
      echo "  $f: $(od -An -tx1 -v "$f" | tr -d ' \n' | cut -c1-400)" >&2
    done
    failed=1
  else
    echo "fuzz.sh: $name: ${runs:-?} executions, no faults"
  fi
}

extra=("$@")
# A run over an input near the 65535-byte score limit is a hundred times
# slower than one over a small file, so it gets a corpus and a fifth of the
# time of its own instead of crowding out everything else.
limit_time=$((fuzz_time / 5))
fuzz general $((fuzz_time - limit_time)) fuzz/corpus tests/data examples fuzz/seeds --
fuzz limit "$limit_time" fuzz/corpus-limit fuzz/seeds-limit -- -max_len=32768 -len_control=0

echo "fuzz.sh: $total_runs executions in ${fuzz_time}s"
if [ "$failed" -ne 0 ]; then
  echo "fuzz.sh: faults found; see the inputs above (also kept in fuzz/artifacts/)" >&2
  exit 1
fi
