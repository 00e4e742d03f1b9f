#include "loadfile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "smalloc.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

// Reads go in blocks this large; a regular file's buffer is sized from its
// length at once, so it is read without copies.
constexpr std::size_t read_block = 1 << 16;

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

// The length of a regular file, or 0 for a pipe, a terminal or a device.
static std::size_t knownlength(std::FILE* in) {
    struct stat st;
    if (fstat(fileno(in), &st) != 0 || (st.st_mode & S_IFMT) != S_IFREG || st.st_size <= 0) return 0;
    return static_cast<std::size_t>(st.st_size);
}

u8* loadfile(callctx_t* cx, const char* infile, std::size_t* len) {
    std::FILE* in = openinput(infile);
    if (!in) {
        sayf(cx, "failed to load %s\n", infile);
        return nullptr;
    }
    // One byte more than the file's length, so that the read that finds
    // its end needs no larger buffer.
    std::size_t buffsize = knownlength(in) + 1;
    if (buffsize < read_block) buffsize = read_block;
    std::size_t fill = 0;
    auto* buf = static_cast<u8*>(smalloc(cx, buffsize));
    bool failed = buf == nullptr;
    while (!failed) {
        const std::size_t want = buffsize - fill < read_block ? buffsize - fill : read_block;
        std::size_t got = std::fread(buf + fill, 1, want, in);
        fill += got;
        if (got != want) break;
        if (fill == buffsize) {
            auto* grown = static_cast<u8*>(srealloc(cx, buf, buffsize * 2));
            failed = grown == nullptr;
            if (grown) buf = grown;
            buffsize *= 2;
        }
    }
    if (failed) {
        std::fclose(in);
        std::free(buf);
        return nullptr;
    }
    // A short read is the end of the input unless the stream says otherwise
    // (a directory opens fine on some systems and then fails to read).
    failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) {
        sayf(cx, "failed to load %s\n", infile);
        std::free(buf);
        return nullptr;
    }
    *len = fill;
    return buf;
}
