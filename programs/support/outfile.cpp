#include "outfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "clifile.h"
#include "climessage.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/auxv.h>
#include <sys/xattr.h>
#endif


// Longest name handled for the output, its link targets and its temporary file.
constexpr std::size_t path_room = 4096;
// The temporary file is ".NAME.tonexlat-XXXXXX" beside the file it replaces;
// at most this much of NAME keeps it within a file name's 255 bytes.
constexpr std::size_t temp_base_max = 100;
constexpr char temp_suffix[] = ".tonexlat-XXXXXX";
constexpr std::size_t temp_random_letters = 6;
// Names taken by other files are passed over; this many in a row means
// something else is wrong.
constexpr int temp_tries = 100;
// A new file gets this less the umask (or the directory's default ACL), as
// a file made by the shell would.
constexpr int new_file_mode = 0666;

static bool isdash(const char* name) { return std::strcmp(name, "-") == 0; }

void catchfilesizelimit() {
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

static bool writefd(int fd, const unsigned char* data, std::size_t len) {
    while (len > 0) {
#ifdef _WIN32
        const int n = _write(fd, data, len > 0x40000000u ? 0x40000000u : static_cast<unsigned>(len));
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

static bool writestdout(const unsigned char* data, std::size_t len) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // Straight to the descriptor, after anything the command printed before.
    bool ok = std::fflush(stdout) == 0;
    ok = writefd(fileno(stdout), data, len) && ok;
    return std::fclose(stdout) == 0 && ok;
}

// Opens the file as the shell's `> path` does (creating or truncating it)
// and writes the bytes there.
static bool writeinplace(const char* path, const unsigned char* data, std::size_t len) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC | O_BINARY,
                        new_file_mode);
    if (fd < 0) return false;
    const bool ok = writefd(fd, data, len);
    return close(fd) == 0 && ok;
}

// Length of the directory part of `path`, its last separator included.
static std::size_t dirlength(const char* path) {
    std::size_t n = std::strlen(path);
    while (n > 0 && !ispathseparator(path[n - 1])) n--;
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

// Fills the template's last letters. The names need not be unpredictable:
// the file is created only where no file has the name, links included.
static unsigned long long clockticks() {
#ifdef _WIN32
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<unsigned long long>(t.QuadPart);
#else
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<unsigned long long>(t.tv_sec) * 1000000000ull + static_cast<unsigned long long>(t.tv_nsec);
#endif
}

static void randomletters(char* temp) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static unsigned long long drawn;
    const unsigned long long now = clockticks();
    unsigned long long v = now ^ static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&now)) ^
                           (++drawn * 0x9E3779B97F4A7C15ull);
    char* x = temp + std::strlen(temp) - temp_random_letters;
    for (std::size_t i = 0; i < temp_random_letters; i++) {
        x[i] = letters[v % (sizeof letters - 1)];
        v /= sizeof letters - 1;
    }
}

