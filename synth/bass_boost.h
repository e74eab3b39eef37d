// Bass boost: low-shelf biquad at 150 Hz (shelf slope 1) on interleaved
// stereo, up to about +12 dB below the shelf.
#pragma once

struct BassBoost {
  int enable;  // the boost value as an integer; 0 leaves the signal alone
  float a1, a2, b0, b1, b2;  // normalised by a0
  float x1_left, x1_right;   // previous (biased) input
  float x2_left, x2_right;   // input before that
  float y1_left, y1_right;   // previous output
  float y2_left, y2_right;   // output before that
};

// Per-block set-up from the boost value (0..128 byte scale) and the shelf
// sine and cosine sin/cos(2 pi 150 / sr). At 0 the coefficients are kept.
void bass_boost_setup(BassBoost* b, float boost, float shelf_sin, float shelf_cos);

// In place on `pairs` interleaved left/right pairs; nothing when disabled.
void bass_boost_render(BassBoost* b, float* buf, int pairs);
