# The command line that the benchmarks of many passes share, read into
# runs, passes and build (set their defaults first), then the check that
# GNU time is there. Sourced: "$0" is the benchmark's own name.
#     [--runs N] [--passes P] [build dir]
script=${0##*/}
usage() { echo "usage: bench/$script [--runs N] [--passes P] [build dir]" >&2; exit 2; }
wholenumber() {
    case $2 in
    '' | *[!0-9]* | 0) echo "$script: $1 wants a positive whole number, not '$2'" >&2; exit 2 ;;
    esac
}
while [ $# -gt 0 ]; do
    case $1 in
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    --runs=*) runs=${1#--runs=}; shift ;;
    --passes) [ $# -ge 2 ] || usage; passes=$2; shift 2 ;;
    --passes=*) passes=${1#--passes=}; shift ;;
    -*) usage ;;
    *) build=$1; shift ;;
    esac
done
wholenumber --runs "$runs"
wholenumber --passes "$passes"
if ! /usr/bin/time -f %U true >/dev/null 2>&1; then
    echo "$script: GNU time is needed as /usr/bin/time: install Debian's package 'time'" >&2
    exit 1
fi
