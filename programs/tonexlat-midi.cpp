// tonexlat-midi infile [outfile]: converts a MUS file into a Standard MIDI
// File, so that any sequencer or player opens the music.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/climessage.h"
#include "support/loadfile.h"
#include "support/outfile.h"
#include "support/outname.h"
#include "tonexlat/tonexlat.h"

static const char usage[] = "usage: tonexlat-midi infile [outfile]\n";
static const char help[] =
    "Converts the MUS file infile (\"-\" for standard input) into a Standard\n"
    "MIDI File of format 0 that holds its score, one MIDI tick to a MUS tick,\n"
    "written to outfile (\"-\" for standard output) or, without it, to\n"
    "infile's name with \"mid\" in place of its last three letters after a\n"
    "dot (else with \".mid\" added). Remarks go to standard error.\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "Exit status: 0 when the MIDI file was written, 1 otherwise.\n";

// Only this program writes to standard error, and few messages come.
static void tostderr(void*, tonexlat_message_kind, const char* text, std::size_t len) {
    std::fwrite(text, 1, len, stderr);
}

struct conversion_t {
    const loadedfile_t* input;
    void* midi;
    std::size_t midilen;
    tonexlat_status status;
};

static void convert(void* arg) {
    auto* c = static_cast<conversion_t*>(arg);
    c->status = tonexlat_mus_to_midi(c->input->data, c->input->len, &c->midi, &c->midilen, tostderr, nullptr);
}

int main(int argc, char** argv) {
    catchfilesizelimit();
    if (argc == 2) {
        const int status = answerinfo(argv[1], "tonexlat-midi", usage, help);
        if (status >= 0) return status;
    }
    if (argc != 2 && argc != 3) {
        std::fputs(usage, stderr);
        return 1;
    }
    const char* infile = argv[1];
    loadedfile_t input;
    inputfile_t inputfile;
    if (!loadfile(infile, &input, &inputfile, tostderr, nullptr)) return 1;
    conversion_t c{&input, nullptr, 0, TONEXLAT_OK};
    if (!workonfile(&input, infile, convert, &c, tostderr, nullptr)) return 1;
    unloadfile(&input);
    if (c.status != TONEXLAT_OK) return 1;

    char* derived = argc == 3 ? nullptr : deriveoutname(infile, "mid", tostderr, nullptr);
    const char* outname = argc == 3 ? argv[2] : derived;
    const bool ok = outname && writeoutput(outname, &inputfile, c.midi, c.midilen, tostderr, nullptr);
    std::free(derived);
    tonexlat_free(c.midi);
    return ok ? 0 : 1;
}
