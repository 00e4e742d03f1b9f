#include "loadfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "climessage.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

// A pipe or a device starts with a buffer this large, doubled when full; a
// regular file's buffer is sized from its length at once and filled by one
// read.
constexpr std::size_t pipe_buffer = 1 << 16;
// The most one read asks for (Windows counts in an int).
constexpr std::size_t read_most = INT_MAX;

static bool isdash(const char* name) { return std::strcmp(name, "-") == 0; }

static int openinput(const char* name) {
    if (isdash(name)) {
#ifdef _WIN32
        // A text-mode stdin would turn CR LF into LF and stop at ^Z.
        _setmode(0, _O_BINARY);
#endif
        return 0;
    }
    return open(name, O_RDONLY | O_BINARY | O_CLOEXEC);
}

// What the open input is, and the length of a regular file (0 for a pipe,
// a terminal or a device, whose length is only known at its end).
static std::size_t identify(int fd, const char* name, inputfile_t* input) {
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    if (input) {
        input->name = name;
        // Windows has no inode numbers: 0 there.
        input->identified = known && st.st_ino != 0;
        input->device = known ? static_cast<unsigned long long>(st.st_dev) : 0;
        input->inode = known ? static_cast<unsigned long long>(st.st_ino) : 0;
    }
    if (!known || (st.st_mode & S_IFMT) != S_IFREG || st.st_size <= 0) return 0;
    return static_cast<std::size_t>(st.st_size);
}

static long readsome(int fd, unsigned char* to, std::size_t want) {
    if (want > read_most) want = read_most;
    for (;;) {
#ifdef _WIN32
        const long n = _read(fd, to, static_cast<unsigned>(want));
#else
        const long n = static_cast<long>(read(fd, to, want));
#endif
        if (n >= 0 || errno != EINTR) return n;
    }
}

// Closes the input without losing the errno of a failure before it.
static void closeinput(int fd) {
    const int error = errno;
    close(fd);
    errno = error;
}

unsigned char* loadfile(const char* name, std::size_t* len, inputfile_t* input,
                        tonexlat_message_fn say, void* opaque) {
    const int fd = openinput(name);
    if (fd < 0) {
        saynamed(say, opaque, "failed to load", name);
        return nullptr;
    }
    const std::size_t length = identify(fd, name, input);
    // One byte more than the file's length, so that a file that has grown
    // since needs no larger buffer to show it.
    std::size_t buffsize = length > 0 ? length + 1 : pipe_buffer;
    auto* buf = static_cast<unsigned char*>(climalloc(buffsize, say, opaque));
    std::size_t fill = 0;
    bool failed = buf == nullptr;
    // A regular file is read whole once its length has come, pipes and
    // devices until their end; a short read is no end on every file system.
    while (!failed && (length == 0 || fill != length)) {
        if (fill == buffsize) {
            auto* grown = static_cast<unsigned char*>(clirealloc(buf, buffsize * 2, say, opaque));
            if (!grown) {
                failed = true;
                break;
            }
            buf = grown;
            buffsize *= 2;
        }
        const long n = readsome(fd, buf + fill, buffsize - fill);
        if (n == 0) break;
        if (n < 0) {
            // A directory opens fine on some systems and then fails to read.
            saynamed(say, opaque, "failed to load", name);
            failed = true;
            break;
        }
        fill += static_cast<std::size_t>(n);
    }
    closeinput(fd);
    if (failed) {
        const int error = errno;
        std::free(buf);
        errno = error;
        return nullptr;
    }
    *len = fill;
    return buf;
}
