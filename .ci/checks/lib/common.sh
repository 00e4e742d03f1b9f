# shellcheck shell=bash
# Steps shared by the checks in .ci/checks, sourced by them after
# `set -euo pipefail`. It is no check itself, so it lives outside
# .ci/checks/*.sh, all of which .ci/run runs.
#
# Sourcing it moves to the top of the tree and sets
#   root    the top of the tree
#   check   the name of the check, the prefix of its messages
#   jobs    build parallelism: the number of CPUs, at most 4
#
# Steps:
#   die MESSAGE                      "$check: MESSAGE" on stderr, exit 1
#   missing_packages PACKAGE...      prints those dpkg has not installed
#   install_packages PACKAGE...      apt-get install, as root only
#   make_scratch                     $tmp, removed on exit after check_cleanup
#   build_tree DIR CMAKE_ARG... [-- TARGET...]
#   export_tree DIR                  the committed tree (HEAD) in DIR, as a
#                                    fresh clone has it, without .git
#   source_version                   the version that the public header states
#   run_midi_python ARG...           python3 on the script from stdin,
#                                    with tests/support/midiwrite.py importable
#   list_fixtures [DIR...]           fixtures=(MIDI files of the tree and DIRs)
#   fixture_label FILE               its path in the tree or in $tmp/gen
#   mkseed NAME FILE...              a fresh directory holding copies of FILEs
#   compare_runs LABEL SEED STDIN STDOUT KIND PROGRAM ARG...
#   fail MESSAGE                     one more failure of the current comparison
#   finish WHAT COUNTED              the verdict on the comparisons since
#                                    $started, exit 1 on any failure
#
# compare_runs runs PROGRAM on both sides: native, and the one named in
# $other, through the command that the check's side_command SIDE PROGRAM
# puts into the array cmd. Each side starts in a fresh directory named the
# same on both sides, holding a copy of the directory SEED, so the messages
# quote the same names. STDIN is "none", "file:NAME" (redirected from NAME,
# relative to that directory) or "pipe:NAME" (piped from NAME by cat);
# STDOUT is "file", "pipe" (read by cat) or "full" (/dev/full, which fails
# every write). It fails on a difference in exit status, standard output,
# standard error or the files left behind. KIND says whether standard output
# is "binary" (the bytes must match) or "text"; standard error is always
# text. Text on the other side must be the native text with every LF turned
# into CR LF when $other_newline is crlf, and the same bytes when it is lf.

cd "$(dirname "${BASH_SOURCE[0]}")/../../.."
root=$(pwd)
check=$(basename "$0")
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4

failures=0
cases=0
other=
other_newline=lf

die() {
  echo "$check: $*" >&2
  exit 1
}

missing_packages() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$' ||
      echo "$pkg"
  done
}

# The package lists are only updated when the install fails without it.
install_packages() {
  [ "$(id -u)" -eq 0 ] || die "needs $* (run as root to install them)"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "$@" ||
    { apt-get update && apt-get install -y --no-install-recommends "$@"; }
}

make_scratch() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/tonexlat-${check%.sh}.XXXXXX")
  trap remove_scratch EXIT
}
remove_scratch() {
  if declare -F check_cleanup >/dev/null; then check_cleanup || true; fi
  rm -rf "$tmp"
}

# Every build is without the benchmarks; CC and CXX given to the call
# choose the compilers.
build_tree() {
  local dir=$1
  shift
  local -a config=() targets=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do config+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  targets=("$@")
  cmake -S . -B "$dir" -DTONEXLAT_BENCHMARKS=OFF "${config[@]}" >/dev/null
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
  else
    cmake --build "$dir" -j "$jobs"
  fi
}

export_tree() {
  mkdir -p "$1"
  git -C "$root" archive --format=tar HEAD | tar -x -C "$1"
}

source_version() {
  local part v=
  for part in MAJOR MINOR PATCH; do
    v=$v${v:+.}$(sed -n "s/^#define TONEXLAT_VERSION_$part \([0-9]*\)\$/\1/p" "$root/include/tonexlat/tonexlat.h")
  done
  echo "$v"
}

run_midi_python() {
  PYTHONPATH="$root/tests/support" PYTHONDONTWRITEBYTECODE=1 python3 - "$@"
}

