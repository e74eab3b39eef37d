// Compressor with look-ahead: peak or RMS detection, linked (mid signal) or
// per side, attack/release smoothing of the gain, and a look-ahead delay so
// that the gain falls before a loud part reaches the output. Serves every
// channel and the master section.
#pragma once

#include "synth/master_cut.h"

constexpr int kCompLookAheadPairs = 5700;
constexpr int kCompRmsWindow = 8192;
// Mode code bits.
constexpr int kCompModeRms = 1;       // else peak
constexpr int kCompModeSeparate = 2;  // else linked on the mid signal
constexpr int kCompModeOff = 4;
constexpr float kCompPeakDecay = 0.999800026f;  // peak detector, per sample

struct Compressor {
  int mode_code;       // bit 2 off; bit 0 RMS (else peak); bit 1 per side (else linked)
  int prev_mode_code;  // for detecting a mode change
  float threshold_recip;  // 1 / T
  float ratio;            // 0..1
  float output_gain;
  float attack_coef;   // per sample
  float release_coef;  // per sample
  int look_ahead;      // samples
  int look_ahead_pos;  // ring index
  float gain_left, gain_right;
  float peak_left, peak_right;  // the linked detector uses the left one
  int rms_pos;
  float rms_sum_left, rms_sum_right;  // the linked detector uses the left one
  float look_ahead_line[2 * kCompLookAheadPairs];  // interleaved pairs
  float rms_window[2 * kCompRmsWindow];  // pairs; the linked detector uses the first 8192 floats
};

// Start state: everything zero, mode code 2, previous mode code 0. A first
// mode code of 0 (peak, linked) therefore does not reset, and the gains
// start at 0.
void compressor_init(Compressor* c);

// Set-up from nine consecutive parameter values on the 0..128 byte scale:
// mode, stereo, auto gain, look-ahead, threshold, ratio, attack, release,
// output gain. A changed mode code resets detectors and gains.
void compressor_setup(Compressor* c, const float* params);

// In place on `pairs` interleaved pairs. The detector runs inside the gain
// loop; `detector` (2 * pairs floats of scratch space) is no longer used.
void compressor_render(Compressor* c, float* buf, float* detector, int pairs);

// The master DC blocker `dc` (coefficient `coef`) and cut `m` on each pair,
// then the compressor, in one loop: the same samples as
// master_dc_cut_render followed by compressor_render, with the cut's
// recurrences overlapping the compressor's.
void compressor_render_cut(Compressor* c, float* buf, int pairs, DcBlockerStereo* dc, float coef,
                           MasterCut* m);
