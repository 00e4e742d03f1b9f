// tonexlat-wad ACTION ...: the music inside a game archive (WAD), listed,
// converted to MUS or to MIDI in place, or extracted into a directory.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/clibuffer.h"
#include "support/climessage.h"
#include "support/loadfile.h"
#include "support/outdir.h"
#include "support/outfile.h"
#include "tonexlat/tonexlat.h"

static const char usage[] =
    "usage: tonexlat-wad list [--json] FILE.wad\n"
    "       tonexlat-wad mus [--keep-going] IN.wad OUT.wad\n"
    "       tonexlat-wad midi [--keep-going] IN.wad OUT.wad\n"
    "       tonexlat-wad extract [--mus | --midi] [--keep-going] IN.wad DIR\n";
static const char help[] =
    "Works on the music lumps of a WAD archive, told by their content: MUS\n"
    "(\"MUS\" 0x1A) or MIDI (\"MThd\", or a RIFF RMID file).\n"
    "  list     every lump with its index, name, kind and size; for music,\n"
    "           whether it converts and its MUS score's size\n"
    "  mus      writes OUT.wad with every MIDI lump converted to MUS as\n"
    "           tonexlat converts it; every other lump, the names and their\n"
    "           order stay as they were\n"
    "  midi     the same with every MUS lump converted to MIDI as\n"
    "           tonexlat-midi converts it\n"
    "  extract  writes each music lump to DIR/NAME.mus or DIR/NAME.mid by its\n"
    "           content, or all to one format with --mus or --midi; names\n"
    "           that are not safe as file names are escaped\n"
    "  --json        list: one JSON object on one line\n"
    "  --keep-going  a lump that does not convert is left as it was, not a failure\n"
    "  --help        this text\n"
    "  --version     the version\n"
    "\"-\" reads standard input, and as OUT.wad writes standard output. Remarks\n"
    "go to standard error, each after the name of its lump.\n"
    "Exit status: 0 when everything was listed or written, 1 otherwise.\n";

enum action_t { action_list, action_mus, action_midi, action_extract };

struct options_t {
    action_t action;
    bool json;
    bool keepgoing;
    tonexlat_wad_target extractto;
    unsigned formats;  // bit 0: --mus given, bit 1: --midi
    const char* files[2];
    int filecount;
};

static bool usageerror(const char* what, const char* arg) {
    if (what) {
        std::fprintf(stderr, "tonexlat-wad: %s ", what);
        putescaped(stderr, arg);
        std::fputc('\n', stderr);
    }
    std::fputs(usage, stderr);
    return false;
}

static bool readaction(const char* word, action_t* action) {
    static const struct {
        const char* word;
        action_t action;
    } actions[] = {{"list", action_list}, {"mus", action_mus}, {"midi", action_midi}, {"extract", action_extract}};
    for (const auto& a : actions)
        if (std::strcmp(word, a.word) == 0) {
            *action = a.action;
            return true;
        }
    return false;
}

// An option that the action takes; false for any other.
static bool readoption(const char* a, options_t* opt) {
    const bool converts = opt->action != action_list;
    if (opt->action == action_list && std::strcmp(a, "--json") == 0) {
        opt->json = true;
    } else if (converts && std::strcmp(a, "--keep-going") == 0) {
        opt->keepgoing = true;
    } else if (opt->action == action_extract && std::strcmp(a, "--mus") == 0) {
        opt->formats |= 1;
        opt->extractto = TONEXLAT_WAD_TO_MUS;
    } else if (opt->action == action_extract && std::strcmp(a, "--midi") == 0) {
        opt->formats |= 2;
        opt->extractto = TONEXLAT_WAD_TO_MIDI;
    } else {
        return false;
    }
    return true;
}

// ACTION, then its options and files; options may stand anywhere before "--".
static bool readarguments(int argc, char** argv, options_t* opt) {
    if (argc < 2) return usageerror(nullptr, nullptr);
    if (!readaction(argv[1], &opt->action)) return usageerror("unknown action", argv[1]);
    bool optionsdone = false;
    for (int i = 2; i < argc; i++) {
        const char* a = argv[i];
        if (!optionsdone && std::strcmp(a, "--") == 0) {
            optionsdone = true;
        } else if (!optionsdone && a[0] == '-' && a[1] != 0) {
            if (!readoption(a, opt)) return usageerror("unknown option", a);
        } else if (opt->filecount == 2) {
            return usageerror(nullptr, nullptr);
        } else {
            opt->files[opt->filecount++] = a;
        }
    }
    if (opt->formats == 3) return usageerror("--mus and --midi", "exclude each other");
    return opt->filecount == (opt->action == action_list ? 1 : 2) || usageerror(nullptr, nullptr);
}