list_fixtures() {
  fixtures=()
  local f
  while IFS= read -r -d '' f; do fixtures+=("$f"); done < <(
    { [ ! -d tests/data ] || find "$root/tests/data" -type f -iname '*.mid' -print0
      find "$root/examples" -type f -iname '*.mid' -print0
      [ $# -eq 0 ] || find "$@" -type f -iname '*.mid' -print0; } | sort -z)
}

fixture_label() {
  local rel=${1#"$root/"}
  echo "${rel#"$tmp/gen/"}"
}

mkseed() {
  local s="$tmp/seed/$1"
  shift
  rm -rf "$s" && mkdir -p "$s"
  [ $# -eq 0 ] || cp "$@" "$s/"
  echo "$s"
}

# run_side SIDE STDIN STDOUT PROGRAM ARG...: runs one side in $tmp/res/SIDE/run
# and leaves its exit status and streams in $tmp/res/SIDE/{status,out,err}.
run_side() {
  local side=$1 in=$2 outkind=$3 prog=$4
  shift 4
  side_command "$side" "$prog"
  local r="$tmp/res/$side"
  local src=/dev/null inmode=redirect
  case $in in
    none) ;;
    file:*) src=${in#file:} ;;
    pipe:*) src=${in#pipe:} inmode=pipe ;;
    *) die "bad stdin mode $in" ;;
  esac
  (
    cd "$r/run"
    set +e
    case $inmode/$outkind in
      redirect/file) "${cmd[@]}" "$@" <"$src" >"$r/out" 2>"$r/err"; status=$? ;;
      redirect/pipe) "${cmd[@]}" "$@" <"$src" 2>"$r/err" | cat >"$r/out"; status=${PIPESTATUS[0]} ;;
      redirect/full) "${cmd[@]}" "$@" <"$src" >/dev/full 2>"$r/err"; status=$?; : >"$r/out" ;;
      pipe/file) cat "$src" | "${cmd[@]}" "$@" >"$r/out" 2>"$r/err"; status=${PIPESTATUS[1]} ;;
      pipe/pipe) cat "$src" | "${cmd[@]}" "$@" 2>"$r/err" | cat >"$r/out"; status=${PIPESTATUS[1]} ;;
      *) echo "$check: bad run mode $inmode/$outkind" >&2; exit 2 ;;
    esac
    echo "$status" >"$r/status"
  )
}

fail() {
  echo "FAIL [$label] $*" >&2
  failures=$((failures + 1))
}

# expected_text NATIVE: the native text stream as the other side must write it.
expected_text() {
  if [ "$other_newline" = crlf ]; then perl -pe 's/\n/\r\n/g' "$1"; else cat "$1"; fi
}

compare_runs() {
  label=$1
  local seed=$2 in=$3 outkind=$4 kind=$5
  shift 5
  cases=$((cases + 1))
  local n="$tmp/res/native" o="$tmp/res/$other"
  rm -rf "$tmp/res" && mkdir -p "$n/run" "$o/run"
  cp -a "$seed/." "$n/run/"
  cp -a "$seed/." "$o/run/"
  run_side native "$in" "$outkind" "$@"
  run_side "$other" "$in" "$outkind" "$@"
  local ns os
  ns=$(cat "$n/status") os=$(cat "$o/status")
  [ "$ns" = "$os" ] || fail "exit status: native $ns, $other $os"
  expected_text "$n/err" >"$n/err.expected"
  if ! cmp -s "$n/err.expected" "$o/err"; then
    if [ "$other_newline" = crlf ]; then
      fail "stderr differs (native with CR LF, then $other):"
    else
      fail "stderr differs (native, then $other):"
    fi
    diff <(od -c "$n/err.expected") <(od -c "$o/err") | head -20 >&2 || true
  fi
  if [ "$kind" = text ]; then
    expected_text "$n/out" >"$n/out.expected"
  else
    cp "$n/out" "$n/out.expected"
  fi
  if ! cmp -s "$n/out.expected" "$o/out"; then
    fail "stdout differs ($kind):"
    cmp "$n/out.expected" "$o/out" >&2 || true
  fi
  if ! diff -r "$n/run" "$o/run" >"$tmp/res/tree.diff" 2>&1; then
    fail "files left behind differ:"
    head -n 20 "$tmp/res/tree.diff" >&2
  fi
}

finish() {
  local what=$1 counted=$2 elapsed=$((SECONDS - started))
  if [ "$failures" -ne 0 ]; then
    echo "$check: $failures difference(s) between the native and the $what in $counted (${elapsed}s)" >&2
    exit 1
  fi
  echo "$check: the native and the $what agree on all $counted (${elapsed}s)"
}
