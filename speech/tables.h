// Field layout of a target-table row.
#pragma once

#include "speech/speech.h"

enum SpeechField : int {
    kFieldR1Freq = 0,
    kFieldR1Bw,
    kFieldR2Freq,
    kFieldR2Bw,
    kFieldR3Freq,
    kFieldR3Bw,
    kFieldR0Freq,
    kFieldVoicing,
    kFieldAspiration,
    kFieldFrication,
    kFieldBypass,
    kFieldR1Level,
    kFieldR2Level,
    kFieldR3Level,
    kFieldR4Level,
    kFieldR0Level,
    kFieldR56Level,
    kFieldDuration,
    kFieldDominance,
};

// Computes `out` from target rows a (approached) and b (left) at position t
// (t = 0 gives a, t = 1 gives b), with the state's formant scale and rate.
void speech_target_frame(const SpeechState* s, SpeechFrame* out, int row_a, int row_b, float t);
