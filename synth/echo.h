// Master echo: the modulated delay on two 32768-float lines in send form.
#pragma once

#include "synth/mod_delay.h"

constexpr int kEchoLineLength = 32768;

// Attaches the two lines and clears them.
void echo_attach(ModDelay* e, float* left_line, float* right_line);

// Set-up from the seven global values 4..10: amount, feedback, left time,
// right time, rate, depth, phase offset.
void echo_setup(ModDelay* e, const float* params, float rate_ratio);

// Runs `count` samples of the mono echo send bus, adding into the
// interleaved master mix. Amount 64 (wet 0) does nothing at all.
void echo_render(ModDelay* e, const float* send, float* mix, int count);

// echo_render and then the master DC blocker and cut on the mix, in one
// loop (see mod_delay_render_send_cut).
void echo_render_cut(ModDelay* e, const float* send, float* mix, int count, DcBlockerStereo* dc,
                     float coef, MasterCut* m);