// Creates the temporary file for `target`, with `mode` less the umask, its
// name in `temp`; -1 with errno when it can't be made.
static int maketemp(const char* target, int mode, char* temp) {
    char templ[path_room];
    if (!tempname(target, templ)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (int tries = 0; tries < temp_tries; tries++) {
        std::memcpy(temp, templ, sizeof templ);
        randomletters(temp);
        const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC | O_BINARY, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// True when the regular file `path` starts with the magic of the input's
// kind; false for anything else and for a file that can't be read.
static bool holdsinputkind(const char* path, const inputfile_t* input) {
    if (!input || !input->kind) return false;
    const char* magic = input->magic;
    std::size_t len = input->magiclen;
    const int fd = open(path, O_RDONLY | O_BINARY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    char head[16];
    if (len > sizeof head) len = sizeof head;
    std::size_t got = 0;
    while (got < len) {
        const auto n = read(fd, head + got, static_cast<unsigned>(len - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    return got == len && std::memcmp(head, magic, len) == 0;
}

// Says "refusing to overwrite MIDI file PATH" (of the input's kind).
static void refusekind(const char* path, const inputfile_t* input, tonexlat_message_fn say, void* opaque) {
    char what[80];
    std::snprintf(what, sizeof what, "refusing to overwrite %s file", input->kind);
    saynamed(say, opaque, what, path);
}

#ifndef _WIN32

// As many symbolic links in a chain as the system itself follows.
constexpr int link_hops_max = 40;
constexpr mode_t mode_bits = 07777;

static bool isinput(const inputfile_t* inputs, std::size_t count, const struct stat* out) {
    for (std::size_t i = 0; i < count; i++)
        if (inputs[i].identified && static_cast<unsigned long long>(out->st_dev) == inputs[i].device &&
            static_cast<unsigned long long>(out->st_ino) == inputs[i].inode)
            return true;
    return false;
}

static bool sameinode(const struct stat* a, const struct stat* b) {
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

// Where the directory refuses the temporary file or the rename (its
// permissions, a sticky bit, a read-only mount, a file mounted over the
// name), an old file can still be written in place. Other failures, such
// as a full disk, would fail there too, after the old bytes are gone.
static bool directoryrefuses(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == EBUSY || error == EXDEV;
}

// Follows `path` through symbolic links to the name of the file itself,
// so that the links stay links; the system has already followed the same
// links to the same file. Returns 1 with that name's lstat in *st, 0 when
// there is nothing at the end of the chain, -1 when it can't be followed.
static int resolvelinks(const char* path, char* target, struct stat* st) {
    if (std::strlen(path) >= path_room) return -1;
    std::strcpy(target, path);
    for (int hops = 0;; hops++) {
        if (lstat(target, st) != 0) return 0;
        if (!S_ISLNK(st->st_mode)) return 1;
        if (hops == link_hops_max) return -1;
        char link[path_room];
        const ssize_t n = readlink(target, link, sizeof link);
        if (n < 0 || static_cast<std::size_t>(n) == sizeof link) return -1;
        link[n] = 0;
        // A relative link is relative to the directory that holds it.
        const std::size_t dir = link[0] == '/' ? 0 : dirlength(target);
        if (dir + static_cast<std::size_t>(n) >= path_room) return -1;
        std::memcpy(target + dir, link, static_cast<std::size_t>(n) + 1);
    }
}

#if defined(__linux__)

// Extended attributes that the owner sets and a copy should keep: the
// user's own and the access ACL. Others (security labels, the system's
// trusted ones) belong to the new file as the system makes it.
constexpr char acl_attribute[] = "system.posix_acl_access";
constexpr char user_prefix[] = "user.";
constexpr std::size_t attribute_room = 65536;  // the most that Linux allows

static bool iskeptattribute(const char* name) {
    return std::strncmp(name, user_prefix, sizeof user_prefix - 1) == 0 ||
           std::strcmp(name, acl_attribute) == 0;
}

// The names of `path`'s attributes into `small`, or into a block from
// malloc in *big when they don't fit; -1 when they can't be listed.
static ssize_t listattributes(const char* path, char* small, std::size_t room, char** big) {
    ssize_t n = llistxattr(path, small, room);
    if (n >= 0 || errno != ERANGE) return n;
    *big = static_cast<char*>(std::malloc(attribute_room));
    if (!*big) return -1;
    return llistxattr(path, *big, attribute_room);
}

// Gives the new file `to` the kept attributes of the old file `from`, and
// drops an access ACL that it took from its directory where the old file
// had none. False when the new file would lack some or have more.
static bool copyattributes(const char* from, int to) {
    char small[1024];
    char* big = nullptr;
    const ssize_t n = listattributes(from, small, sizeof small, &big);
    if (n < 0) {
        const int error = errno;
        std::free(big);
        return error == ENOTSUP || error == ENOSYS;
    }
    const char* names = big ? big : small;
    bool ok = true, hadacl = false;
    char* value = nullptr;
    for (ssize_t at = 0; ok && at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        const char* name = names + at;
        if (!iskeptattribute(name)) continue;
        hadacl = hadacl || std::strcmp(name, acl_attribute) == 0;
        if (!value) value = static_cast<char*>(std::malloc(attribute_room));
        const ssize_t len = value ? lgetxattr(from, name, value, attribute_room) : -1;
        if (len < 0) {
            ok = errno == ENODATA;  // removed since it was listed
            continue;
        }
        ok = fsetxattr(to, name, value, static_cast<std::size_t>(len), 0) == 0;
    }
    std::free(value);
    std::free(big);
    if (ok && !hadacl && fremovexattr(to, acl_attribute) != 0)
        ok = errno == ENODATA || errno == ENOTSUP || errno == ENOSYS;
    return ok;
}

#else

// Elsewhere only the mode, owner and group are carried over.
static bool copyattributes(const char*, int) { return true; }

#endif

// The shell's `>` opens with O_CREAT, for which the system refuses some
// files of other users in sticky directories (fs.protected_regular); the
// same open, which changes nothing on a file that exists, asks it.
static bool systemallowscreate(const char* path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, new_file_mode);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Gives the new file `fd` (whose own status is `now`) the owner, group,
// mode and attributes of the old file `old` named `target`; false with
// errno where it can't carry all of them. Where the file system keeps no
// modes or owners at all (a FAT file system through FUSE answers ENOSYS),
// the new file keeps its own, which is no more open than the old mode.
static bool keepmetadata(int fd, const struct stat* now, const struct stat* old, const char* target) {
    bool chowned = false;
    if (now->st_uid != old->st_uid || now->st_gid != old->st_gid) {
        if (fchown(fd, old->st_uid, old->st_gid) == 0)
            chowned = true;
        else if (errno == EPERM)
            return false;
    }
    // A change of owner clears the set-user-ID bits, which the mode then restores.
    if (chowned || (now->st_mode & mode_bits) != (old->st_mode & mode_bits))
        (void)fchmod(fd, old->st_mode & mode_bits);
    return copyattributes(target, fd);
}

// The mode that the temporary file for `old` starts with: the old file's
// own where the new file will have the same owner and group, else its
// owner's alone until they are set, so that no one else can open it to
// write on the way.
static mode_t startmode(const struct stat* old) {
#if defined(__linux__)
    // The program's ids as the system started it, known without a system call.
    const auto uid = static_cast<uid_t>(getauxval(AT_EUID));
    const auto gid = static_cast<gid_t>(getauxval(AT_EGID));
#else
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
#endif
    return old->st_uid == uid && old->st_gid == gid ? old->st_mode & mode_bits : S_IRUSR | S_IWUSR;
}

// Replaces the regular file at `path` (whose status is `old`) with the
// bytes, through a temporary file renamed over it; in place where the
// directory does not allow that. `throughlinks`: `path` is a symbolic link.
static bool replaceexisting(const char* path, const struct stat* old, bool throughlinks,
                            const unsigned char* data, std::size_t len) {
    // The system's checks for writing the file itself: its permissions, a
    // read-only mount, a program that is running.
    if (access(path, W_OK) != 0) return false;
    char resolved[path_room], temp[path_room];
    const char* target = path;
    if (throughlinks) {
        struct stat found;
        const int end = resolvelinks(path, resolved, &found);
        if (end < 0) return false;
        // No name of that file at the end of the links, as for /dev/stdout
        // when it is a file that has been deleted.
        if (end == 0 || !sameinode(&found, old)) return writeinplace(path, data, len);
        target = resolved;
    }
    const int fd = maketemp(target, startmode(old), temp);
    if (fd < 0) return directoryrefuses(errno) && writeinplace(path, data, len);
    struct stat now;
    bool ok = fstat(fd, &now) == 0;
    ok = ok && (now.st_uid == old->st_uid || systemallowscreate(path));
    ok = ok && writefd(fd, data, len);
    // A write by a user other than root clears the set-user-ID and
    // set-group-ID bits: the mode is compared with the file as written.
    ok = ok && fstat(fd, &now) == 0;
    const bool kept = ok && keepmetadata(fd, &now, old, target);
    ok = close(fd) == 0 && ok;
    if (ok && kept && std::rename(temp, target) == 0) return true;
    const int error = errno;
    unlink(temp);
    return ok && (!kept || directoryrefuses(error)) && writeinplace(path, data, len);
}

// The name holds a symbolic link to no file (or a file made since it was
// looked at): the system makes the file through the link, as the shell
// does, refusing where the shell would be refused; then it is replaced.
static bool createthrough(const char* path, const unsigned char* data, std::size_t len) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, new_file_mode);
    if (fd < 0) return false;
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    close(fd);
    if (!known) return false;
    if (!S_ISREG(st.st_mode)) return writeinplace(path, data, len);
    if (replaceexisting(path, &st, true, data, len)) return true;
    // The file made empty above goes again.
    char target[path_room];
    struct stat found;
    if (resolvelinks(path, target, &found) == 1 && sameinode(&found, &st) && found.st_size == 0)
        unlink(target);
    return false;
}

// Moves the finished temporary file to the free name `path`: 1 when it is
// there, 0 on failure, -1 when something has the name after all.
static int movetofreename(const char* temp, const char* path) {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, temp, AT_FDCWD, path, RENAME_NOREPLACE) == 0) return 1;
    if (errno == EEXIST) return -1;
    // Only file systems that can't rename without replacing go on.
    if (errno != EINVAL && errno != ENOSYS) return 0;
#endif
    struct stat st;
    if (lstat(path, &st) == 0) return -1;
    return std::rename(temp, path) == 0 ? 1 : 0;
}

// A file where the system found none: made whole under a temporary name
// beside it, then given its name.
static bool createnew(const char* path, const unsigned char* data, std::size_t len) {
    char temp[path_room];
    const int fd = maketemp(path, new_file_mode, temp);
    if (fd < 0) return false;
    bool ok = writefd(fd, data, len);
    ok = close(fd) == 0 && ok;
    const int moved = ok ? movetofreename(temp, path) : 0;
    if (moved == 1) return true;
    unlink(temp);
    return moved < 0 && createthrough(path, data, len);
}

// Standard output that is the input file itself, as after `< f 1<>f` or
// `f - >> f`: a regular file of the same device and inode.
static bool stdoutisinput(const inputfile_t* inputs, std::size_t count) {
    struct stat st;
    return fstat(fileno(stdout), &st) == 0 && S_ISREG(st.st_mode) && isinput(inputs, count, &st);
}

bool writeoutputover(const char* path, const inputfile_t* inputs, std::size_t count, const void* data,
                     std::size_t len, tonexlat_message_fn say, void* opaque) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    const inputfile_t* input = count ? inputs : nullptr;  // the one whose kind is not overwritten
    bool ok;
    if (isdash(path)) {
        if (stdoutisinput(inputs, count)) {
            saynamed(say, opaque, "refusing to overwrite input file", path);
            return false;
        }
        ok = writestdout(bytes, len);
    } else {
        struct stat st;
        bool exists = lstat(path, &st) == 0;
        const bool islink = exists && S_ISLNK(st.st_mode);
        // A link is followed as the shell's open would follow it, with the
        // same refusals, to the file that is written.
        if (islink) exists = stat(path, &st) == 0;
        // A link or another name for the input is refused too.
        if (exists && isinput(inputs, count, &st)) {
            saynamed(say, opaque, "refusing to overwrite input file", path);
            return false;
        }
        if (exists && S_ISREG(st.st_mode) && holdsinputkind(path, input)) {
            refusekind(path, input, say, opaque);
            return false;
        }
        if (exists)
            ok = S_ISREG(st.st_mode) ? replaceexisting(path, &st, islink, bytes, len)
                                     : writeinplace(path, bytes, len);
        else
            ok = errno == ENOENT && (islink ? createthrough(path, bytes, len) : createnew(path, bytes, len));
    }
    if (!ok) saynamed(say, opaque, "failed to write to", path);
    return ok;
}

#else

// Windows reports no inode numbers; the absolute names are compared.
static bool isinput(const inputfile_t* inputs, std::size_t count, const char* path) {
    for (std::size_t i = 0; i < count; i++) {
        if (isdash(inputs[i].name)) continue;
        char fa[_MAX_PATH], fb[_MAX_PATH];
        if (_fullpath(fa, inputs[i].name, sizeof fa) && _fullpath(fb, path, sizeof fb) && _stricmp(fa, fb) == 0)
            return true;
    }
    return false;
}

// A device such as NUL, which stat does not know.
static bool isdevice(const char* path) {
    const HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool device = GetFileType(h) != FILE_TYPE_DISK;
    CloseHandle(h);
    return device;
}

// As on POSIX, through a temporary file beside the output. MoveFileEx
// replaces the name itself: a symbolic link there becomes a plain file, and
// a read-only file is not replaced.
static bool replacefile(const char* path, const unsigned char* data, std::size_t len) {
    char temp[path_room];
    const int fd = maketemp(path, _S_IREAD | _S_IWRITE, temp);
    if (fd < 0) return false;
    bool ok = writefd(fd, data, len);
    ok = _close(fd) == 0 && ok;
    ok = ok && MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING) != 0;
    if (!ok) _unlink(temp);
    return ok;
}

bool writeoutputover(const char* path, const inputfile_t* inputs, std::size_t count, const void* data,
                     std::size_t len, tonexlat_message_fn say, void* opaque) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    const inputfile_t* input = count ? inputs : nullptr;  // the one whose kind is not overwritten
    bool ok;
    if (isdash(path)) {
        ok = writestdout(bytes, len);
    } else if (isinput(inputs, count, path)) {
        saynamed(say, opaque, "refusing to overwrite input file", path);
        return false;
    } else {
        struct _stat st;
        const bool found = _stat(path, &st) == 0;
        if (found && (st.st_mode & _S_IFMT) == _S_IFREG && holdsinputkind(path, input)) {
            refusekind(path, input, say, opaque);
            return false;
        }
        const bool special = found ? (st.st_mode & _S_IFMT) != _S_IFREG : isdevice(path);
        ok = special ? writeinplace(path, bytes, len) : replacefile(path, bytes, len);
    }
    if (!ok) saynamed(say, opaque, "failed to write to", path);
    return ok;
}

#endif

bool writeoutput(const char* path, const inputfile_t* input, const void* data, std::size_t len,
                 tonexlat_message_fn say, void* opaque) {
    return writeoutputover(path, input, input ? 1 : 0, data, len, say, opaque);
}
