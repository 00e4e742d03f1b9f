#include "loadfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "clifile.h"
#include "climessage.h"

#ifdef _WIN32
#include <io.h>
#else
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#define LOADFILE_MAPS_FILES 1
#endif


// A pipe or a device starts with a buffer this large, doubled when full; a
// regular file's buffer is sized from its length at once and filled by one
// read.
constexpr std::size_t pipe_buffer = 1 << 16;
// The most one read asks for (Windows counts in an int).
constexpr std::size_t read_most = INT_MAX;

// A regular file at least this long is mapped, not read: reading copies
// every byte into pages the process touches for the first time, and for a
// file of many megabytes the faults of those pages cost a tenth of the
// conversion. A smaller file is read, which costs less than a mapping.
constexpr std::size_t mapped_input = std::size_t{1} << 20;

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
        *input = inputfile_t{};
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

// Maps the `length` bytes of the open regular file; null where it can't be
// mapped, and the file is then read.
static unsigned char* mapinput(int fd, std::size_t length) {
#ifdef LOADFILE_MAPS_FILES
    void* pages = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (pages == MAP_FAILED) return nullptr;
    // The input is read from its start to its end, most of it once.
    madvise(pages, length, MADV_SEQUENTIAL);
    return static_cast<unsigned char*>(pages);
#else
    (void)fd;
    (void)length;
    return nullptr;
#endif
}

// An input past the limit: nothing more is read.
static bool refusebig(int fd, const char* name, tonexlat_message_fn say, void* opaque) {
    close(fd);
    errno = EFBIG;
    saynamed(say, opaque, "refusing to load more than 256 MiB from", name);
    return false;
}

bool loadfile(const char* name, loadedfile_t* file, inputfile_t* input, tonexlat_message_fn say,
              void* opaque) {
    *file = loadedfile_t{};
    const int fd = openinput(name);
    if (fd < 0) {
        saynamed(say, opaque, "failed to load", name);
        return false;
    }
    const std::size_t length = identify(fd, name, input);
    if (length > input_size_limit) return refusebig(fd, name, say, opaque);
    if (length >= mapped_input) {
        if (unsigned char* pages = mapinput(fd, length)) {
            // Kept open: workonfile asks it whether it is still as long.
            *file = loadedfile_t{pages, length, true, fd};
            return true;
        }
    }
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
            if (fill > input_size_limit) {
                std::free(buf);
                return refusebig(fd, name, say, opaque);
            }
            // One byte past the limit shows that there is more.
            const std::size_t grownsize = buffsize * 2 < input_size_limit + 1 ? buffsize * 2 : input_size_limit + 1;
            auto* grown = static_cast<unsigned char*>(clirealloc(buf, grownsize, say, opaque));
            if (!grown) {
                failed = true;
                break;
            }
            buf = grown;
            buffsize = grownsize;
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
        return false;
    }
    *file = loadedfile_t{buf, fill, false, -1};
    return true;
}

void unloadfile(loadedfile_t* file) {
#ifdef LOADFILE_MAPS_FILES
    if (file->mapped) {
        munmap(file->data, file->len);
        closeinput(file->fd);
    } else
#endif
        std::free(file->data);
    *file = loadedfile_t{};
}

#ifdef LOADFILE_MAPS_FILES
// Where a bus error in the mapped input resumes; a signal handler reaches
// only what is global, and a command works on one file at a time.
struct pageguard_t {
    std::uintptr_t start, end;
    sigjmp_buf resume;
};
static pageguard_t* volatile activeguard;

static void onbuserror(int number, siginfo_t* info, void*) {
    pageguard_t* guard = activeguard;
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (guard && at >= guard->start && at < guard->end) siglongjmp(guard->resume, 1);
    // A bus error anywhere else is the program's own fault: the instruction
    // runs again and the signal ends the program as it would have.
    signal(number, SIG_DFL);
}
#endif

bool workonfile(const loadedfile_t* file, const char* name, void (*work)(void*), void* arg,
                tonexlat_message_fn say, void* opaque) {
#ifdef LOADFILE_MAPS_FILES
    if (file->mapped) {
        pageguard_t guard{};
        guard.start = reinterpret_cast<std::uintptr_t>(file->data);
        guard.end = guard.start + file->len;
        struct sigaction catcher {};
        catcher.sa_sigaction = onbuserror;
        catcher.sa_flags = SA_SIGINFO;
        sigemptyset(&catcher.sa_mask);
        struct sigaction before {};
        // Nothing that sigsetjmp's return may read changes after it.
        sigaction(SIGBUS, &catcher, &before);
        if (sigsetjmp(guard.resume, 1) != 0) {
            activeguard = nullptr;
            sigaction(SIGBUS, &before, nullptr);
            errno = EIO;
            saynamed(say, opaque, "failed to load", name);
            return false;
        }
        activeguard = &guard;
        work(arg);
        activeguard = nullptr;
        sigaction(SIGBUS, &before, nullptr);
        // A file cut short inside its last page raises no bus error: the
        // rest of that page reads as zeros, which the work took for the
        // file's bytes.
        struct stat st;
        if (fstat(file->fd, &st) != 0 || st.st_size < 0 || static_cast<std::size_t>(st.st_size) < file->len) {
            errno = EIO;
            saynamed(say, opaque, "failed to load", name);
            return false;
        }
        return true;
    }
#else
    (void)file;
    (void)name;
    (void)say;
    (void)opaque;
#endif
    work(arg);
    return true;
}
