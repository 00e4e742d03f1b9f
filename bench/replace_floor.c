/* The least a command that never leaves a half-written file can cost: reads
 * IN whole, writes its bytes to a new file beside OUT and renames that over
 * OUT, with nothing to decode and no message. It checks only what any such
 * command must, that OUT is not there or is a regular file: a device or a
 * directory is never renamed over. bench/batch.sh runs it a process a file beside tonexlat, cp and
 * /bin/true; it is linked as the programs are, so that it starts as they
 * do.
 *
 * Usage: replace_floor IN OUT      (exit status 1 on any failure) */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

enum { read_block = 1 << 16 };

static char* readwhole(const char* path, size_t* len) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return NULL;
    size_t size = read_block, used = 0;
    char* data = malloc(size);
    for (;;) {
        if (!data) break;
        if (used == size) {
            char* grown = realloc(data, size *= 2);
            if (!grown) {
                free(data);
                data = NULL;
                break;
            }
            data = grown;
        }
        const ssize_t n = read(fd, data + used, size - used);
        if (n <= 0) {
            if (n < 0) {
                free(data);
                data = NULL;
            }
            break;
        }
        used += (size_t)n;
    }
    close(fd);
    *len = used;
    return data;
}

int main(int argc, char** argv) {
    if (argc != 3) return 1;
    struct stat out;
    if (lstat(argv[2], &out) == 0 && !S_ISREG(out.st_mode)) return 1;
    size_t len;
    char* data = readwhole(argv[1], &len);
    if (!data) return 1;
    char temp[4096];
    if (snprintf(temp, sizeof temp, "%s.floor-%ld", argv[2], (long)getpid()) >= (int)sizeof temp)
        return 1;
    const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return 1;
    const int written = write(fd, data, len) == (ssize_t)len;
    if (close(fd) != 0 || !written || rename(temp, argv[2]) != 0) {
        unlink(temp);
        return 1;
    }
    free(data);
    return 0;
}
