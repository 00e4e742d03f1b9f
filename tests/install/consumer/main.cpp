// Embeds the installed reader and converter: parses a small MIDI file held
// here, converts it into memory and checks the MUS file it gets.
// With two arguments it also writes the MIDI file and the MUS file there, so
// that the installed tonexlat can be compared with the library.
#include <convert.h>
#include <ints.h>
#include <midimerge.h>
#include <parsemidi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Format 0, 96 ticks per quarter note: a program change to 5, then a note
// that lasts one quarter note, then the end of the track.
static const u8 song_mid[] = {
    'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
    'M', 'T', 'r', 'k', 0, 0, 0, 15,
    0x00, 0xC0, 0x05,
    0x00, 0x90, 0x3C, 0x64,
    0x60, 0x80, 0x3C, 0x00,
    0x00, 0xFF, 0x2F, 0x00,
};

// Where the MUS header keeps the fields checked here (16-bit, low byte first).
constexpr std::size_t mus_scorelen = 4;
constexpr std::size_t mus_scorestart = 6;
constexpr std::size_t mus_instrcount = 12;
constexpr std::size_t mus_instruments = 16;
// The song above uses one instrument, program 5, so the score starts after
// the 16-byte header and one 2-byte instrument number.
constexpr unsigned expected_program = 5;
constexpr std::size_t expected_scorestart = mus_instruments + 2;

static unsigned field(const u8* mus, std::size_t offset) {
    return mus[offset] | (mus[offset + 1] << 8);
}

static int writefile(const char* path, const u8* data, std::size_t len) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return 0;
    bool ok = std::fwrite(data, 1, len, f) == len;
    return std::fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
    midi_t* song = parsemidi(song_mid, sizeof song_mid);
    if (!song) {
        std::fputs("consumer: parsemidi failed\n", stderr);
        return 1;
    }
    // A format-0 song needs no merge; the merge declines it.
    if (mergemode1(song) != nullptr) {
        std::fputs("consumer: mergemode1 accepted a format-0 song\n", stderr);
        return 1;
    }
    u8* mus;
    std::size_t muslen;
    if (!convert_midi_mem(song, &mus, &muslen)) {
        std::fputs("consumer: convert_midi_mem failed\n", stderr);
        return 1;
    }
    freemidi(song);

    const bool ok = muslen > expected_scorestart && std::memcmp(mus, "MUS\x1A", 4) == 0 &&
                    field(mus, mus_instrcount) == 1 && field(mus, mus_instruments) == expected_program &&
                    field(mus, mus_scorestart) == expected_scorestart &&
                    expected_scorestart + field(mus, mus_scorelen) == muslen;
    if (!ok) {
        std::fprintf(stderr, "consumer: unexpected MUS file of %zu bytes\n", muslen);
        return 1;
    }
    if (argc == 3 && !(writefile(argv[1], song_mid, sizeof song_mid) && writefile(argv[2], mus, muslen))) {
        std::fputs("consumer: cannot write the files\n", stderr);
        return 1;
    }
    std::free(mus);
    std::puts("consumer: ok");
    return 0;
}
