// tonexlat-check [--json] [-q] [--driver VERSION] FILE...: tells, for each MIDI or MUS file,
// whether it will play right in the original engine. Writes nothing but
// its report.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/climessage.h"
#include "support/loadfile.h"
#include "support/outfile.h"
#include "tonexlat/tonexlat.h"

constexpr int exit_clean = 0;
constexpr int exit_risky = 1;
constexpr int exit_failed = 2;

static const char usage[] =
    "usage: tonexlat-check [--json] [-q] [--driver VERSION] FILE...\n"
    "Reports whether each MIDI or MUS file (\"-\" for standard input) will play\n"
    "right in the original engine: the score's size, the risks with their\n"
    "counts and first times, and what is dropped. In a WAD archive, each\n"
    "music lump is reported as FILE(NAME). Nothing is written.\n"
    "  --json     one JSON object a line for each file\n"
    "  -q         only the files with risks or failures\n"
    "  --driver VERSION  the engine's driver version whose voices judge the\n"
    "             voice risks, alone: late, second or first (default: late,\n"
    "             with every version's counts shown)\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "  --         what follows are files, even when they start with -\n"
    "Exit status: 0 without risks, 1 when some file has a risk, 2 when some\n"
    "file can't be read or converted, or on wrong arguments.\n";

// Why the loader could not read a file: the system's reason when there is
// one, else its own message.
struct loadfailure_t {
    char text[512];
};

static void keepreason(void* opaque, tonexlat_message_kind, const char* text, std::size_t len) {
    const int error = errno;
    auto* f = static_cast<loadfailure_t*>(opaque);
    if (error != 0) {
        std::snprintf(f->text, sizeof f->text, "%s", std::strerror(error));
        return;
    }
    if (len > 0 && text[len - 1] == '\n') len--;
    if (len >= sizeof f->text) len = sizeof f->text - 1;
    std::memcpy(f->text, text, len);
    f->text[len] = 0;
}

struct options_t {
    bool json;
    bool quiet;
    bool onedriver;  // --driver given
    tonexlat_render_driver driver;
    bool stdinread;  // "-" has been read once: standard input is used up
};

static tonexlat_check_format format(const options_t* opt) {
    return opt->json ? TONEXLAT_CHECK_JSON : TONEXLAT_CHECK_TEXT;
}

// Prints a report the library made; false when it could not make it.
static bool print(tonexlat_status status, char* text, std::size_t len) {
    if (status != TONEXLAT_OK) return false;
    std::fwrite(text, 1, len, stdout);
    tonexlat_free(text);
    return true;
}

static void unreadable(const char* name, const char* reason, const options_t* opt) {
    char* text;
    std::size_t len;
    const tonexlat_status reported = tonexlat_check_unreadable(name, reason, format(opt), &text, &len);
    if (!print(reported, text, len))
        std::fprintf(stderr, "tonexlat-check: out of memory\n");
}

struct checking_t {
    const loadedfile_t* input;
    tonexlat_check_result* result;
    tonexlat_status status;
    const char* name;
    options_t* opt;
    int worst;  // of an archive's lumps
};

static bool iswad(const loadedfile_t* input) {
    return input->len >= 4 && (std::memcmp(input->data, "IWAD", 4) == 0 || std::memcmp(input->data, "PWAD", 4) == 0);
}

static int report(const char* name, tonexlat_check_result* result, const options_t* opt);

static tonexlat_status checkbytes(const unsigned char* data, std::size_t len, const options_t* opt,
                                  tonexlat_check_result** result) {
    return opt->onedriver ? tonexlat_check_driver(data, len, opt->driver, result) : tonexlat_check(data, len, result);
}

static void keeptext(void* opaque, tonexlat_message_kind, const char* text, std::size_t len) {
    auto* f = static_cast<loadfailure_t*>(opaque);
    if (len > 0 && text[len - 1] == '\n') len--;
    if (len >= sizeof f->text) len = sizeof f->text - 1;
    std::memcpy(f->text, text, len);
    f->text[len] = 0;
}

// Each music lump of an archive, reported as FILE(NAME).
static void checkwad(checking_t* c) {
    tonexlat_wad_listing* listing;
    loadfailure_t failure{};
    c->status = tonexlat_wad_list(c->input->data, c->input->len, &listing, keeptext, &failure);
    if (c->status != TONEXLAT_OK) {
        unreadable(c->name, c->status == TONEXLAT_NOT_WAD ? failure.text : tonexlat_status_text(c->status), c->opt);
        c->worst = exit_failed;
        return;
    }
    const std::size_t namelen = std::strlen(c->name);
    char* label = static_cast<char*>(std::malloc(namelen + 11));
    for (std::size_t i = 0; label && i < listing->lump_count; i++) {
        const tonexlat_wad_lump* l = &listing->lumps[i];
        if (l->kind != TONEXLAT_WAD_MUS && l->kind != TONEXLAT_WAD_MIDI) continue;
        std::snprintf(label, namelen + 11, "%s(%s)", c->name, l->name);
        tonexlat_check_result* result;
        const tonexlat_status checked = checkbytes(c->input->data + l->song_offset, l->song_size, c->opt, &result);
        const int status = checked == TONEXLAT_OK ? report(label, result, c->opt) : exit_failed;
        if (checked != TONEXLAT_OK) unreadable(label, tonexlat_status_text(checked), c->opt);
        if (status > c->worst) c->worst = status;
    }
    if (!label) unreadable(c->name, tonexlat_status_text(TONEXLAT_OUT_OF_MEMORY), c->opt);
    std::free(label);
    tonexlat_free(listing);
}

