#include "mergecases.h"

#include <cstring>

namespace mergeevents {
flat on(u32 delta, int ch, int key, int vel) { return {delta, event_noteon, ch, key, vel, {}}; }
flat off(u32 delta, int ch, int key) { return {delta, event_noteoff, ch, key, 0, {}}; }
flat program(u32 delta, int ch, int number) { return {delta, event_programchange, ch, number, 0, {}}; }
flat tempo(u32 delta) { return {delta, event_meta, 15, meta_tempo, 0, {0x07, 0xA1, 0x20}}; }
flat text(u32 delta, const char* s) { return {delta, event_meta, 15, 0x01, 0, bytes(s, s + std::strlen(s))}; }
flat eot(u32 delta, u8 track) { return {delta, event_meta, 15, meta_endoftrack, 0, {track}}; }
}  // namespace mergeevents

void PrintTo(const mergecase& c, std::ostream* os) { *os << c.name; }

const std::vector<mergecase>& sharedmergecases() {
    using namespace mergeevents;
    static const std::vector<mergecase> cases = {
        {"same_tick_events_come_in_track_order",
         {{on(0, 0, 60), off(10, 0, 60), eot(0, 0)},
          {on(0, 1, 62), off(10, 1, 62), eot(0, 1)},
          {on(5, 2, 64), off(5, 2, 64), eot(0, 2)}},
         {on(0, 0, 60), on(0, 1, 62), on(5, 2, 64), off(5, 0, 60), off(0, 1, 62), off(0, 2, 64), eot(0, 2)}},
        {"a_track_gives_its_events_of_one_tick_before_the_next_track",
         {{on(0, 0, 60), on(0, 0, 64), on(0, 0, 67), off(10, 0, 60), off(0, 0, 64), eot(0, 0)},
          {on(0, 1, 48), on(0, 1, 52), off(10, 1, 48), eot(0, 1)}},
         {on(0, 0, 60), on(0, 0, 64), on(0, 0, 67), on(0, 1, 48), on(0, 1, 52), off(10, 0, 60), off(0, 0, 64),
          off(0, 1, 48), eot(0, 1)}},
        {"conductor_track_ending_at_tick_0_is_dropped",
         {{tempo(0), text(0, "c"), eot(0, 0)},
          {on(0, 0, 60), off(96, 0, 60), eot(0, 1)},
          {on(48, 1, 64), off(96, 1, 64), eot(0, 2)}},
         {tempo(0), text(0, "c"), on(0, 0, 60), on(48, 1, 64), off(48, 0, 60), off(48, 1, 64), eot(0, 2)}},
        {"end_tied_with_last_noteoff_keeps_the_note_length",
         {{tempo(0), eot(480, 0)}, {on(0, 0, 60), off(480, 0, 60), eot(0, 1)}},
         {tempo(0), on(0, 0, 60), off(480, 0, 60), eot(0, 1)}},
        {"early_end_between_events_moves_no_time",
         {{on(0, 0, 60), off(10, 0, 60), eot(5, 0)}, {on(0, 1, 62), off(30, 1, 62), eot(0, 1)}},
         {on(0, 0, 60), on(0, 1, 62), off(10, 0, 60), off(20, 1, 62), eot(0, 1)}},
        {"tracks_ending_together_keep_the_highest_numbered_end",
         {{tempo(0), eot(100, 0)},
          {on(0, 0, 60), off(40, 0, 60), eot(60, 1)},
          {on(90, 1, 62), eot(10, 2)},
          {on(20, 2, 64), off(10, 2, 64), eot(0, 3)}},
         {tempo(0), on(0, 0, 60), on(20, 2, 64), off(10, 2, 64), off(10, 0, 60), on(50, 1, 62), eot(10, 2)}},
        {"one_track_is_given_with_its_own_deltas",
         {{tempo(0), on(0, 3, 60), text(7, "x"), program(0, 3, 9), off(5, 3, 60), eot(2, 0)}},
         {tempo(0), on(0, 3, 60), text(7, "x"), program(0, 3, 9), off(5, 3, 60), eot(2, 0)}},
        // Deltas of two, three and four bytes, the last the longest a file holds.
        {"long_deltas",
         {{on(200, 0, 60), off(20000, 0, 60), eot(0x0FFFFFFF, 0)},
          {on(0x3FFF, 1, 62), off(0x200000, 1, 62), eot(0, 1)}},
         {on(200, 0, 60), on(0x3FFF - 200, 1, 62), off(20200 - 0x3FFF, 0, 60), off(0x3FFF + 0x200000 - 20200, 1, 62),
          eot(0x0FFFFFFF + 20200 - 0x3FFF - 0x200000, 0)}},
    };
    return cases;
}
