#include "render/genmidi.h"

#include "wad/wadfile.h"

static void readoperator(const u8* p, genmidi_operator_t* op) {
    op->character = p[0];
    op->attackdecay = p[1];
    op->sustainrelease = p[2];
    op->waveform = p[3];
    op->keyscale = p[4];
    op->level = p[5];
}

static void readvoice(const u8* p, genmidi_voice_t* v) {
    readoperator(p, &v->modulator);
    v->feedback = p[6];
    readoperator(p + 7, &v->carrier);
    // p[13] is unused.
    v->noteoffset = static_cast<s16>(p[14] | p[15] << 8);
}

// The header is not checked, as the engine never checks it.
static void readlump(const u8* lump, genmidi_t* bank) {
    for (int i = 0; i < genmidi_instruments; i++) {
        const u8* p = lump + genmidi_off_instruments + std::size_t(i) * genmidi_instrument_size;
        genmidi_instrument_t* ins = &bank->instrument[i];
        ins->flags = static_cast<u16>(p[0] | p[1] << 8);
        ins->finetune = p[2];
        ins->fixednote = p[3];
        readvoice(p + 4, &ins->voice[0]);
        readvoice(p + 4 + genmidi_voice_size, &ins->voice[1]);
    }
}

static bool readarchive(callctx_t* cx, const u8* data, std::size_t len, genmidi_t* bank) {
    wad_t wad;
    if (!wad_open(cx, data, len, &wad)) return false;
    const long index = wad_findlump(&wad, genmidi_lump_name);
    if (index < 0) {
        say(cx, "genmidi: the WAD holds no GENMIDI lump\n");
        return false;
    }
    const wadlump_t lump = wad_lump(&wad, static_cast<u32>(index));
    if (lump.size != genmidi_size) {
        saynumber(cx, "genmidi: the WAD's GENMIDI lump is ", lump.size, " bytes, not the 11908 of a bank\n");
        return false;
    }
    readlump(lump.data, bank);
    return true;
}

bool genmidi_read(callctx_t* cx, const u8* data, std::size_t len, genmidi_t* bank) {
    if (iswadfile(data, len)) return readarchive(cx, data, len, bank);
    if (len != genmidi_size) {
        saynumber(cx, "genmidi: the bank is ", static_cast<long long>(len),
                  " bytes, not the 11908 of a GENMIDI lump or a WAD that holds one\n");
        return false;
    }
    readlump(data, bank);
    return true;
}