static void check(void* arg) {
    auto* c = static_cast<checking_t*>(arg);
    if (iswad(c->input))
        checkwad(c);
    else
        c->status = checkbytes(c->input->data, c->input->len, c->opt, &c->result);
}

// Prints the report of a file or lump unless -q hides it; gives its exit status.
static int report(const char* name, tonexlat_check_result* result, const options_t* opt) {
    const int status = result->verdict == TONEXLAT_CHECK_FAILED  ? exit_failed
                       : result->verdict == TONEXLAT_CHECK_RISKS ? exit_risky
                                                                 : exit_clean;
    if (!opt->quiet || status != exit_clean) {
        char* text;
        std::size_t textlen;
        const tonexlat_status reported = tonexlat_check_report(result, name, format(opt), &text, &textlen);
        if (!print(reported, text, textlen)) {
            tonexlat_free(result);
            unreadable(name, tonexlat_status_text(reported), opt);
            return exit_failed;
        }
    }
    tonexlat_free(result);
    return status;
}

static int checkone(const char* name, options_t* opt) {
    const bool isstdin = std::strcmp(name, "-") == 0;
    if (isstdin && opt->stdinread) {
        unreadable(name, "standard input was read before", opt);
        return exit_failed;
    }
    opt->stdinread = opt->stdinread || isstdin;
    loadfailure_t failure{};
    loadedfile_t data;
    errno = 0;
    checking_t c{&data, nullptr, TONEXLAT_OK, name, opt, exit_clean};
    if (!loadfile(name, &data, nullptr, keepreason, &failure) ||
        !workonfile(&data, name, check, &c, keepreason, &failure)) {
        unreadable(name, failure.text, opt);
        return exit_failed;
    }
    const bool wad = iswad(&data);
    unloadfile(&data);
    if (wad) return c.worst;
    if (c.status != TONEXLAT_OK) {
        unreadable(name, tonexlat_status_text(c.status), opt);
        return exit_failed;
    }
    return report(name, c.result, opt);
}

static bool isoption(const char* a) { return a[0] == '-' && a[1] != 0; }

// The value of --driver; false after saying what is wrong.
static bool readdriver(const char* value, options_t* opt) {
    static const char* const names[] = {"late", "second", "first"};
    for (int v = 0; v < 3; v++)
        if (value && std::strcmp(value, names[v]) == 0) {
            opt->onedriver = true;
            opt->driver = static_cast<tonexlat_render_driver>(v);
            return true;
        }
    std::fputs("tonexlat-check: --driver takes late, second or first, not '", stderr);
    if (value) putescaped(stderr, value);
    std::fprintf(stderr, "'\n%s", usage);
    return false;
}

int main(int argc, char** argv) {
    catchfilesizelimit();
    options_t opt{};
    int files = 0;
    // Options may stand anywhere before "--".
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) {
            files += argc - i - 1;
            break;
        }
        if (!isoption(a)) {
            files++;
        } else if (std::strcmp(a, "--json") == 0) {
            opt.json = true;
        } else if (std::strcmp(a, "-q") == 0) {
            opt.quiet = true;
        } else if (std::strcmp(a, "--driver") == 0) {
            if (!readdriver(i + 1 < argc ? argv[i + 1] : nullptr, &opt)) return exit_failed;
            i++;
        } else if (std::strncmp(a, "--driver=", 9) == 0) {
            if (!readdriver(a + 9, &opt)) return exit_failed;
        } else if (std::strcmp(a, "--help") == 0) {
            std::fputs(usage, stdout);
            return std::fflush(stdout) == 0 ? exit_clean : exit_failed;
        } else if (std::strcmp(a, "--version") == 0) {
            std::printf("tonexlat-check %s\n", tonexlat_version());
            return std::fflush(stdout) == 0 ? exit_clean : exit_failed;
        } else {
            std::fputs("tonexlat-check: unknown option ", stderr);
            putescaped(stderr, a);
            std::fprintf(stderr, "\n%s", usage);
            return exit_failed;
        }
    }
    if (files == 0) {
        std::fputs(usage, stderr);
        return exit_failed;
    }
    int worst = exit_clean;
    bool optionsdone = false;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (!optionsdone && std::strcmp(a, "--") == 0) {
            optionsdone = true;
            continue;
        }
        if (!optionsdone && std::strcmp(a, "--driver") == 0) {
            i++;
            continue;
        }
        if (!optionsdone && isoption(a)) continue;
        const int status = checkone(a, &opt);
        if (status > worst) worst = status;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("failed to write to -\n", stderr);
        return exit_failed;
    }
    return worst;
}
