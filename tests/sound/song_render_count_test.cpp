// SongPlayer::render reports how many frames of a request it rendered while
// the song was playing: all of them until the request in which the song's
// last events are processed, then the frame at which that happened, then 0.
#include <gtest/gtest.h>

#include <vector>

#include "tests/sound/song_test_util.h"

namespace {

TEST(SongRenderCount, StopsCountingAtTheFrameTheSongEnds) {
    songc::Song song = songtest::base_song();
    songtest::note(song, 0, 0, 60, 100);
    songtest::note(song, 0, 128, 60, 0);  // the last events: 128 ticks = 22050 frames
    const std::vector<uint8_t> image = songtest::encode(song);
    auto player = songtest::make_player();
    ASSERT_TRUE(player->open(image.data(), image.size(), 44100)) << player->error();

    std::vector<float> buf(2 * 4096);
    EXPECT_EQ(player->render(buf.data(), 4096, false), 0u);  // stopped: nothing playing
    player->play(0);
    const struct {
        uint32_t frames;
        uint32_t playing;
    } steps[] = {{4096, 4096}, {16384, 16384}, {4096, 22050 - 20480}, {4096, 0}};
    for (const auto& step : steps) {
        buf.resize(2 * size_t(step.frames));
        EXPECT_EQ(player->render(buf.data(), step.frames, false), step.playing) << step.frames;
    }
    EXPECT_EQ(player->state(), SONG_ENDED);
}

TEST(SongRenderCount, SongEndingAtARequestsLastFrameCountsTheWholeRequest) {
    songc::Song song = songtest::base_song();
    songtest::note(song, 0, 0, 60, 100);
    songtest::note(song, 0, 128, 60, 0);
    const std::vector<uint8_t> image = songtest::encode(song);
    auto player = songtest::make_player();
    ASSERT_TRUE(player->open(image.data(), image.size(), 44100)) << player->error();
    player->play(0);
    std::vector<float> buf(2 * 22050);
    EXPECT_EQ(player->render(buf.data(), 22050, false), 22050u);
    EXPECT_EQ(player->state(), SONG_ENDED);
    EXPECT_EQ(player->render(buf.data(), 8, false), 0u);
}

}  // namespace
