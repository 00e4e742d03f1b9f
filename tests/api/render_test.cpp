// The public rendering functions: their defaults, their null pointers and
// wrong calls, their statuses, and the kinds of their messages.
#include "tonexlat/tonexlat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "genmidibytes.h"
#include "midibytes.h"
#include "musbytes.h"
#include "render/chip.h"

namespace {

using said = std::vector<std::pair<tonexlat_message_kind, std::string>>;

void keep(void* opaque, tonexlat_message_kind kind, const char* text, std::size_t len) {
    static_cast<said*>(opaque)->emplace_back(kind, std::string(text, len));
}

const bytes song = musfile({0x40, 0x00, 0x08, 0x90, 0x3C, 0x02, 0x00, 0x3C, 0x60});

tonexlat_render_options defaults(bool registers) {
    tonexlat_render_options o;
    tonexlat_render_defaults(&o);
    o.registers = registers;
    return o;
}

TEST(RenderApi, DefaultsAreTheCommandsWithoutOptions) {
    tonexlat_render_options o;
    std::memset(&o, 0x55, sizeof o);
    tonexlat_render_defaults(&o);
    EXPECT_EQ(TONEXLAT_RENDER_LATE, o.driver);
    EXPECT_EQ(0, o.opl3);
    EXPECT_EQ(15u, o.music_volume);
    EXPECT_EQ(49716ul, o.rate);
    EXPECT_EQ(1ul, o.loops);
    EXPECT_EQ(0, o.registers);
    tonexlat_render_defaults(nullptr);
    EXPECT_EQ(chip_available() ? TONEXLAT_OK : TONEXLAT_NOT_AVAILABLE, tonexlat_render_audio());
    EXPECT_STREQ("not an instrument bank", tonexlat_status_text(TONEXLAT_NOT_BANK));
    EXPECT_STREQ("not in this build", tonexlat_status_text(TONEXLAT_NOT_AVAILABLE));
}

TEST(RenderApi, NullPointersAndCallsOfTheOtherModeAreInvalidArguments) {
    const bytes bank = handbank();
    const tonexlat_render_options o = defaults(true);
    tonexlat_renderer* r = reinterpret_cast<tonexlat_renderer*>(&r);
    said messages;
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT,
              tonexlat_render_open(nullptr, 1, bank.data(), bank.size(), &o, &r, keep, &messages));
    EXPECT_EQ(nullptr, r);
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_render_open(song.data(), song.size(), nullptr, 1, &o, &r, keep, &messages));
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT,
              tonexlat_render_open(song.data(), song.size(), bank.data(), bank.size(), nullptr, &r, keep, &messages));
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT,
              tonexlat_render_open(song.data(), song.size(), bank.data(), bank.size(), &o, nullptr, keep, &messages));
    EXPECT_TRUE(messages.empty());

    ASSERT_EQ(TONEXLAT_OK, tonexlat_render_open(song.data(), song.size(), bank.data(), bank.size(), &o, &r, nullptr,
                                                nullptr));
    short samples[8];
    tonexlat_render_write writes[4];
    std::size_t got = 99;
    unsigned long long length = 99;
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_render_frames(r, samples, 4, &got));
    EXPECT_EQ(0u, got);
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_render_registers(r, nullptr, 4, &got));
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_render_registers(r, writes, 4, nullptr));
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_render_registers(nullptr, writes, 4, &got));
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_render_length(nullptr, &length));
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_render_length(r, nullptr));
    EXPECT_EQ(TONEXLAT_OK, tonexlat_render_length(r, &length));
    EXPECT_EQ(710u, length);  // tick 2
    EXPECT_EQ(TONEXLAT_OK, tonexlat_render_registers(r, writes, 4, &got));
    EXPECT_EQ(4u, got);
    EXPECT_EQ(0x40, writes[0].reg);
    EXPECT_EQ(TONEXLAT_OK, tonexlat_render_registers(r, writes, 0, &got));
    EXPECT_EQ(0u, got);
    tonexlat_render_close(r);
    tonexlat_render_close(nullptr);

    if (!chip_available()) return;
    const tonexlat_render_options audio = defaults(false);
    ASSERT_EQ(TONEXLAT_OK, tonexlat_render_open(song.data(), song.size(), bank.data(), bank.size(), &audio, &r,
                                                nullptr, nullptr));
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_render_registers(r, writes, 4, &got));
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_render_frames(r, nullptr, 4, &got));
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_render_frames(nullptr, samples, 4, &got));
    EXPECT_EQ(TONEXLAT_OK, tonexlat_render_frames(r, samples, 4, &got));
    EXPECT_EQ(4u, got);
    tonexlat_render_close(r);
}

TEST(RenderApi, TheReasonComesLastAfterTheRemarks) {
    // A score start past the instrument list is a remark; event type 5 the reason.
    const bytes score = withfield(musfile({0, 0, 0x50, 0x00, 0x60}), 6, 18);
    const bytes bank = handbank();
    const tonexlat_render_options o = defaults(true);
    said messages;
    tonexlat_renderer* r;
    EXPECT_EQ(TONEXLAT_NOT_MUS,
              tonexlat_render_open(score.data(), score.size(), bank.data(), bank.size(), &o, &r, keep, &messages));
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ(TONEXLAT_REMARK, messages[0].first);
    EXPECT_EQ("score start 18 at offset 6 disagrees with instrument count 0, whose list ends at 16: the score is "
              "read from offset 18\n",
              messages[0].second);
    EXPECT_EQ(TONEXLAT_REASON, messages[1].first);
    EXPECT_EQ("musread: event type 5 at offset 18\n", messages[1].second);

    // Values that the library's own types can't hold are out of range all the same.
    tonexlat_render_options wide = defaults(true);
    const int minusone = -1;  // as a C program may store it
    std::memcpy(&wide.driver, &minusone, sizeof minusone);
    messages.clear();
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT,
              tonexlat_render_open(song.data(), song.size(), bank.data(), bank.size(), &wide, &r, keep, &messages));
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(TONEXLAT_REASON, messages[0].first);
    EXPECT_EQ("render: driver version -1 is none of 0 (late), 1 (second) and 2 (first)\n", messages[0].second);
    wide = defaults(true);
    wide.music_volume = 0x10000u;
    messages.clear();
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT,
              tonexlat_render_open(song.data(), song.size(), bank.data(), bank.size(), &wide, &r, keep, &messages));
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ("render: music volume 65536 is outside 0 to 15\n", messages[0].second);
}

}  // namespace
