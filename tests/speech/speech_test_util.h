// Helpers shared by the speech voice tests.
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "speech/speech.h"
#include "speech/tables.h"

// A speech state set up the way the synthesizer and the song player do it:
// cleared, rate set, initialised, phrase table handed over.
inline std::unique_ptr<SpeechState> make_speech(std::vector<const char*> phrases,
                                                uint32_t rate = 44100) {
    auto s = std::make_unique<SpeechState>();  // value-initialised: all zero
    speech_set_rate(s.get(), rate);
    speech_init(s.get());
    speech_set_phrases(s.get(), phrases.data(), static_cast<int>(phrases.size()));
    return s;
}

inline const float* frame_floats(const SpeechFrame& f) {
    return reinterpret_cast<const float*>(&f);
}

// Largest relative difference between two frames' 25 floats.
inline float frame_difference(const SpeechFrame& x, const SpeechFrame& y) {
    float worst = 0.0f;
    for (int i = 0; i < kSpeechFrameFloats; ++i) {
        const float a = frame_floats(x)[i], b = frame_floats(y)[i];
        const float d = std::fabs(a - b) / std::fmax(1e-6f, std::fmax(std::fabs(a), std::fabs(b)));
        worst = std::fmax(worst, d);
    }
    return worst;
}
