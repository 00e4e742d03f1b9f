#include "converter.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clibuffer.h"
#include "clifile.h"
#include "climessage.h"
#include "loadfile.h"
#include "outdir.h"
#include "outfile.h"
#include "outname.h"

#ifdef _WIN32
#include <direct.h>
#endif

// A remark longer than this is counted by its first bytes.
constexpr std::size_t kind_room = 512;

/* ---- one file ---- */

struct conversion_t {
    const converter_t* c;
    const loadedfile_t* input;
    tonexlat_message_fn say;
    void* opaque;
    void* out;
    std::size_t outlen;
    tonexlat_status status;
};

static void convert(void* arg) {
    auto* job = static_cast<conversion_t*>(arg);
    job->status = job->c->convert(job->input->data, job->input->len, &job->out, &job->outlen, job->say,
                                  job->opaque);
}

// Reads `infile` whole and converts it: true with the bytes in *out (to
// release with tonexlat_free); false after the messages that say why.
static bool readandconvert(const converter_t* c, const char* infile, inputfile_t* inputfile, void** out,
                           std::size_t* outlen, tonexlat_message_fn say, void* opaque) {
    loadedfile_t input;
    if (!loadfile(infile, &input, inputfile, say, opaque)) return false;
    inputfile->kind = c->inputkind;
    inputfile->magic = c->inputmagic;
    inputfile->magiclen = c->inputmagiclen;
    conversion_t job{c, &input, say, opaque, nullptr, 0, TONEXLAT_OK};
    const bool worked = workonfile(&input, infile, convert, &job, say, opaque);
    unloadfile(&input);
    if (!worked) return false;
    if (job.status != TONEXLAT_OK) return false;
    *out = job.out;
    *outlen = job.outlen;
    return true;
}

/* ---- one file, as always ---- */

static int convertsingle(const converter_t* c, const char* infile, const char* outfile) {
    // The messages go to standard error in large pieces.
    static textbuffer_t messages;
    messages.stream = stderr;
    inputfile_t inputfile;
    void* out;
    std::size_t outlen;
    const bool converted = readandconvert(c, infile, &inputfile, &out, &outlen, textbuffer_message, &messages);
    // The remarks come before the bytes they describe on a shared stream.
    textbuffer_flush(&messages);
    if (!converted) return 1;
    char* derived = outfile ? nullptr : deriveoutname(infile, c->extension, textbuffer_message, &messages);
    const char* outname = outfile ? outfile : derived;
    const bool ok = outname && writeoutput(outname, &inputfile, out, outlen, textbuffer_message, &messages);
    std::free(derived);
    tonexlat_free(out);
    textbuffer_flush(&messages);
    return ok ? 0 : 1;
}

/* ---- many files ---- */

enum remarkmode_t { remarks_all, remarks_none, remarks_counted };

struct batchoptions_t {
    const char* outdir;  // null: beside the inputs
    remarkmode_t remarks;
    int first;  // the first input's argument
};

// The leading options; false on a usage error. Without any, *o says
// first = 1 and nothing else.
static bool readoptions(int argc, char** argv, batchoptions_t* o, bool* batch) {
    *o = batchoptions_t{nullptr, remarks_all, 1};
    *batch = false;
    bool quiet = false, summary = false;
    int i = 1;
    for (; i < argc; i++) {
        const char* a = argv[i];
        if (std::strcmp(a, "--quiet") == 0) {
            quiet = true;
        } else if (std::strcmp(a, "--summary") == 0) {
            summary = true;
        } else if (std::strcmp(a, "--out-dir") == 0) {
            if (i + 1 == argc) return false;
            o->outdir = argv[++i];
        } else if (std::strncmp(a, "--out-dir=", 10) == 0) {
            o->outdir = a + 10;
        } else if (std::strcmp(a, "--") == 0 && *batch) {
            i++;
            break;
        } else {
            break;
        }
        *batch = true;
    }
    o->first = i;
    if (!*batch) return true;
    if (quiet && summary) return false;
    if (o->outdir && !*o->outdir) return false;
    o->remarks = quiet ? remarks_none : summary ? remarks_counted : remarks_all;
    return i < argc;
}

// How many remarks of one kind a file had.
struct kindcount_t {
    char* text;
    std::size_t len;
    unsigned long long count;
};

