#!/bin/sh
# loaded_libraries.sh READELF REQUIRED ALLOWED PROGRAM...: fails unless the
# shared libraries that each PROGRAM names for the loader to load at its
# start (its NEEDED entries) each match a shell pattern of REQUIRED or
# ALLOWED, and each pattern of REQUIRED is matched by one of them. The
# patterns are separated by spaces; both lists may be empty (a static
# program names no library at all).
set -eu
readelf=$1 required=$2 allowed=$3
shift 3
if [ -z "$readelf" ] || ! command -v "$readelf" >/dev/null 2>&1; then
    echo "loaded_libraries: readelf is needed: install Debian's package binutils" >&2
    exit 1
fi
[ $# -gt 0 ] || { echo "loaded_libraries: no programs given" >&2; exit 1; }

# $1: library name; $2: patterns. True when one matches.
matches() {
    for pattern in $2; do
        # shellcheck disable=SC2254 # the pattern is meant to match
        case $1 in $pattern) return 0 ;; esac
    done
    return 1
}

failed=0
for program; do
    if ! dynamic=$("$readelf" -d -W "$program"); then
        echo "loaded_libraries: readelf cannot read $program" >&2
        failed=1
        continue
    fi
    needed=$(printf '%s\n' "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
    for library in $needed; do
        if ! matches "$library" "$required $allowed"; then
            echo "loaded_libraries: $program loads $library" >&2
            failed=1
        fi
    done
    for pattern in $required; do
        found=0
        for library in $needed; do
            # shellcheck disable=SC2254
            case $library in $pattern) found=1 ;; esac
        done
        if [ "$found" = 0 ]; then
            echo "loaded_libraries: $program does not load $pattern" >&2
            failed=1
        fi
    done
    # shellcheck disable=SC2086 # one line for the lot
    echo "$program:" $needed
done
exit "$failed"
