#include "loadfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "smalloc.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

constexpr std::size_t read_block = 512;

static std::FILE* openinput(const char* infile) {
    if (std::strcmp(infile, "-") == 0) {
#ifdef _WIN32
        // A text-mode stdin would turn CR LF into LF and stop at ^Z.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        return stdin;
    }
    return std::fopen(infile, "rb");
}

u8* loadfile(const char* infile, std::size_t* len) {
    std::FILE* in = openinput(infile);
    if (!in) {
        std::fprintf(stderr, "failed to load %s\n", infile);
        return nullptr;
    }
    std::size_t buffsize = read_block;
    std::size_t fill = 0;
    auto* buf = static_cast<u8*>(smalloc(buffsize));
    for (;;) {
        std::size_t got = std::fread(buf + fill, 1, read_block, in);
        fill += got;
        if (got != read_block) break;
        if (fill == buffsize) {
            buffsize *= 2;
            buf = static_cast<u8*>(srealloc(buf, buffsize));
        }
    }
    // A short read is the end of the input unless the stream says otherwise
    // (a directory opens fine on some systems and then fails to read).
    bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) {
        std::fprintf(stderr, "failed to load %s\n", infile);
        std::free(buf);
        return nullptr;
    }
    *len = fill;
    return buf;
}

midi_t* loadmidi(const char* infile) {
    std::size_t len;
    u8* input = loadfile(infile, &len);
    if (!input) return nullptr;
    // The song holds copies of what it needs, so the input can go at once.
    midi_t* song = parsemidi(input, len);
    std::free(input);
    if (!song) std::fputs("some failure in parsemidi\n", stderr);
    return song;
}
