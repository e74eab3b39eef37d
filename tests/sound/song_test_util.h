// Small song images for the song tests, built through the song compiler.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sound/song_player.h"
#include "tools/songc/song_model.h"
#include "tools/songc/song_params.h"

namespace songtest {

// A sine instrument with a slow decay, so that notes are audible and fade.
inline std::vector<uint8_t> sine_record(uint8_t polyphony = 8) {
    std::vector<uint8_t> r(songc::kRecordParams);
    for (int i = 0; i < songc::kRecordParams; ++i) r[i] = songc::record_param_default(i);
    auto set = [&](const char* name, uint8_t v) { r[songc::record_param_index(name)] = v; };
    set("osc1_mode", 3);
    set("osc1_volume", 100);
    set("env1_decay", 80);
    set("env1_sustain", 0);
    set("env1_sustain_time", 64);
    set("env1_release", 80);
    set("env1_amplify", 127);
    set("volume", 100);
    r.push_back(polyphony);
    r.push_back(0); // no routes
    return r;
}

// A song with one sine program per used program number and no phrases.
inline songc::Song base_song(int programs = 1) {
    songc::Song s;
    s.division = 128;
    s.globals.assign(23, 0);
    s.globals[4] = 64;  // echo off
    s.globals[5] = 64;
    s.globals[12] = 127;
    for (int i = 0; i < programs; ++i) s.programs.push_back(sine_record());
    return s;
}

inline std::vector<uint8_t> encode(const songc::Song& song) {
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_TRUE(songc::song_encode(song, &image, &error)) << error;
    return image;
}

inline void note(songc::Song& s, int ch, uint32_t tick, uint8_t n, uint8_t vel) {
    s.streams[ch][songc::kStreamNote].push_back({tick, n, vel});
}

// The message bytes of every processing of events, with the song frame
// before which it took effect.
struct Processing {
    std::vector<uint8_t> bytes;
    uint64_t frame;
    bool operator==(const Processing&) const = default;
};

struct Recorder {
    std::vector<Processing> log;
    const SongPlayer* player = nullptr;

    static void observe(void* context, const uint8_t* events, uint32_t size) {
        auto* r = static_cast<Recorder*>(context);
        r->log.push_back({std::vector<uint8_t>(events, events + size), r->player->position()});
    }
    void attach(SongPlayer& p) {
        player = &p;
        p.set_event_observer(&Recorder::observe, this);
    }
};

inline std::unique_ptr<SongPlayer> make_player(int32_t divisor = 1000) {
    return std::make_unique<SongPlayer>(divisor);
}

} // namespace songtest
