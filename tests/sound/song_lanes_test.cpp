// Voices and channel chains side by side in lanes give exactly the samples
// of the scalar chains: the game's song, a song that plays every program of
// the General MIDI benchmark instruments, many voices at once, and a song
// whose sixteen channels use every kind of channel chain.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sound/song_image.h"
#include "sound/song_player.h"
#include "synth/channel_lanes.h"
#include "synth/voice_lanes.h"
#include "tests/sound/song_test_util.h"
#include "tools/songc/song_source.h"

namespace {

std::vector<float> render(const std::vector<uint8_t>& image, uint32_t frames, bool lanes) {
    synth_use_lanes(lanes);
    synth_use_channel_lanes(lanes);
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
    synth_use_channel_lanes(true);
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

// Sixteen channels, each with its own program: effect orders 0 and 1, every
// distortion and compressor mode, bass boost on and off, chorus on and off,
// aux sends, channels that receive from the aux buses and voices that read
// them (those run alone, in channel order), the speech channel. Notes come
// and go at different times on each channel, so the set of channels that
// run side by side changes from block to block (more than one group of
// them at times, groups of odd size) and chains stop and resume with tails
// in their state. Run twice: as listed, and without distortions, RMS
// compressors and the second effect order, so that every group runs its
// chains from the first DC blocker to the second in one loop.
TEST(SongLanes, EveryKindOfChannelChainIsBitIdentical) {
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "only lane stages between the DC blockers" : "every kind of chain");
        struct ChannelSetup {
            const char* name;
            uint8_t value;
        };
        const std::vector<std::vector<ChannelSetup>> setups = {
            {{"bass_boost", 40}, {"comp_mode", 1}, {"chan_dist_mode", 1}, {"chan_dist_gain", 50},
             {"chan_dist_param1", 110}, {"delay_amount", 88}, {"delay_left", 2}, {"delay_right", 3},
             {"delay_mod_rate", 34}, {"delay_mod_depth", 14}},
            {{"effect_order", 1}, {"delay_amount", 20}, {"delay_feedback", 90}, {"delay_left", 9},
             {"delay_right", 5}, {"chan_dist_mode", 2}, {"chan_dist_param1", 90}, {"comp_mode", 2},
             {"comp_stereo", 1}, {"comp_lookahead", 30}, {"comp_ratio", 100}, {"comp_threshold", 60},
             {"aux_a_send", 90}},
            {{"aux_a_receive", 70}, {"bass_boost", 100}, {"comp_mode", 1}, {"comp_stereo", 1},
             {"comp_ratio", 127}, {"comp_threshold", 50}, {"comp_attack", 20}},
            {{"aux_b_send", 80}, {"chan_dist_mode", 3}, {"chan_dist_param1", 3}, {"chan_dist_param2", 1},
             {"effect_order", 1}, {"bass_boost", 127}},
            {{"chan_dist_mode", 4}, {"chan_dist_param1", 100}, {"comp_mode", 2}, {"comp_lookahead", 50},
             {"comp_ratio", 64}, {"comp_threshold", 40}, {"comp_auto_gain", 1}},
            {{"chan_dist_mode", 6}, {"chan_dist_param1", 70}, {"chan_dist_param2", 90},
             {"delay_amount", 100}, {"delay_left", 40}, {"delay_right", 41}, {"delay_mod_depth", 60},
             {"delay_mod_rate", 80}, {"delay_mod_phase", 20}, {"bass_boost", 1}},
            {{"effect_order", 1}, {"chan_dist_mode", 10}, {"chan_dist_param1", 50},
             {"chan_dist_param2", 100}, {"delay_amount", 40}, {"reverb_send", 90}, {"echo_send", 60}},
            {{"bass_boost", 64}, {"comp_mode", 1}, {"comp_ratio", 90}, {"comp_threshold", 30}},
            {{"aux_b_receive", 100}, {"effect_order", 1}, {"delay_amount", 90}, {"bass_boost", 20}},
            {{"effect_order", 1}, {"bass_boost", 90}, {"chan_dist_mode", 1}, {"delay_amount", 70}},
            {{"comp_mode", 1}, {"comp_stereo", 1}, {"comp_ratio", 120}, {"comp_threshold", 20},
             {"comp_release", 50}, {"comp_lookahead", 3}},
            {{"bass_boost", 10}, {"chan_dist_mode", 11}, {"chan_dist_param1", 90}},
            {{"delay_amount", 0}, {"delay_feedback", 30}, {"delay_left", 100}, {"delay_right", 120},
             {"comp_mode", 1}, {"comp_threshold", 15}, {"comp_ratio", 100}},
            {{"bass_boost", 127}, {"comp_mode", 1}, {"comp_lookahead", 127}, {"comp_ratio", 50},
             {"comp_threshold", 10}},
            {{"effect_order", 1}, {"chan_dist_mode", 2}, {"chan_dist_gain", 90}},
            {{"bass_boost", 50}, {"delay_amount", 96}},
        };
        songc::Song song = songtest::base_song(kSynthChannels);
        song.globals[0] = 42;  // reverb
        song.globals[3] = 63;
        song.globals[4] = 90;  // echo
        song.globals[6] = 30;
        song.globals[7] = 34;
        for (int ch = 0; ch < kSynthChannels; ++ch) {
            std::vector<uint8_t>& r = song.programs[ch];
            for (const ChannelSetup& c : setups[ch]) {
                const std::string name = c.name;
                if (plain && (name.rfind("chan_dist_", 0) == 0 || name == "effect_order" ||
                              (name == "comp_mode" && c.value == 2))) {
                    continue;
                }
                r[songc::record_param_index(c.name)] = c.value;
            }
            r[songc::record_param_index("pan")] = uint8_t(16 + 6 * ch);  // left and right differ
            r[songc::record_param_index("osc1_mode")] = ch % 2 ? 1 : 3;  // saw or sine
            r[songc::record_param_index("env1_decay")] = uint8_t(30 + 2 * ch);
            r[songc::record_param_index("env1_release")] = 30;
            if (ch == 3) {  // a voice that rings with what channel 1 sends
                r[songc::record_param_index("osc2_mode")] = 6;
                r[songc::record_param_index("osc2_volume")] = 100;
            }
            song.streams[ch][songc::kStreamProgram].push_back({0, uint8_t(ch), 0});
            // Bursts of notes with gaps long enough for the voices to end.
            const uint32_t period = 300 + 37 * uint32_t(ch);
            std::vector<uint32_t> starts = {1500 + uint32_t(ch)};  // all at once: two groups
            for (uint32_t at = 8 + 23 * uint32_t(ch); at < 2400; at += period) starts.push_back(at);
            for (const uint32_t at : starts) {
                for (int k = 0; k < 3; ++k) {
                    const uint8_t n = uint8_t(40 + (ch * 5 + 7 * k + at / 97) % 40);
                    songtest::note(song, ch, at + 16 * uint32_t(k), n, uint8_t(90 + 10 * k));
                    songtest::note(song, ch, at + 16 * uint32_t(k) + 60, n, 0);
                }
            }
        }
        songc::song_sort(&song);
        expect_same_samples(songtest::encode(song), 44100 * 8);
    }
}

}  // namespace
