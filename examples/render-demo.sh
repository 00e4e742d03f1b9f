#!/bin/sh
# render-demo.sh BUILD: plays BUILD/demo.mus as the engine did into
# BUILD/demo.wav with tonexlat-render, where this build has the chip
# emulator and Debian's freedoom gives the instrument bank; else says why not.
build=$1
render=$build/tonexlat-render
if [ ! -x "$render" ] || "$render" --help | grep -q 'no chip emulator'; then
    echo "== tonexlat-render: no audio in this build (apt-get install libadplug-dev, then make run again)"
    exit 0
fi
if [ ! -f /usr/share/games/doom/freedoom2.wad ] && [ ! -f /usr/share/games/doom/freedoom1.wad ]; then
    echo "== tonexlat-render: no instrument bank (apt-get install freedoom, then make run again)"
    exit 0
fi
echo "== tonexlat-render $build/demo.mus $build/demo.wav"
"$render" "$build/demo.mus" "$build/demo.wav" 2>&1
status=$?
echo "== exit status $status"
[ "$status" -eq 0 ] || exit "$status"
echo "$build/demo.wav: $(wc -c < "$build/demo.wav" | tr -d ' ') bytes, $(( ($(wc -c < "$build/demo.wav") - 44) / 4 )) frames at 49716 Hz"
