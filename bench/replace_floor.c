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
#include <string.h>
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

static int replace(const char* in, const char* out) {
    struct stat st;
    if (lstat(out, &st) == 0 && !S_ISREG(st.st_mode)) return 1;
    size_t len;
    char* data = readwhole(in, &len);
    if (!data) return 1;
    char temp[4096];
    if (snprintf(temp, sizeof temp, "%s.floor-%ld", out, (long)getpid()) >= (int)sizeof temp) {
        free(data);
        return 1;
    }
    const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        free(data);
        return 1;
    }
    const int written = write(fd, data, len) == (ssize_t)len;
    free(data);
    if (close(fd) != 0 || !written || rename(temp, out) != 0) {
        unlink(temp);
        return 1;
    }
    return 0;
}

static int replaceindirectory(const char* dir, char** inputs, int count) {
    int failed = 0;
    for (int i = 0; i < count; i++) {
        const char* name = strrchr(inputs[i], '/');
        name = name ? name + 1 : inputs[i];
        char out[4096];
        if (snprintf(out, sizeof out, "%s/%s.out", dir, name) >= (int)sizeof out || replace(inputs[i], out) != 0)
            failed = 1;
    }
    return failed;
}

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "--out-dir") == 0) return replaceindirectory(argv[2], argv + 3, argc - 3);
    if (argc != 3) return 1;
    return replace(argv[1], argv[2]);
}
