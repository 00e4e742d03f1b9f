// tonexlat-render [options] infile [outfile]: plays a MUS or MIDI file (or
// a music lump of a WAD archive) as the original engine played it, on its
// music chip with its instrument bank, into a WAV file; or writes the chip
// register log of that playing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/clibuffer.h"
#include "support/climessage.h"
#include "support/loadfile.h"
#include "support/outfile.h"
#include "support/outname.h"
#include "support/renderout.h"
#include "tonexlat/tonexlat.h"

static const char usage[] = "usage: tonexlat-render [options] infile [outfile]\n";
static const char help_head[] =
    "Plays the MUS or MIDI file infile (\"-\" for standard input) as the original\n"
    "engine played it, on its FM music chip with its instrument bank, and writes\n"
    "the sound to the WAV file outfile (\"-\" for standard output) or, without it,\n"
    "to infile's name with \"wav\" in place of its last three letters after a\n"
    "dot (else with \".wav\" added). A MIDI file is converted first, as tonexlat\n"
    "converts it, its remarks on standard error. After the last score end the\n"
    "sound goes on until 0.1 s of silence, 10 s at most.\n"
    "  --bank FILE         the instrument bank: a GENMIDI lump, or a WAD that holds\n"
    "                      one (default: that of /usr/share/games/doom/freedoom2.wad,\n"
    "                      else freedoom1.wad, from Debian's freedoom package)\n"
    "  --opl3              OPL3 mode: 18 voices and pan (default: OPL2, 9 voices)\n"
    "  --driver VERSION    the driver's voice rules: late (default), second, first\n"
    "  --music-volume N    the player's music setting, 0-15 (default 15)\n"
    "  --rate HZ           the output rate, 1000-384000 (default 49716, the chip's own)\n"
    "  --loops N           play the score N times, 1-1000 (default 1)\n"
    "  --lump NAME         play the lump NAME of the WAD archive infile (the last\n"
    "                      of that name, letters compared without case)\n"
    "  --registers         write the chip register log (\"FRAME REG VALUE\" lines,\n"
    "                      frames at 49716 Hz) instead of sound; the derived name\n"
    "                      ends in \"txt\"\n"
    "  --help              this text\n"
    "  --version           the version\n"
    "Options come before the file names; a file whose name starts with \"--\" is\n"
    "given as ./--name.\n"
    "Exit status: 0 when the file was written, 1 otherwise.\n";
static const char help_no_audio[] =
    "This build has no chip emulator (it was built without libadplug): it writes\n"
    "the register log only.\n";

static const char* const default_banks[] = {"/usr/share/games/doom/freedoom2.wad",
                                            "/usr/share/games/doom/freedoom1.wad"};

struct options_t {
    tonexlat_render_options render;
    const char* bank;  // null: the default
    const char* lump;  // null: infile is the song itself
};

static int fail(const char* text) {
    std::fprintf(stderr, "tonexlat-render: %s\n", text);
    return 1;
}

// A whole number from `low` to `high`, all digits; false otherwise.
static bool readnumber(const char* text, unsigned long low, unsigned long high, unsigned long* value) {
    if (!*text) return false;
    unsigned long n = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + static_cast<unsigned long>(*p - '0');
        if (n > high) return false;
    }
    if (n < low) return false;
    *value = n;
    return true;
}

static bool numberoption(const char* name, const char* value, unsigned long low, unsigned long high,
                         const char* what, unsigned long* out) {
    if (readnumber(value, low, high, out)) return true;
    std::fprintf(stderr, "tonexlat-render: %s takes %s from %lu to %lu, not '", name, what, low, high);
    putescaped(stderr, value);
    std::fputs("'\n", stderr);
    return false;
}

static bool driveroption(const char* value, tonexlat_render_driver* driver) {
    static const struct {
        const char* name;
        tonexlat_render_driver driver;
    } drivers[] = {{"late", TONEXLAT_RENDER_LATE}, {"second", TONEXLAT_RENDER_SECOND}, {"first", TONEXLAT_RENDER_FIRST}};
    for (const auto& d : drivers)
        if (std::strcmp(value, d.name) == 0) {
            *driver = d.driver;
            return true;
        }
    std::fputs("tonexlat-render: --driver takes late, second or first, not '", stderr);
    putescaped(stderr, value);
    std::fputs("'\n", stderr);
    return false;
}

