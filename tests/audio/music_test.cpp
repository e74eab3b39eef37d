// The game's music on the test device: start, what reaches the ring, the
// minute restart under the lock while the fill thread renders, and the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "audio_test_util.h"
#include "platform/audio_device_double.h"
#include "sound/music.h"
#include "sound/song_image.h"
#include "sound/song_player.h"
#include "sound/stream.h"

namespace {

// The first frames of the game's song from 0 as 16-bit samples at the volume.
std::vector<int16_t> reference_start(uint32_t frames, float volume = 0.2f) {
    static SongPlayer player(1000);
    EXPECT_TRUE(player.open(song_image, song_image_size, 44100));
    player.play(0);
    std::vector<float> floats(2 * frames);
    player.render(floats.data(), frames, false);
    player.close();
    std::vector<int16_t> pcm(2 * frames);
    for (uint32_t i = 0; i < 2 * frames; ++i) pcm[i] = sound_convert(floats[i], volume * 32768.0f);
    return pcm;
}

// The game player's state, read under the output lock.
SongPlayState locked_state() {
    sound_lock();
    SongPlayState state = music_player().state();
    sound_unlock();
    return state;
}

bool any_sound(const std::vector<int16_t>& pcm) {
    for (int16_t s : pcm)
        if (s != 0) return true;
    return false;
}

class MusicTest : public ::testing::Test {
protected:
    void SetUp() override {
        audio_device_use_double(true);
        audio_double_reset();
    }
    void TearDown() override {
        music_end();
        music_set_muted(false);
        music_set_volume(0.2f);
        audio_double_reset();
    }
};

// Moves the test cursor on by bytes from where the fill thread last left the
// write position (the cursor, whose steps are multiples of 32) and returns
// the ring samples that the next pass writes there. before runs first, in
// the same hold of the output lock.
std::vector<int16_t> next_ring_samples(uint32_t bytes, void (*before)() = nullptr) {
    uint32_t from = 0;
    change_then_wait_pass([&] {
        if (before) before();
        audio_double_set_cursor_step(0);
        from = audio_double_cursor();
        audio_double_set_cursor(from + bytes);
    });
    LockedRing ring;
    std::vector<int16_t> samples(bytes / 2);
    for (uint32_t i = 0; i < bytes / 2; ++i) samples[i] = ring.sample(from / 2 + i);
    return samples;
}

TEST_F(MusicTest, StartPlaysTheSongFromZeroAtVolumePointTwo) {
    music_init();
    EXPECT_TRUE(sound_thread_alive());
    EXPECT_EQ(locked_state(), SONG_PLAYING);
    const std::vector<int16_t> expected = reference_start(2048);
    ASSERT_TRUE(any_sound(expected)) << "the song's first 2048 frames are silent: pick a longer stretch";
    EXPECT_EQ(next_ring_samples(8192), expected);
}

TEST_F(MusicTest, EndStopsTheStreamThenClosesThePlayer) {
    music_init();
    music_end();
    EXPECT_FALSE(sound_thread_alive());
    EXPECT_FALSE(music_player().is_open());
    EXPECT_EQ(audio_double_live_objects(), 0);
    EXPECT_EQ(audio_double_journal_lines("release"),
              (std::vector<std::string>{"release ring", "release primary", "release device"}));
}

TEST_F(MusicTest, WithoutADeviceTheSongStillStartsSilently) {
    audio_double_set_failures(AUDIO_DOUBLE_CREATE);
    music_init();
    EXPECT_FALSE(sound_thread_alive());
    EXPECT_EQ(locked_state(), SONG_PLAYING);
    music_restart();
    EXPECT_EQ(locked_state(), SONG_PLAYING);
    music_end();
    EXPECT_FALSE(music_player().is_open());
}

// The fill thread renders the player on a real thread while the main thread
// restarts it under the lock, many times; a ThreadSanitizer build checks that
// the two never touch the player at once. Afterwards a restart still gives
// the song's start.
TEST_F(MusicTest, RestartsUnderTheLockWhileTheFillThreadRenders) {
    audio_double_set_cursor_step(928 * 4);  // about 21 ms of sound per pass
    music_init();
    const uint32_t passes = sound_pass_count();
    for (int i = 0; i < 200; ++i) {
        music_restart();
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 500 * (i % 7)));
    }
    EXPECT_GT(sound_pass_count(), passes + 10) << "the fill thread hardly ran during the restarts";
    EXPECT_EQ(locked_state(), SONG_PLAYING);

    // The lock is recursive: a restart inside a held lock, then one pass.
    EXPECT_EQ(next_ring_samples(8192, music_restart), reference_start(2048));
}

// The player's volume option sets the output volume from the start; the
// mute silences the output and unmuting brings the volume back, mid-song.
TEST_F(MusicTest, VolumeOptionAndMuteReachTheRing) {
    EXPECT_EQ(music_volume(), 0.2f);
    music_set_volume(0.7f);
    music_init();
    const std::vector<int16_t> loud = reference_start(2048, 0.7f);
    ASSERT_NE(loud, reference_start(2048));
    EXPECT_EQ(next_ring_samples(8192), loud);

    music_set_muted(true);
    const std::vector<int16_t> muted = next_ring_samples(8192, music_restart);
    EXPECT_FALSE(any_sound(muted));
    music_set_muted(false);
    EXPECT_EQ(next_ring_samples(8192, music_restart), loud);
    music_set_volume(0.0f);
    EXPECT_FALSE(any_sound(next_ring_samples(8192, music_restart)));
}

}  // namespace
