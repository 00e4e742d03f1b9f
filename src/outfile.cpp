#include "outfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

// Longest name handled for the output, its link targets and its temporary file.
constexpr std::size_t path_room = 4096;
// The temporary file is ".NAME.tonexlat-XXXXXX" beside the file it replaces;
// at most this much of NAME keeps it within a file name's 255 bytes.
constexpr std::size_t temp_base_max = 100;
constexpr char temp_suffix[] = ".tonexlat-XXXXXX";

static bool isdash(const char* name) { return std::strcmp(name, "-") == 0; }

// What the output name holds now, looked up once: stat follows links, so
// this is the file that a link names.
struct existing_t {
    bool exists;
    struct stat st;
};

static existing_t lookup(const char* path) {
    existing_t e{};
    e.exists = stat(path, &e.st) == 0;
    return e;
}

static bool isinput(const char* infile, const char* path, const existing_t* out) {
#ifdef _WIN32
    // Windows reports no inode numbers; compare the absolute names instead.
    (void)out;
    char fa[_MAX_PATH], fb[_MAX_PATH];
    return _fullpath(fa, infile, sizeof fa) && _fullpath(fb, path, sizeof fb) &&
           _stricmp(fa, fb) == 0;
#else
    (void)path;
    struct stat in;
    return out->exists && stat(infile, &in) == 0 && in.st_dev == out->st.st_dev &&
           in.st_ino == out->st.st_ino;
#endif
}

// Writes and closes the stream; false when any part of that failed.
static bool writeall(std::FILE* f, const u8* data, std::size_t len) {
    bool ok = std::fwrite(data, 1, len, f) == len;
    ok = std::fflush(f) == 0 && ok;
    ok = !std::ferror(f) && ok;
    return std::fclose(f) == 0 && ok;
}

// Standard output, devices and FIFOs are written as they are.
static bool writeinplace(const char* path, const u8* data, std::size_t len) {
    std::FILE* out = std::fopen(path, "wb");
    return out && writeall(out, data, len);
}

// Something other than a regular file that exists: a device, a FIFO, a directory.
static bool isspecial(const char* path, const existing_t* out) {
    if (out->exists) return (out->st.st_mode & S_IFMT) != S_IFREG;
#ifdef _WIN32
    // stat does not know devices such as NUL; their handles tell.
    const HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool device = GetFileType(h) != FILE_TYPE_DISK;
    CloseHandle(h);
    return device;
#else
    (void)path;
    return false;
#endif
}

static bool writefd(int fd, const u8* data, std::size_t len) {
    while (len > 0) {
#ifdef _WIN32
        const int n = _write(fd, data, static_cast<unsigned>(len));
#else
        const ssize_t n = write(fd, data, len);
#endif
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

static bool isseparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

// Length of the directory part of `path`, its last separator included.
static std::size_t dirlength(const char* path) {
    std::size_t n = std::strlen(path);
    while (n > 0 && !isseparator(path[n - 1])) n--;
    return n;
}

// Puts the template of the temporary file for `target` in `temp`.
static bool tempname(const char* target, char* temp) {
    const std::size_t dir = dirlength(target);
    std::size_t base = std::strlen(target) - dir;
    if (base > temp_base_max) base = temp_base_max;
    if (dir + 1 + base + sizeof temp_suffix > path_room) return false;
    std::memcpy(temp, target, dir);
    temp[dir] = '.';
    std::memcpy(temp + dir + 1, target + dir, base);
    std::memcpy(temp + dir + 1 + base, temp_suffix, sizeof temp_suffix);
    return true;
}

#ifndef _WIN32

// As many symbolic links in a chain as the system itself follows.
constexpr int link_hops_max = 40;
constexpr mode_t new_file_mode = 0666;

// Follows `path` through symbolic links to the name of the file that is to
// be replaced (which need not exist), so that the links stay links.
static bool resolvelinks(const char* path, char* target) {
    if (std::strlen(path) >= path_room) return false;
    std::strcpy(target, path);
    for (int hops = 0;; hops++) {
        struct stat st;
        if (lstat(target, &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        if (hops == link_hops_max) return false;
        char link[path_room];
        const ssize_t n = readlink(target, link, sizeof link);
        if (n < 0 || static_cast<std::size_t>(n) == sizeof link) return false;
        link[n] = 0;
        // A relative link is relative to the directory that holds it.
        const std::size_t dir = link[0] == '/' ? 0 : dirlength(target);
        if (dir + static_cast<std::size_t>(n) >= path_room) return false;
        std::memcpy(target + dir, link, static_cast<std::size_t>(n) + 1);
    }
}

// The bytes and the length must be on the disk before the rename makes them
// the target; its times need not be, which spares Linux a second write.
static bool syncdata(int fd) {
#if defined(__linux__)
    return fdatasync(fd) == 0;
#else
    return fsync(fd) == 0;
#endif
}

// The umask can only be read by setting it. In between, the mask keeps a
// file that anything else creates private to its owner, not more open.
static mode_t currentumask() {
    const mode_t mask = umask(077);
    umask(mask);
    return mask;
}

// The MUS bytes go to a new file that is renamed over the target, so the
// target's name only ever holds the old file or the whole new one.
static bool replacefile(const char* path, const existing_t* old, const u8* data, std::size_t len) {
    char target[path_room], temp[path_room];
    if (!resolvelinks(path, target) || !tempname(target, temp)) return false;
    mode_t mode;
    if (old->exists) {
        // A file the user may not write is not replaced, as when it was written in place.
        if (access(target, W_OK) != 0) return false;
        mode = old->st.st_mode & 07777;
    } else {
        mode = new_file_mode & ~currentumask();
    }
    const int fd = mkstemp(temp);
    if (fd < 0) return false;
    bool ok = writefd(fd, data, len) && syncdata(fd) && fchmod(fd, mode) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && std::rename(temp, target) == 0;
    if (!ok) unlink(temp);
    return ok;
}

#else

// _mktemp picks a name that is free when it looks; another process may take
// it before _open does.
constexpr int temp_tries = 26;

// As on POSIX, through a temporary file beside the output. MoveFileEx
// replaces the name itself: a symbolic link there becomes a plain file, and
// a read-only file is not replaced.
static bool replacefile(const char* path, const existing_t*, const u8* data, std::size_t len) {
    char templ[path_room], temp[path_room];
    if (!tempname(path, templ)) return false;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < temp_tries; tries++) {
        std::memcpy(temp, templ, sizeof temp);
        if (!_mktemp(temp)) return false;
        fd = _open(temp, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    bool ok = writefd(fd, data, len) && _commit(fd) == 0;
    ok = _close(fd) == 0 && ok;
    ok = ok && MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) _unlink(temp);
    return ok;
}

#endif

int writeoutput(callctx_t* cx, const char* path, const char* infile, const u8* data,
                std::size_t len) {
    if (isdash(path)) {
#ifdef _WIN32
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        if (writeall(stdout, data, len)) return 1;
        sayf(cx, "failed to write to %s\n", path);
        return 0;
    }
    const existing_t out = lookup(path);
    // A link to the input is refused too.
    if (!isdash(infile) && isinput(infile, path, &out)) {
        sayf(cx, "refusing to overwrite input file %s\n", path);
        return 0;
    }
    if (isspecial(path, &out) ? writeinplace(path, data, len) : replacefile(path, &out, data, len))
        return 1;
    sayf(cx, "failed to write to %s\n", path);
    return 0;
}
