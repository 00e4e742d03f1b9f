/*
 * Checks a MUS file in one forward pass and stops at the first fault, which travels up through the
 * helpers as a non-empty string. The header comes first because it yields the score start, from
 * which events are read one by one through a shared position. Channels that play notes are
 * collected on the way and compared with the header's count last, so a wrong count is reported
 * only for a score that is otherwise well-formed.
 */
#include "muscheck.h"

#include <cstdarg>
#include <cstdio>

// The layout as tonexlat writes it: every 16-bit field little-endian.
constexpr u8 magic[4] = {'M', 'U', 'S', 0x1A};
constexpr std::size_t header_size = 16;
constexpr std::size_t off_scorelen = 4;
constexpr std::size_t off_scorestart = 6;
constexpr std::size_t off_primary = 8;
constexpr std::size_t off_secondary = 10;
constexpr std::size_t off_instruments = 12;
constexpr std::size_t off_reserved = 14;

constexpr u8 delay_flag = 0x80;
constexpr u8 data_limit = 0x80;  // data bytes stay below this, but for the wheel
constexpr u8 volume_follows = 0x80;
constexpr u8 score_end = 0x60;
constexpr int type_release = 0;
constexpr int type_play = 1;
constexpr int type_wheel = 2;
constexpr int type_system = 3;
constexpr int type_controller = 4;
constexpr int type_end = 6;
constexpr int max_controller = 9;
constexpr int min_system = 10;
constexpr int max_system = 14;
constexpr int percussion = 15;
constexpr int delay_maxbytes = 5;
constexpr u8 varlen_more = 0x80;
constexpr u8 varlen_digit = 0x7F;
// A five-byte delay holds 35 bits; only its low 32 may be used.
constexpr u8 delay_top_limit = 0x8F;

// Text beyond 159 characters is cut off by vsnprintf; the offset is appended separately, so it
// survives the cut.
static std::string fault(std::size_t offset, const char* fmt, ...) {
    char text[160];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    char where[40];
    std::snprintf(where, sizeof where, " at offset %zu", offset);
    return std::string(text) + where;
}

// Low byte first: 0x10 0x02 reads as 0x0210, or 528. The caller must know that off + 1 lies inside
// the file.
static unsigned field(const u8* data, std::size_t off) {
    return static_cast<unsigned>(data[off] | (data[off + 1] << 8));
}

static std::string checkheader(const u8* data, std::size_t len, std::size_t* scorestart) {
    if (len < header_size) return fault(0, "file of %zu bytes is shorter than the header", len);
    for (std::size_t i = 0; i < sizeof magic; i++)
        if (data[i] != magic[i]) return fault(i, "magic byte 0x%02X, expected 0x%02X", data[i], magic[i]);

    const unsigned ninstr = field(data, off_instruments);
    // Table entries take two bytes each, so 3 instruments put the score at 16 + 6 = 22.
    const std::size_t start = header_size + 2u * ninstr;
    if (field(data, off_scorestart) != start)
        return fault(off_scorestart, "score start %u, expected %zu for %u instruments",
                     field(data, off_scorestart), start, ninstr);
    if (field(data, off_secondary) != 0)
        return fault(off_secondary, "secondary channel count %u, expected 0", field(data, off_secondary));
    if (field(data, off_reserved) != 0)
        return fault(off_reserved, "reserved field %u, expected 0", field(data, off_reserved));
    // Has to come before the length comparison, where len - start would wrap around for a shorter
    // file. It also keeps the table reads below in bounds.
    if (len < start)
        return fault(len, "file ends inside the table of %u instruments", ninstr);
    if (field(data, off_scorelen) != len - start)
        return fault(off_scorelen, "score length %u, but %zu bytes follow the instrument table",
                     field(data, off_scorelen), len - start);

    // Strictly ascending, so duplicates are refused too; a table of 0 or 1 entries has nothing to
    // compare.
    for (unsigned i = 1; i < ninstr; i++) {
        const std::size_t off = header_size + 2u * i;
        if (field(data, off) <= field(data, off - 2))
            return fault(off, "instrument %u does not follow %u in ascending order", field(data, off),
                         field(data, off - 2));
    }
    *scorestart = start;
    return "";
}