struct kindcounts_t {
    kindcount_t* kinds;
    std::size_t used, room;
    std::size_t last;  // the kind counted last: most remarks repeat it
    bool outofmemory;
};

// The kind of a remark, as --summary counts it: its text without the line
// end, each run of digits made "N" ("don't know how to translate controller
// event N"), cut to `room` bytes; returns its length.
static std::size_t remarkkind(const char* text, std::size_t len, char* kind, std::size_t room) {
    if (len > 0 && text[len - 1] == '\n') len--;
    std::size_t n = 0;
    for (std::size_t i = 0; i < len && n < room; i++) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (!digit) {
            kind[n++] = text[i];
        } else if (i == 0 || text[i - 1] < '0' || text[i - 1] > '9') {
            kind[n++] = 'N';
        }
    }
    return n;
}

static void countkind(kindcounts_t* k, const char* text, std::size_t len) {
    char kind[kind_room];
    const std::size_t n = remarkkind(text, len, kind, sizeof kind);
    const auto same = [&](const kindcount_t& c) { return c.len == n && std::memcmp(c.text, kind, n) == 0; };
    if (k->last < k->used && same(k->kinds[k->last])) {
        k->kinds[k->last].count++;
        return;
    }
    for (std::size_t i = 0; i < k->used; i++) {
        if (same(k->kinds[i])) {
            k->kinds[i].count++;
            k->last = i;
            return;
        }
    }
    if (k->used == k->room) {
        const std::size_t room = k->room ? 2 * k->room : 16;
        auto* grown = static_cast<kindcount_t*>(std::realloc(k->kinds, room * sizeof(kindcount_t)));
        if (!grown) {
            k->outofmemory = true;
            return;
        }
        k->kinds = grown;
        k->room = room;
    }
    char* copy = static_cast<char*>(std::malloc(n ? n : 1));
    if (!copy) {
        k->outofmemory = true;
        return;
    }
    std::memcpy(copy, kind, n);
    k->kinds[k->used] = kindcount_t{copy, n, 1};
    k->last = k->used++;
}

static void clearkinds(kindcounts_t* k) {
    for (std::size_t i = 0; i < k->used; i++) std::free(k->kinds[i].text);
    k->used = 0;
    k->last = 0;
    k->outofmemory = false;
}

// What a file's messages go through: each line starts with its input's
// name, escaped, and ends with a line end.
struct filemessages_t {
    textbuffer_t* out;
    remarkmode_t remarks;
    char* prefix;  // "NAME: "
    std::size_t prefixlen;
    kindcounts_t kinds;
};

static void sayoffile(void* opaque, tonexlat_message_kind kind, const char* text, std::size_t len) {
    auto* m = static_cast<filemessages_t*>(opaque);
    if (kind == TONEXLAT_REMARK && m->remarks != remarks_all) {
        if (m->remarks == remarks_counted) countkind(&m->kinds, text, len);
        return;
    }
    textbuffer_text(m->out, m->prefix, m->prefixlen);
    textbuffer_text(m->out, text, len);
    // One message ("parsemidi: broken variable length") has no line end of its own.
    if (len == 0 || text[len - 1] != '\n') textbuffer_text(m->out, "\n", 1);
}

static void gathertext(void* opaque, const char* text, std::size_t len) {
    textbuffer_text(static_cast<textbuffer_t*>(opaque), text, len);
}

static void sayescaped(textbuffer_t* out, const char* name) {
    tonexlat_escape(name, std::strlen(name), gathertext, out);
}

// Gathers escaped text into a block that grows.
struct growntext_t {
    char* text;
    std::size_t len, room;
    bool outofmemory;
};

static void growtext(void* opaque, const char* text, std::size_t len) {
    auto* g = static_cast<growntext_t*>(opaque);
    if (g->outofmemory) return;
    if (g->len + len > g->room) {
        std::size_t room = g->room ? 2 * g->room : 64;
        while (room < g->len + len) room *= 2;
        auto* grown = static_cast<char*>(std::realloc(g->text, room));
        if (!grown) {
            g->outofmemory = true;
            return;
        }
        g->text = grown;
        g->room = room;
    }
    std::memcpy(g->text + g->len, text, len);
    g->len += len;
}