// The work done on the loaded archive, inside workonfile.
struct work_t {
    const options_t* opt;
    const loadedfile_t* input;
    textbuffer_t* messages;
    tonexlat_status status;
    void* archive;
    std::size_t archivelen;
    tonexlat_wad_listing* listing;
    tonexlat_wad_files* files;
};

static void work(void* arg) {
    auto* w = static_cast<work_t*>(arg);
    const options_t* opt = w->opt;
    const void* data = w->input->data;
    const std::size_t len = w->input->len;
    switch (opt->action) {
    case action_list:
        w->status = tonexlat_wad_list(data, len, &w->listing, textbuffer_message, w->messages);
        break;
    case action_mus:
    case action_midi:
        w->status = tonexlat_wad_convert(data, len, opt->action == action_mus ? TONEXLAT_WAD_TO_MUS : TONEXLAT_WAD_TO_MIDI,
                                         opt->keepgoing, &w->archive, &w->archivelen, textbuffer_message,
                                         w->messages);
        break;
    case action_extract:
        w->status = tonexlat_wad_extract(data, len, opt->extractto, opt->keepgoing, &w->files, textbuffer_message,
                                         w->messages);
        break;
    }
}

// Prints the listing; false when it could not be made or written.
static bool printlisting(const work_t* w, textbuffer_t* messages) {
    char* text;
    std::size_t len;
    const tonexlat_status status = tonexlat_wad_list_report(
        w->listing, w->opt->files[0], w->opt->json ? TONEXLAT_CHECK_JSON : TONEXLAT_CHECK_TEXT, &text, &len);
    if (status != TONEXLAT_OK) {
        textbuffer_text(messages, "tonexlat-wad: out of memory\n", 28);
        return false;
    }
    std::fwrite(text, 1, len, stdout);
    tonexlat_free(text);
    bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
    ok = std::fclose(stdout) == 0 && ok;
    if (!ok) textbuffer_text(messages, "failed to write to -\n", 21);
    return ok;
}

// Every file is tried, whatever became of the one before.
static bool writefiles(const work_t* w, const inputfile_t* inputfile, textbuffer_t* messages) {
    const char* dir = w->opt->files[1];
    if (w->files->count == 0) return true;
    if (!makedirectory(dir, textbuffer_message, messages)) return false;
    bool ok = true;
    for (std::size_t i = 0; i < w->files->count; i++) {
        const tonexlat_wad_file* f = &w->files->files[i];
        ok = writeindirectory(dir, f->file_name, inputfile, f->data, f->len, textbuffer_message, messages) && ok;
    }
    return ok;
}

int main(int argc, char** argv) {
    catchfilesizelimit();
    if (argc == 2) {
        const int status = answerinfo(argv[1], "tonexlat-wad", usage, help);
        if (status >= 0) return status;
    }
    options_t opt{};
    opt.extractto = TONEXLAT_WAD_AS_THEY_ARE;
    if (!readarguments(argc, argv, &opt)) return 1;
    // The messages go to standard error in large pieces.
    static textbuffer_t messages;
    messages.stream = stderr;

    const char* infile = opt.files[0];
    loadedfile_t input;
    inputfile_t inputfile;
    work_t w{&opt, &input, &messages, TONEXLAT_OK, nullptr, 0, nullptr, nullptr};
    bool ok = loadfile(infile, &input, &inputfile, textbuffer_message, &messages) &&
              workonfile(&input, infile, work, &w, textbuffer_message, &messages);
    if (ok) unloadfile(&input);
    ok = ok && w.status == TONEXLAT_OK;
    // The remarks come before what they describe on a shared stream.
    textbuffer_flush(&messages);
    if (ok) {
        switch (opt.action) {
        case action_list: ok = printlisting(&w, &messages); break;
        case action_mus:
        case action_midi:
            ok = writeoutput(opt.files[1], &inputfile, w.archive, w.archivelen, textbuffer_message, &messages);
            break;
        case action_extract: ok = writefiles(&w, &inputfile, &messages); break;
        }
    }
    tonexlat_free(w.listing);
    tonexlat_free(w.archive);
    tonexlat_free(w.files);
    textbuffer_flush(&messages);
    return ok ? 0 : 1;
}
