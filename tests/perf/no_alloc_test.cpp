// Nothing is allocated per frame or on the sound thread: operator new of
// the whole test binary is counted while intro_frame runs through scripted
// play (without OpenGL) and while the song player and the engine render.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "alloc_counter.h"
#include "bench/perf/scripted_play.h"
#include "game/balls.h"
#include "game/enemies.h"
#include "game/rules.h"
#include "sound/song_format.h"
#include "sound/song_image.h"
#include "sound/song_player.h"
#include "synth/synth.h"

namespace {

TEST(PerfNoAlloc, CounterSeesAnAllocation)
{
    const long before = allocation_count();
    auto p = std::make_unique<int>(1);
    EXPECT_EQ(allocation_count() - before, 1);
}

TEST(PerfNoAlloc, IntroFrameWithoutGlAllocatesNothingInScriptedPlay)
{
    ASSERT_TRUE(scripted_play_open());
    intro_frame(scripted_time(0));  // first frame outside the count
    const int frames = 45000 / SCRIPTED_FRAME_MS;  // walk, fire, laser, ball gun again
    int shots_seen = 0, enemies_seen = 0;
    const long before = allocation_count();
    for (int f = 1; f < frames; ++f) {
        scripted_input(f);
        intro_frame(scripted_time(f));
        for (int i = PLAYER_SHOT_SLOT; i < NR_BALLS; ++i) shots_seen += balls[i].life > 0.0f;
        for (const EnemyState& e : enemies) enemies_seen += e.state > 0.0f;
    }
    const long counted = allocation_count() - before;
    scripted_play_close();
    EXPECT_EQ(counted, 0);
    // The script did exercise firing and enemies.
    EXPECT_GT(shots_seen, 0);
    EXPECT_GT(enemies_seen, 0);
}

TEST(PerfNoAlloc, SongPlayerRenderAllocatesNothing)
{
    auto player = std::make_unique<SongPlayer>(1000);
    ASSERT_TRUE(player->open(song_image, song_image_size, 44100)) << player->error();
    std::vector<float> out(2 * 1024);
    player->play(0);
    const long before = allocation_count();
    // Odd pass lengths so passes end inside blocks; the whole song, its
    // ending and decay, a restart as the minute loop does, and a fade.
    uint64_t frames = 0;
    while (player->state() == SONG_PLAYING) {
        player->render(out.data(), 941, false);
        frames += 941;
    }
    EXPECT_EQ(player->state(), SONG_ENDED);
    player->render(out.data(), 1024, true);
    player->stop(0);
    player->play(0);
    player->render(out.data(), 1000, false);
    player->play(30000);
    player->stop(100);
    for (int i = 0; i < 6; ++i) player->render(out.data(), 1024, false);
    const long counted = allocation_count() - before;
    EXPECT_EQ(counted, 0);
    EXPECT_GT(frames, 44100u * 10);  // the song did play (about a minute today)
    EXPECT_EQ(player->state(), SONG_STOPPED);
}

TEST(PerfNoAlloc, SynthRenderWithEveryChannelAndSpeechAllocatesNothing)
{
    // The game song's patch bank and global block, a note on every channel
    // (channel 15 speaks) with the song's programs in turn.
    SongLayout song{};
    ASSERT_TRUE(song_parse(song_image, song_image_size, &song, nullptr, 0));
    const PatchMap map{song.patches, song.patches_size};
    std::vector<uint8_t> globals(SONG_GLOBALS_READ + 2, 0);
    std::copy_n(song.globals, std::min<size_t>(song.globals_size, globals.size()), globals.begin());
    auto state = std::make_unique<SynthState>();
    ASSERT_TRUE(synth_init(state.get(), &map, 44100));
    synth_set_globals(state.get(), globals.data());
    const char* phrase = "hEH lOW";
    speech_set_phrases(synth_speech_state(state.get()), &phrase, 1);
    std::vector<uint8_t> events;
    for (int ch = 0; ch < 16; ++ch) {
        events.insert(events.end(), {uint8_t(0xC0 | ch), uint8_t(ch % song.program_count)});
        events.insert(events.end(), {uint8_t(0x90 | ch), uint8_t(48 + ch), 100});
    }
    events.push_back(kSynthEventEnd);
    const uint8_t off[] = {0x8F, 63, 0, 0x90, 48, 0, kSynthEventEnd};
    std::vector<float> out(2 * 1000), left(1000), right(1000);

    const long before = allocation_count();
    synth_process_events(state.get(), events.data());
    for (int i = 0; i < 40; ++i) synth_render(state.get(), out.data(), 1000, nullptr, i & 1);
    synth_render(state.get(), left.data(), 1000, right.data(), 0);
    synth_process_events(state.get(), off);
    synth_render(state.get(), out.data(), 777, nullptr, 0);
    const long counted = allocation_count() - before;
    EXPECT_EQ(counted, 0);
    float peak = 0.0f;
    for (float v : out) peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, 0.0f);
}

}  // namespace
