// tonexlat infile [outfile]: converts a Standard MIDI File into a MUS file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/clibuffer.h"
#include "support/climessage.h"
#include "support/loadfile.h"
#include "support/outfile.h"
#include "support/outname.h"
#include "tonexlat/tonexlat.h"

static const char usage[] = "usage: tonexlat infile [outfile]\n";
static const char help[] =
    "Converts the Standard MIDI File infile (\"-\" for standard input) into a\n"
    "MUS file, written to outfile (\"-\" for standard output) or, without it,\n"
    "to infile's name with \"mus\" in place of its last three letters after a\n"
    "dot (else with \".mus\" added). Remarks about what was dropped go to\n"
    "standard error.\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "Exit status: 0 when the MUS file was written, 1 otherwise.\n";

// Every message said, then the exit status.
static int finish(textbuffer_t* messages, int status) {
    textbuffer_flush(messages);
    return status;
}

struct conversion_t {
    const loadedfile_t* input;
    textbuffer_t* messages;
    void* mus;
    std::size_t muslen;
    tonexlat_status status;
};

static void convert(void* arg) {
    auto* c = static_cast<conversion_t*>(arg);
    c->status = tonexlat_convert(c->input->data, c->input->len, &c->mus, &c->muslen,
                                 textbuffer_message, c->messages);
}

int main(int argc, char** argv) {
    catchfilesizelimit();
    if (argc == 2) {
        const int status = answerinfo(argv[1], "tonexlat", usage, help);
        if (status >= 0) return status;
    }
    if (argc != 2 && argc != 3) {
        std::fputs(usage, stderr);
        return 1;
    }
    const char* infile = argv[1];
    // The messages go to standard error in large pieces.
    static textbuffer_t messages;
    messages.stream = stderr;

    loadedfile_t input;
    inputfile_t inputfile;
    if (!loadfile(infile, &input, &inputfile, textbuffer_message, &messages)) return finish(&messages, 1);
    conversion_t c{&input, &messages, nullptr, 0, TONEXLAT_OK};
    if (!workonfile(&input, infile, convert, &c, textbuffer_message, &messages)) return finish(&messages, 1);
    unloadfile(&input);
    // The remarks come before the bytes they describe on a shared stream.
    textbuffer_flush(&messages);
    if (c.status != TONEXLAT_OK) return 1;

    char* derived = argc == 3 ? nullptr : deriveoutname(infile, "mus", textbuffer_message, &messages);
    const char* outname = argc == 3 ? argv[2] : derived;
    const bool ok = outname && writeoutput(outname, &inputfile, c.mus, c.muslen, textbuffer_message, &messages);
    std::free(derived);
    tonexlat_free(c.mus);
    return finish(&messages, ok ? 0 : 1);
}
