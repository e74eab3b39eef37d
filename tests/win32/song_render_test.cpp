// The game's song rendered by the Windows build, sample for sample against
// kolvane-song render of the Linux build (KOLVANE_SONG_RAW, raw 16-bit
// stereo, named by scripts/test-windows): the synthesizer and the speech
// voice give the same numbers on both runtimes.
#include <gtest/gtest.h>

#include "sound/song_image.h"
#include "sound/song_player.h"
#include "sound/stream.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

TEST(SongRender, EqualsTheLinuxRendering) {
    const char* path = std::getenv("KOLVANE_SONG_RAW");
    ASSERT_NE(path, nullptr) << "run through scripts/test-windows";
    std::vector<int16_t> expected(44100 * 2 * 60);
    FILE* file = std::fopen(path, "rb");
    ASSERT_NE(file, nullptr) << path;
    expected.resize(std::fread(expected.data(), sizeof expected[0], expected.size(), file));
    std::fclose(file);
    ASSERT_GE(expected.size(), 44100u * 2 * 10) << "less than 10 s of reference";

    static SongPlayer player(1000);
    ASSERT_TRUE(player.open(song_image, song_image_size, 44100));
    player.play(0);
    const float scale = 0.2f * 32768.0f;  // the game's volume
    std::vector<float> block(2 * 4096);
    size_t done = 0;
    while (done < expected.size()) {
        const uint32_t frames = static_cast<uint32_t>(std::min<size_t>(4096, (expected.size() - done) / 2));
        player.render(block.data(), frames, false);
        for (uint32_t i = 0; i < 2 * frames; ++i, ++done)
            ASSERT_EQ(sound_convert(block[i], scale), expected[done]) << "frame " << done / 2 << " channel " << done % 2;
    }
    player.close();
}

}  // namespace
