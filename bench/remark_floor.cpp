// The least a conversion's remarks can cost: writes the same messages to
// standard output, each copied into one 64 KiB buffer that goes out
// whenever the next message would not fit, with no input to read and
// nothing to decode. bench/run-pipeline.sh sets tonexlat's time on the
// stress file against this one's on the same remarks.
//
// Usage: remark_floor RUNS
// RUNS holds lines "COUNT MESSAGE": MESSAGE (with its line end) is written
// COUNT times, as `uniq -c` counts the lines of the remarks.
#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr std::size_t buffer_size = std::size_t{1} << 16;
constexpr std::size_t longest_message = 4096;

struct buffer_t {
    char text[buffer_size];
    std::size_t used;
};

static void flush(buffer_t* b) {
    std::fwrite(b->text, 1, b->used, stdout);
    b->used = 0;
}

static void put(buffer_t* b, const char* text, std::size_t len) {
    if (len > buffer_size - b->used) flush(b);
    std::memcpy(b->text + b->used, text, len);
    b->used += len;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: remark_floor RUNS\n", stderr);
        return 2;
    }
    std::FILE* runs = std::fopen(argv[1], "r");
    if (!runs) {
        std::perror(argv[1]);
        return 1;
    }
    // The buffer is the only one: standard output passes it straight on.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    static buffer_t out;
    static char line[longest_message];
    while (std::fgets(line, sizeof line, runs)) {
        char* message;
        const unsigned long count = std::strtoul(line, &message, 10);
        if (*message == ' ') message++;
        const std::size_t len = std::strlen(message);
        for (unsigned long i = 0; i < count; i++) put(&out, message, len);
    }
    std::fclose(runs);
    flush(&out);
    return std::ferror(stdout) ? 1 : 0;
}
