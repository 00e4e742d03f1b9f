#include "musin/musremark.h"

static unsigned long long num(std::size_t n) { return n; }

void remark_scorestart(callctx_t* cx, const musreader_t* r) {
    if (r->header.scorestart == r->listend) return;
    sayf(cx, "score start %u at offset %llu disagrees with instrument count %u, whose list ends at %llu: "
             "the score is read from offset %u\n",
         r->header.scorestart, num(mus_off_scorestart), r->header.instrumentcount, num(r->listend),
         r->header.scorestart);
}

void remark_scorelength(callctx_t* cx, const musreader_t* r, const musread_event_t* end) {
    const std::size_t scorelen = end->offset + 1 - r->header.scorestart;
    if (scorelen == r->header.scorelen) return;
    sayf(cx, "score length %u at offset %llu disagrees with the score end at offset %llu, which makes the score "
             "%llu %s long\n",
         r->header.scorelen, num(mus_off_scorelen), num(end->offset), num(scorelen), scorelen == 1 ? "byte" : "bytes");
}
