// kolvane-song render --block N: the player is asked for whole blocks of N
// frames only, as a Web Audio worklet asks for 128 per call, and the file
// holds exactly what that schedule gives; without --block nothing changes.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "song_tool_folder.h"
#include "sound/song_image.h"
#include "sound/song_player.h"
#include "sound_files.h"

namespace {

class SongBlock : public SongToolFolder {};

// The game's song at 48000 Hz through a player asked for 128 frames per
// call, scaled by the volume in float as the tool and the worklet do: the
// float file holds these samples bit for bit.
TEST_F(SongBlock, FloatRenderInBlocksOf128IsThePlayerCalledWith128Frames) {
    constexpr uint32_t kRate = 48000, kFrames = 3 * kRate + 77; // not a whole number of blocks
    ASSERT_EQ(run("render --float --block 128 --rate 48000 --volume 0.3 --seconds " +
                  std::to_string(double(kFrames) / kRate) + " -o " + path("a.wav")), 0) << err_;
    SF_INFO info{};
    std::vector<float> got;
    ASSERT_TRUE(read_sound_file(path("a.wav"), &got, &info));
    ASSERT_EQ(info.frames, kFrames);
    EXPECT_EQ(info.samplerate, int(kRate));

    auto player = std::make_unique<SongPlayer>(1000);
    ASSERT_TRUE(player->open(song_image, song_image_size, kRate));
    player->play(0);
    std::vector<float> want(2 * (kFrames + 128));
    for (uint32_t at = 0; at < kFrames; at += 128) player->render(want.data() + 2 * at, 128, false);
    want.resize(2 * kFrames);
    for (float& v : want) v *= 0.3f;
    EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof(float) * want.size()), 0);
}

// The default schedule is untouched: a block as large as the tool's own
// pieces gives the same file, 16-bit and float, whole song and tail.
TEST_F(SongBlock, LargeBlocksGiveTheDefaultFile) {
    ASSERT_EQ(run("render -o " + path("default.wav")), 0) << err_;
    ASSERT_EQ(run("render --block 16384 -o " + path("block.wav")), 0) << err_;
    EXPECT_TRUE(read_bytes(path("default.wav")) == read_bytes(path("block.wav")));
    ASSERT_EQ(run("render --float --no-tail -o " + path("default.f.wav")), 0) << err_;
    ASSERT_EQ(run("render --float --no-tail --block 16384 -o " + path("block.f.wav")), 0) << err_;
    EXPECT_TRUE(read_bytes(path("default.f.wav")) == read_bytes(path("block.f.wav")));
}

// Small blocks end the song at the same frame: --no-tail cuts at the same
// 8-frame piece, and the tail goes on from the same place.
TEST_F(SongBlock, SmallBlocksEndTheSongWhereTheDefaultDoes) {
    ASSERT_EQ(run("render --float --no-tail -o " + path("default.wav")), 0) << err_;
    ASSERT_EQ(run("render --float --no-tail --block 128 -o " + path("b128.wav")), 0) << err_;
    ASSERT_EQ(run("render --float --no-tail --block 100 -o " + path("b100.wav")), 0) << err_;
    std::vector<float> d, a, b;
    ASSERT_TRUE(read_sound_file(path("default.wav"), &d));
    ASSERT_TRUE(read_sound_file(path("b128.wav"), &a));
    ASSERT_TRUE(read_sound_file(path("b100.wav"), &b));
    EXPECT_EQ(a.size(), d.size());
    EXPECT_EQ(b.size(), d.size());
}

TEST_F(SongBlock, BlockSizesOutsideTheRangeAreRefused) {
    EXPECT_EQ(run("render --block 0 --seconds 1 -o " + path("a.wav")), 2);
    EXPECT_NE(err_.find("--block: 0 frames is outside 1 to 65536"), std::string::npos) << err_;
    EXPECT_EQ(run("render --block 65537 --seconds 1 -o " + path("a.wav")), 2);
    EXPECT_EQ(run("render --block -4 --seconds 1 -o " + path("a.wav")), 2);
}

} // namespace
