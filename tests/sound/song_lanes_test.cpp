// Voices side by side in lanes give exactly the samples of the scalar
// chains: the game's song and a song that plays every program of the
// General MIDI benchmark instruments, many voices at once.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sound/song_image.h"
#include "sound/song_player.h"
#include "synth/voice_lanes.h"
#include "tests/sound/song_test_util.h"
#include "tools/songc/song_source.h"

namespace {

std::vector<float> render(const std::vector<uint8_t>& image, uint32_t frames, bool lanes) {
    synth_use_lanes(lanes);
    auto player = std::make_unique<SongPlayer>(1000);
    EXPECT_TRUE(player->open(image.data(), image.size(), 44100)) << player->error();
    player->play(0);
    std::vector<float> out(2 * size_t(frames));
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min<uint32_t>(3000, frames - done);
        player->render(out.data() + 2 * size_t(done), n, false);
        done += n;
    }
    synth_use_lanes(true);
    return out;
}

void expect_same_samples(const std::vector<uint8_t>& image, uint32_t frames) {
    const std::vector<float> scalar = render(image, frames, false);
    const std::vector<float> lanes = render(image, frames, true);
    double energy = 0;
    for (float x : scalar) energy += double(x) * x;
    EXPECT_GT(energy, 1.0);
    for (size_t i = 0; i < scalar.size(); ++i) {
        ASSERT_EQ(std::memcmp(&scalar[i], &lanes[i], sizeof(float)), 0)
            << "frame " << i / 2 << ": " << scalar[i] << " vs " << lanes[i];
    }
}

TEST(SongLanes, GameSongIsBitIdentical) {
    expect_same_samples(std::vector<uint8_t>(song_image, song_image + song_image_size), 44100 * 20);
}

TEST(SongLanes, EveryGeneralMidiProgramIsBitIdentical) {
    songc::Song song;
    std::string error;
    ASSERT_TRUE(songc::song_load_sources(
        {std::string(KOLVANE_SOURCE_DIR) + "/bench/perf/data/gm_instruments.kvs"}, &song, &error))
        << error;
    // Rounds of 15 channels (not the speech channel), each with the next
    // program and a four-note chord that overlaps the next round's.
    const uint32_t round = 160;
    for (int p = 0; p < 128; ++p) {
        const int ch = p % 15;
        const uint32_t at = uint32_t(p / 15) * round + uint32_t(ch);
        song.streams[ch][songc::kStreamProgram].push_back({at, uint8_t(p), 0});
        for (int k = 0; k < 4; ++k) {
            const uint8_t n = uint8_t(36 + (p * 7) % 36 + 4 * k);
            songtest::note(song, ch, at + 1 + uint32_t(k), n, uint8_t(70 + 10 * k));
            songtest::note(song, ch, at + 1 + uint32_t(k) + round + 40, n, 0);
        }
    }
    songc::song_sort(&song);
    const std::vector<uint8_t> image = songtest::encode(song);
    expect_same_samples(image, 44100 * 10);
}

}  // namespace