// "--name VALUE" or "--name=VALUE": the value, moving *i past it; null when
// `arg` is not the option `name`, or *missing set when its value is missing.
static const char* optionvalue(int argc, char** argv, int* i, const char* name, bool* missing) {
    const char* arg = argv[*i];
    const std::size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0) return nullptr;
    if (arg[n] == '=') return arg + n + 1;
    if (arg[n] != 0) return nullptr;
    if (*i + 1 >= argc) {
        *missing = true;
        return nullptr;
    }
    return argv[++*i];
}

// Reads the options before the file names; returns the index of the first
// file name, or -1 after saying what is wrong.
static int readoptions(int argc, char** argv, options_t* opt) {
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i++) {
        const char* a = argv[i];
        bool missing = false;
        const char* v;
        unsigned long n;
        if (std::strcmp(a, "--opl3") == 0) {
            opt->render.opl3 = 1;
        } else if (std::strcmp(a, "--registers") == 0) {
            opt->render.registers = 1;
        } else if ((v = optionvalue(argc, argv, &i, "--bank", &missing))) {
            opt->bank = v;
        } else if ((v = optionvalue(argc, argv, &i, "--lump", &missing))) {
            opt->lump = v;
        } else if ((v = optionvalue(argc, argv, &i, "--driver", &missing))) {
            if (!driveroption(v, &opt->render.driver)) return -1;
        } else if ((v = optionvalue(argc, argv, &i, "--music-volume", &missing))) {
            if (!numberoption("--music-volume", v, 0, TONEXLAT_RENDER_MUSIC_VOLUME_MAX, "a setting", &n)) return -1;
            opt->render.music_volume = static_cast<unsigned>(n);
        } else if ((v = optionvalue(argc, argv, &i, "--rate", &missing))) {
            if (!numberoption("--rate", v, TONEXLAT_RENDER_RATE_MIN, TONEXLAT_RENDER_RATE_MAX, "a rate in Hz",
                              &opt->render.rate))
                return -1;
        } else if ((v = optionvalue(argc, argv, &i, "--loops", &missing))) {
            if (!numberoption("--loops", v, 1, TONEXLAT_RENDER_LOOPS_MAX, "a number of times", &opt->render.loops))
                return -1;
        } else if (missing) {
            std::fputs("tonexlat-render: ", stderr);
            putescaped(stderr, a);
            std::fprintf(stderr, " needs a value\n%s", usage);
            return -1;
        } else {
            std::fputs("tonexlat-render: unknown option ", stderr);
            putescaped(stderr, a);
            std::fprintf(stderr, "\n%s", usage);
            return -1;
        }
    }
    return i;
}

