// tonexlat infile [outfile]: converts a Standard MIDI File into a MUS file.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convert.h"
#include "loadfile.h"
#include "midimerge.h"
#include "parsemidi.h"
#include "smalloc.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

// Format 1 holds tracks that play together; the converter takes one track.
constexpr int format_simultaneous = 1;

static bool isdash(const char* name) { return std::strcmp(name, "-") == 0; }

// song.mid gives song.mus: a dot fourth from the end keeps the length,
// anything else gets ".mus" appended.
static char* deriveoutname(const char* infile) {
    const std::size_t n = std::strlen(infile);
    auto* name = static_cast<char*>(smalloc(n + 5));
    std::memcpy(name, infile, n + 1);
    if (n >= 4 && name[n - 4] == '.')
        std::memcpy(name + n - 3, "mus", 3);
    else
        std::memcpy(name + n, ".mus", 5);
    return name;
}

static bool samefile(const char* a, const char* b) {
#ifdef _WIN32
    // Windows reports no inode numbers; compare the absolute names instead.
    char fa[_MAX_PATH], fb[_MAX_PATH];
    return _fullpath(fa, a, sizeof fa) && _fullpath(fb, b, sizeof fb) && _stricmp(fa, fb) == 0;
#else
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
#endif
}

static bool isregularfile(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
}

// Writes and closes the stream; false when any part of that failed.
static bool writeall(std::FILE* f, const u8* data, std::size_t len) {
    bool ok = std::fwrite(data, 1, len, f) == len;
    ok = std::fflush(f) == 0 && ok;
    ok = !std::ferror(f) && ok;
    return std::fclose(f) == 0 && ok;
}

// Writes the MUS file to `path` ("-" for standard output). Returns 0 after
// printing the reason.
static int writeoutput(const char* path, const char* infile, const u8* data, std::size_t len) {
    if (isdash(path)) {
#ifdef _WIN32
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        if (writeall(stdout, data, len)) return 1;
        std::fprintf(stderr, "failed to write to %s\n", path);
        return 0;
    }
    if (!isdash(infile) && samefile(infile, path)) {
        std::fprintf(stderr, "refusing to overwrite input file %s\n", path);
        return 0;
    }
    std::FILE* out = std::fopen(path, "wb");
    if (out && writeall(out, data, len)) return 1;
    std::fprintf(stderr, "failed to write to %s\n", path);
    // Leave no half-written file behind; only a file we opened and truncated.
    if (out && isregularfile(path)) std::remove(path);
    return 0;
}

// A file with millions of dropped events gets a remark line for each; an
// unbuffered stderr would make a system call of every line. Everything is
// flushed at exit, also on the allocators' exit path.
constexpr std::size_t stderr_buffer_size = 1 << 16;

int main(int argc, char** argv) {
    std::setvbuf(stderr, nullptr, _IOFBF, stderr_buffer_size);
    if (argc != 2 && argc != 3) {
        std::fputs("usage: tonexlat infile [outfile]\n", stderr);
        return 1;
    }
    const char* infile = argv[1];

    midi_t* song = loadmidi(infile);
    if (!song) return 1;
    if (song->mode == format_simultaneous) {
        std::fputs("merging tracks on type 1 file\n", stderr);
        midi_t* merged = mergemode1(song);
        freemidi(song);
        if (!merged) {
            std::fputs("fail in merging mode 1 to mode 0\n", stderr);
            return 1;
        }
        song = merged;
    }

    u8* mus;
    std::size_t muslen;
    int converted = convert_midi_mem(song, &mus, &muslen);
    freemidi(song);
    if (!converted) return 1;

    char* derived = argc == 3 ? nullptr : deriveoutname(infile);
    const char* outname = derived ? derived : argv[2];
    int ok = writeoutput(outname, infile, mus, muslen);
    std::free(derived);
    std::free(mus);
    return ok ? 0 : 1;
}
