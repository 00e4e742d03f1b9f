#!/bin/sh
# Prints the size and the header fields of a MUS file.
f=$1
field() { od -An -tu2 -j "$1" -N 2 "$f" | tr -d ' '; }
echo "== $f: $(wc -c < "$f" | tr -d ' ') bytes"
echo "magic:                  $(od -An -c -N 3 "$f" | tr -d ' ') 0x1A"
echo "score length:           $(field 4) bytes"
echo "score start:            $(field 6)"
echo "primary channels:       $(field 8)"
echo "secondary channels:     $(field 10)"
n=$(field 12)
echo "instruments:            $n"
[ "$n" -gt 0 ] && echo "instrument numbers:     $(od -An -tu2 -j 16 -N $((2 * n)) "$f" | tr -s ' ' | sed 's/^ //')"
exit 0