// Reads the delay that starts at *pos and moves past it.
static std::string checkdelay(const u8* data, std::size_t len, std::size_t* pos) {
    const std::size_t start = *pos;
    if (start == len) return fault(start, "score ends where a delay should follow");
    // A first byte of 0x80 adds no bits and only announces more, so accepting it would give one
    // number several spellings.
    if (data[start] == varlen_more) return fault(start, "delay with a leading zero digit");
    u64 ticks = 0;
    for (int n = 1;; n++) {
        if (*pos == len) return fault(start, "delay runs past the end of the score");
        const u8 b = data[(*pos)++];
        // Seven bits per byte, highest group first: 0x81 0x48 gives 1 * 128 + 72 = 200.
        ticks = (ticks << 7) | (b & varlen_digit);
        if (!(b & varlen_more)) break;
        // Tested after the break, so a fifth byte is fine when it ends the delay and refused only
        // when it announces a sixth.
        if (n == delay_maxbytes) return fault(start, "delay longer than %d bytes", delay_maxbytes);
    }
    // The first of five digits ends up shifted by 28, so it may be at most 15: 0x8F passes, while
    // 0x90 would set bit 32.
    if (*pos - start == delay_maxbytes && data[start] > delay_top_limit)
        return fault(start, "delay does not fit 32 bits");
    if (ticks == 0) return fault(start, "delay of 0 ticks");
    return "";
}

static std::string checkdata(const u8* data, std::size_t off, const char* what) {
    if (data[off] >= data_limit) return fault(off, "%s byte 0x%02X above 127", what, data[off]);
    return "";
}

// Checks one event at *pos (its data bytes and any delay) and moves past it.
static std::string checkevent(const u8* data, std::size_t len, std::size_t* pos, bool played[],
                              bool* ended) {
    const std::size_t at = *pos;
    const u8 first = data[at];
    // Bit 7 announces a delay, bits 4 to 6 are the type and the low four the channel: 0x93 plays a
    // note on channel 3 with a delay after it.
    const int type = (first >> 4) & 7;
    const int channel = first & 0x0F;

    if (type == type_end) {
        if (first != score_end) return fault(at, "score end written as 0x%02X, not 0x60", first);
        if (at + 1 != len) return fault(at, "score end is not the last byte of the score");
        *pos = len;
        *ended = true;
        return "";
    }

    std::size_t need;
    switch (type) {
    case type_release:
    case type_wheel:
    case type_system: need = 1; break;
    // The note byte's top bit says whether a volume byte follows. With no note byte left, need is
    // 1 and the length test below reports the cut-off event.
    case type_play: need = (at + 1 < len && (data[at + 1] & volume_follows)) ? 2 : 1; break;
    case type_controller: need = 2; break;
    // Types 5 and 7 end up here.
    default: return fault(at, "event type %d", type);
    }
    // at is below len, so the subtraction can't wrap. Past this test all the event's data bytes
    // can be read.
    if (len - at - 1 < need) return fault(at, "event runs past the end of the score");

    std::string err;
    switch (type) {
    case type_release: err = checkdata(data, at + 1, "note"); break;
    case type_play:
        if (need == 2) err = checkdata(data, at + 2, "volume");
        // Skipping channel 15 leaves it out of the count and keeps the index within the array's 15
        // entries.
        if (channel != percussion) played[channel] = true;
        break;
    case type_system:
        if (data[at + 1] < min_system || data[at + 1] > max_system)
            err = fault(at + 1, "system event number %u", data[at + 1]);
        break;
    case type_controller:
        if (data[at + 1] > max_controller) err = fault(at + 1, "controller number %u", data[at + 1]);
        else err = checkdata(data, at + 2, "controller value");
        break;
    default: break;  // every wheel position is valid
    }
    if (!err.empty()) return err;

    *pos = at + 1 + need;
    if (first & delay_flag) return checkdelay(data, len, pos);
    return "";
}

std::string muscheck(const u8* data, std::size_t len) {
    std::size_t start = 0;
    std::string err = checkheader(data, len, &start);
    if (!err.empty()) return err;

    bool played[percussion] = {};
    bool ended = false;
    std::size_t pos = start;
    // A successful checkevent moves pos by at least two bytes or sets it to len, so the loop ends.
    while (pos < len) {
        err = checkevent(data, len, &pos, played, &ended);
        if (!err.empty()) return err;
    }
    if (!ended) return fault(len, "score has no score end");

    unsigned channels = 0;
    for (bool p : played) channels += p;
    if (field(data, off_primary) != channels)
        return fault(off_primary, "primary channel count %u, but %u channels of 0 to 14 play notes",
                     field(data, off_primary), channels);
    return "";
}