// "NAME: " for the messages of the input `name`; false when memory ran out.
static bool makeprefix(filemessages_t* m, const char* name) {
    std::free(m->prefix);
    growntext_t g{nullptr, 0, 0, false};
    tonexlat_escape(name, std::strlen(name), growtext, &g);
    growtext(&g, ": ", 2);
    if (g.outofmemory) {
        std::free(g.text);
        g = growntext_t{};
    }
    m->prefix = g.text;
    m->prefixlen = g.len;
    return m->prefix != nullptr;
}

// "NAME: 2031 non-zero noteoff velocity lost, 4 ...\n", or "NAME: no remarks\n".
static void saysummary(filemessages_t* m) {
    textbuffer_text(m->out, m->prefix, m->prefixlen);
    if (m->kinds.used == 0) textbuffer_text(m->out, "no remarks", 10);
    for (std::size_t i = 0; i < m->kinds.used; i++) {
        char count[32];
        const int n = std::snprintf(count, sizeof count, "%s%llu ", i ? ", " : "", m->kinds.kinds[i].count);
        textbuffer_text(m->out, count, static_cast<std::size_t>(n));
        textbuffer_text(m->out, m->kinds.kinds[i].text, m->kinds.kinds[i].len);
    }
    if (m->kinds.outofmemory) textbuffer_text(m->out, ", and remarks not counted for want of memory", 44);
    textbuffer_text(m->out, "\n", 1);
}

// An output the batch has written, so that no later file replaces it.
struct written_t {
    unsigned long long device, inode;
    const char* input;
};

struct batch_t {
    const converter_t* c;
    batchoptions_t options;
    filemessages_t messages;
    bool stdinread;
    written_t* written;
    std::size_t writtencount, writtenroom;
};

static bool identify(const char* path, unsigned long long* device, unsigned long long* inode) {
    struct stat st;
    if (stat(path, &st) != 0 || st.st_ino == 0) return false;
    *device = static_cast<unsigned long long>(st.st_dev);
    *inode = static_cast<unsigned long long>(st.st_ino);
    return true;
}

// The input whose output the batch wrote at `path` before, or null.
static const char* writtenfrom(const batch_t* b, const char* path) {
    unsigned long long device, inode;
    if (!identify(path, &device, &inode)) return nullptr;
    for (std::size_t i = 0; i < b->writtencount; i++)
        if (b->written[i].device == device && b->written[i].inode == inode) return b->written[i].input;
    return nullptr;
}

static void notewritten(batch_t* b, const char* path, const char* input) {
    written_t w{0, 0, input};
    if (!identify(path, &w.device, &w.inode)) return;
    if (b->writtencount == b->writtenroom) {
        const std::size_t room = b->writtenroom ? 2 * b->writtenroom : 64;
        auto* grown = static_cast<written_t*>(std::realloc(b->written, room * sizeof(written_t)));
        if (!grown) return;
        b->written = grown;
        b->writtenroom = room;
    }
    b->written[b->writtencount++] = w;
}

// The output's name: derived from the input's, inside the output
// directory when there is one. Null after the allocation's message.
static char* outputname(const batch_t* b, const char* infile, tonexlat_message_fn say, void* opaque) {
    char* derived = deriveoutname(infile, b->c->extension, say, opaque);
    const char* dir = b->options.outdir;
    if (!derived || !dir) return derived;
    const char* base = derived + std::strlen(derived);
    while (base > derived && !ispathseparator(base[-1])) base--;
    char* name = joinpath(dir, base, say, opaque);
    std::free(derived);
    return name;
}

// "refusing to overwrite OUT, the output of IN": a file written before in
// this batch, from another input of the same name.
static void refusewritten(filemessages_t* m, const char* out, const char* input) {
    textbuffer_text(m->out, m->prefix, m->prefixlen);
    textbuffer_text(m->out, "refusing to overwrite ", 22);
    sayescaped(m->out, out);
    textbuffer_text(m->out, ", the output of ", 16);
    sayescaped(m->out, input);
    textbuffer_text(m->out, "\n", 1);
}