static int answerhelp() {
    std::fputs(usage, stdout);
    std::fputs(help_head, stdout);
    if (tonexlat_render_audio() != TONEXLAT_OK) std::fputs(help_no_audio, stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

/* ---- the bank ---- */

static bool exists(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

struct copying_t {
    const loadedfile_t* file;
    unsigned char* copy;
};

static void copybytes(void* arg) {
    auto* c = static_cast<copying_t*>(arg);
    std::memcpy(c->copy, c->file->data, c->file->len);
}

// Loads the bank into memory of its own: a mapped archive is copied, so
// that only the input is mapped while the renderer reads both.
static bool loadbank(const char* name, loadedfile_t* bank, inputfile_t* file, textbuffer_t* messages) {
    if (!loadfile(name, bank, file, textbuffer_message, messages)) return false;
    if (!bank->mapped) return true;
    copying_t c{bank, static_cast<unsigned char*>(climalloc(bank->len, textbuffer_message, messages))};
    const bool copied = c.copy && workonfile(bank, name, copybytes, &c, textbuffer_message, messages);
    const std::size_t len = bank->len;
    unloadfile(bank);
    if (!copied) {
        std::free(c.copy);
        return false;
    }
    *bank = loadedfile_t{c.copy, len, false};
    return true;
}

static const char* defaultbank() {
    for (const char* path : default_banks)
        if (exists(path)) return path;
    return nullptr;
}

struct opening_t {
    const loadedfile_t* input;
    const char* infile;
    const char* lump;
    const loadedfile_t* bank;
    const tonexlat_render_options* options;
    textbuffer_t* messages;
    tonexlat_renderer* renderer;
    tonexlat_status status;
};

// The song to play: the input, or its lump named with --lump; false after
// saying why there is none.
static bool findsong(opening_t* o, const unsigned char** song, std::size_t* len) {
    *song = o->input->data;
    *len = o->input->len;
    if (!o->lump) return true;
    long index;
    std::size_t offset, size;
    o->status = tonexlat_wad_find(o->input->data, o->input->len, o->lump, &index, &offset, &size,
                                  textbuffer_message, o->messages);
    if (o->status != TONEXLAT_OK) return false;
    if (index < 0) {
        textbuffer_flush(o->messages);
        std::fputs("tonexlat-render: no lump ", stderr);
        putescaped(stderr, o->lump);
        std::fputs(" in ", stderr);
        putescaped(stderr, o->infile);
        std::fputc('\n', stderr);
        o->status = TONEXLAT_INVALID_ARGUMENT;
        return false;
    }
    *song = o->input->data + offset;
    *len = size;
    return true;
}

static void openrenderer(void* arg) {
    auto* o = static_cast<opening_t*>(arg);
    const unsigned char* song;
    std::size_t len;
    if (!findsong(o, &song, &len)) return;
    o->status = tonexlat_render_open(song, len, o->bank->data, o->bank->len, o->options, &o->renderer,
                                     textbuffer_message, o->messages);
}

// Every message said, then the exit status.
static int finish(textbuffer_t* messages, int status) {
    textbuffer_flush(messages);
    return status;
}

int main(int argc, char** argv) {
    catchfilesizelimit();
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return answerhelp();
    if (argc == 2) {
        const int status = answerinfo(argv[1], "tonexlat-render", usage, "");
        if (status >= 0) return status;
    }
    options_t opt{};
    tonexlat_render_defaults(&opt.render);
    const int first = readoptions(argc, argv, &opt);
    if (first < 0) return 1;
    const int files = argc - first;
    if (files != 1 && files != 2) {
        std::fputs(usage, stderr);
        return 1;
    }
    if (!opt.render.registers && tonexlat_render_audio() != TONEXLAT_OK)
        return fail("this build has no chip emulator (it was built without libadplug): only --registers works");
    const char* infile = argv[first];
    const char* bankname = opt.bank ? opt.bank : defaultbank();
    if (!bankname)
        return fail("no instrument bank: give one with --bank FILE, or install Debian's freedoom package "
                    "(/usr/share/games/doom/freedoom2.wad)");

    static textbuffer_t messages;
    messages.stream = stderr;
    // The output may overwrite neither the song nor the bank.
    inputfile_t inputfiles[2];
    loadedfile_t bank;
    if (!loadbank(bankname, &bank, &inputfiles[1], &messages)) return finish(&messages, 1);
    loadedfile_t input;
    if (!loadfile(infile, &input, &inputfiles[0], textbuffer_message, &messages)) {
        unloadfile(&bank);
        return finish(&messages, 1);
    }
    opening_t o{&input, infile, opt.lump, &bank, &opt.render, &messages, nullptr, TONEXLAT_OK};
    const bool opened = workonfile(&input, infile, openrenderer, &o, textbuffer_message, &messages);
    unloadfile(&input);
    unloadfile(&bank);
    if (!opened) return finish(&messages, 1);
    textbuffer_flush(&messages);
    if (o.status != TONEXLAT_OK) return 1;

    renderout_t out{};
    const bool rendered = opt.render.registers ? renderregisters(o.renderer, &out, &messages)
                                               : renderwav(o.renderer, opt.render.rate, &out, &messages);
    tonexlat_render_close(o.renderer);
    if (!rendered) {
        std::free(out.data);
        return finish(&messages, 1);
    }
    char* derived =
        files == 2 ? nullptr
                   : deriveoutname(infile, opt.render.registers ? "txt" : "wav", textbuffer_message, &messages);
    const char* outname = files == 2 ? argv[first + 1] : derived;
    const bool ok =
        outname && writeoutputover(outname, inputfiles, 2, out.data, out.len, textbuffer_message, &messages);
    std::free(derived);
    std::free(out.data);
    return finish(&messages, ok ? 0 : 1);
}
