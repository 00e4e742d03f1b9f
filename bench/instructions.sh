#!/bin/sh
# The instructions that the library's two conversions take, counted by
# valgrind's callgrind inside the calls alone (tonexlat_convert and
# tonexlat_mus_to_midi, each file converted once, messages discarded), over
# the 98 game-music files that bench/batch.sh uses (the MIDI lumps of
# Freedoom's WADs and the .mid files of OpenMSX) and tonexlat's MUS
# conversions of them: the instructions an event, and for the MIDI files
# where they go, by the stage of the conversion whose source holds them.
# The counts are the same from run to run, whatever the machine's load.
#
# Usage: bench/instructions.sh [build dir]      (default: build)
#
# Needs valgrind, python3, Debian's packages freedoom and openttd-openmsx
# (the music), and build/bench/inmemory, which the build makes when it
# finds libsmf and WildMIDI's library (libsmf-dev, libwildmidi-dev):
#     apt-get install valgrind python3 freedoom openttd-openmsx libsmf-dev libwildmidi-dev
set -eu

build=${1:-build}
program=$build/bench/inmemory
if [ ! -x "$program" ]; then
    echo "instructions.sh: no $program: build the tree with libsmf-dev and libwildmidi-dev installed" >&2
    exit 1
fi
for tool in valgrind callgrind_annotate python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "instructions.sh: $tool is needed: apt-get install valgrind python3" >&2
        exit 1
    fi
done
wads=$(dpkg -L freedoom 2>/dev/null | grep '\.wad$' || true)
mids=$(dpkg -L openttd-openmsx 2>/dev/null | grep '\.mid$' || true)
if [ -z "$wads" ] || [ -z "$mids" ]; then
    echo "instructions.sh: the music comes from Debian's packages freedoom and openttd-openmsx:" >&2
    echo "    apt-get install freedoom openttd-openmsx" >&2
    exit 1
fi

here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/in"
# Word splitting is wanted here: the packages' paths hold no spaces.
# shellcheck disable=SC2086
python3 "$here/wad_midi_lumps.py" "$tmp/in" $wads > /dev/null
# shellcheck disable=SC2086
cp $mids "$tmp/in/"

# $1: the call counted, $2: where its counts go.
count() {
    valgrind --tool=callgrind --toggle-collect="$1" --callgrind-out-file="$2" \
        "$program" --count "$tmp/in"/*.mid > "$tmp/counted" 2> "$tmp/valgrind" ||
        { cat "$tmp/valgrind" >&2; exit 1; }
}
count tonexlat_convert "$tmp/convert.out"
count tonexlat_mus_to_midi "$tmp/midi.out"
# "98 MIDI files, E events, B bytes; 98 MUS files, E events, B bytes"
read -r files _ _ midievents _ _ _ _ _ _ musevents _ < "$tmp/counted"
midievents=${midievents%,}
musevents=${musevents%,}
echo "files: $files game-music MIDI files ($midievents events) and tonexlat's MUS conversions of them ($musevents events)"

# The self cost of each function, with the file that holds its code.
costs() {
    callgrind_annotate --auto=no --threshold=100 --show-percs=no "$1" 2>/dev/null |
        awk '/^-+$/ { rule++ } rule >= 4 && $1 ~ /^[0-9,]+$/ && $2 ~ /:/ { gsub(/,/, "", $1); print }'
}

costs "$tmp/convert.out" | awk -v events="$midievents" '
    {
        where = $2
        sub(/\(.*/, "", where)
        file = where; sub(/:.*/, "", file)
        fn = where; sub(/^[^:]*:/, "", fn)
        if (fn ~ /^(parsetrack|scanmidi|skipchannelevents)$/) stage = "the scan"
        else if (file ~ /(filemerge|midimerge)/) stage = "the merge"
        else if (file ~ /(quickevent|parsemidi)/) stage = "decoding the events"
        else if (file ~ /(tickmath|xfloat)/) stage = "the tick arithmetic"
        else if (file ~ /(convert|callctx\.h)/) stage = "the converter: translation and score"
        else stage = "the rest: allocation, memory, messages"
        cost[stage] += $1
        all += $1
    }
    END {
        printf "tonexlat_convert: %.1f instructions an event (%d in all)\n", all / events, all
        n = split("the scan|decoding the events|the merge|the tick arithmetic|the converter: translation and score|the rest: allocation, memory, messages", order, "|")
        for (i = 1; i <= n; i++) printf "  %-42s %7.1f\n", order[i], cost[order[i]] / events
    }'
costs "$tmp/midi.out" | awk -v events="$musevents" '
    { all += $1 }
    END { printf "tonexlat_mus_to_midi: %.1f instructions a MUS event (%d in all)\n", all / events, all }'