// Converts one input of the batch; true when its output was written.
static bool convertinbatch(batch_t* b, const char* infile) {
    filemessages_t* m = &b->messages;
    if (std::strcmp(infile, "-") == 0) {
        if (b->stdinread) {
            sayoffile(m, TONEXLAT_REASON, "standard input was read before\n", 31);
            return false;
        }
        b->stdinread = true;
    }
    inputfile_t inputfile;
    void* out;
    std::size_t outlen;
    if (!readandconvert(b->c, infile, &inputfile, &out, &outlen, sayoffile, m)) return false;
    char* outname = outputname(b, infile, sayoffile, m);
    bool ok = false;
    if (outname) {
        if (const char* earlier = writtenfrom(b, outname)) {
            refusewritten(m, outname, earlier);
        } else {
            ok = writeoutput(outname, &inputfile, out, outlen, sayoffile, m);
            if (ok) notewritten(b, outname, infile);
        }
    }
    std::free(outname);
    tonexlat_free(out);
    return ok;
}

// The output directory, made when it is not there; false after saying why.
static bool makeoutdir(const char* dir, textbuffer_t* out) {
    struct stat st;
    if (stat(dir, &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR) return true;
#ifdef _WIN32
    const int made = _mkdir(dir);
#else
    const int made = mkdir(dir, 0777);
#endif
    if (made == 0) return true;
    saynamed(textbuffer_message, out, "failed to make directory", dir);
    return false;
}

static int convertmany(const converter_t* c, int argc, char** argv, const batchoptions_t* options) {
    static textbuffer_t messages;
    messages.stream = stderr;
    if (options->outdir && !makeoutdir(options->outdir, &messages)) {
        textbuffer_flush(&messages);
        return 1;
    }
    batch_t b{};
    b.c = c;
    b.options = *options;
    b.messages.out = &messages;
    b.messages.remarks = options->remarks;
    unsigned long converted = 0, failed = 0;
    for (int i = options->first; i < argc; i++) {
        const char* infile = argv[i];
        filemessages_t* m = &b.messages;
        bool ok = false;
        if (makeprefix(m, infile)) {
            ok = convertinbatch(&b, infile);
            if (options->remarks == remarks_counted) saysummary(m);
        } else {
            saynamed(textbuffer_message, &messages, "out of memory for the messages of", infile);
        }
        clearkinds(&m->kinds);
        (ok ? converted : failed)++;
    }
    if (options->remarks != remarks_none || failed != 0) {
        char line[96];
        const int n = std::snprintf(line, sizeof line, "%lu %s converted, %lu failed\n", converted,
                                    converted == 1 ? "file" : "files", failed);
        textbuffer_text(&messages, line, static_cast<std::size_t>(n));
    }
    textbuffer_flush(&messages);
    std::free(b.messages.prefix);
    std::free(b.messages.kinds.kinds);
    std::free(b.written);
    return failed == 0 ? 0 : 1;
}

// The options of many files at once, the same for both commands.
static const char manyhelp[] =
    "With any of these options first, every other argument is an input, each\n"
    "converted on its own, its messages starting with its name:\n"
    "  --out-dir DIR  the outputs in DIR (made if missing), named from the\n"
    "                 inputs' last parts; without it, beside the inputs\n"
    "  --quiet        no remarks: only why files failed\n"
    "  --summary      one line a file counting its remarks of each kind\n"
    "  --             the end of the options\n"
    "and a last line counts the files converted and failed.\n"
    "  --help     this text\n"
    "  --version  the version\n";

static void sayusage(const converter_t* c) {
    std::fputs(c->usage, stderr);
    std::fputs(c->manyusage, stderr);
}

int runconverter(const converter_t* c, int argc, char** argv) {
    catchfilesizelimit();
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(c->usage, stdout);
        std::fputs(c->manyusage, stdout);
        std::fputs(c->help, stdout);
        std::fputs(manyhelp, stdout);
        std::printf("Exit status: 0 when every %s file was written, 1 otherwise.\n", c->outputkind);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (argc == 2) {
        const int status = answerinfo(argv[1], c->program, c->usage, c->help);
        if (status >= 0) return status;
    }
    batchoptions_t options;
    bool batch;
    if (!readoptions(argc, argv, &options, &batch)) {
        sayusage(c);
        return 1;
    }
    if (batch) return convertmany(c, argc, argv, &options);
    if (argc != 2 && argc != 3) {
        std::fputs(c->usage, stderr);
        return 1;
    }
    return convertsingle(c, argv[1], argc == 3 ? argv[2] : nullptr);
}
