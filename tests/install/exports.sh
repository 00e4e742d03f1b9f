#!/bin/sh
# exports.sh NM LIBRARY HEADER: fails unless the global symbols that LIBRARY
# defines (a shared library's dynamic ones, or a static archive's) are
# exactly the functions that HEADER declares with TONEXLAT_API, so nothing
# internal leaks out or clashes with a program's own names, and nothing
# declared is missing.
set -eu
nm=$1 library=$2 header=$3

# The declarations name the function on the TONEXLAT_API line.
want=$(sed -n 's/^TONEXLAT_API.*[^A-Za-z0-9_]\(tonexlat_[A-Za-z0-9_]*\)[[:space:]]*(.*/\1/p' "$header" | sort -u)
[ -n "$want" ] || { echo "exports: no TONEXLAT_API functions found in $header" >&2; exit 1; }
case $library in
*.a) have=$("$nm" -g --defined-only "$library" | awk 'NF >= 3 { print $NF }' | sort -u) ;;
*) have=$("$nm" -D --defined-only "$library" | awk 'NF >= 2 { sub(/@.*/, "", $NF); print $NF }' | sort -u) ;;
esac

extra=$(printf '%s\n' "$have" | grep -vxF "$want" || true)
missing=$(printf '%s\n' "$want" | grep -vxF "$have" || true)
# shellcheck disable=SC2086 # one line for the lot
[ -z "$extra" ] || echo "exports: $library exports what $header does not declare:" $extra >&2
# shellcheck disable=SC2086
[ -z "$missing" ] || echo "exports: $library does not export:" $missing >&2
[ -z "$extra" ] && [ -z "$missing" ] || exit 1
echo "exports: $library defines exactly the $(printf '%s\n' "$want" | wc -l) functions of the header as global symbols"
