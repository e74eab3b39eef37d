// DC blockers: one-pole high-pass y = R y' - x' + x with a flush of values
// far below 2^-18 to zero. R is the engine's DC coefficient 1 - 126 / sr.
#pragma once

struct DcBlocker {
  float x_prev;
  float y_prev;
};

struct DcBlockerStereo {
  float x_prev_left;
  float y_prev_left;
  float x_prev_right;
  float y_prev_right;
};

void dc_blocker_clear(DcBlocker* b);
void dc_blocker_clear_stereo(DcBlockerStereo* b);

// In place on `count` mono samples.
void dc_blocker_render(DcBlocker* b, float* buf, int count, float coef);

// In place on `pairs` interleaved left/right pairs, each side on its own.
void dc_blocker_render_stereo(DcBlockerStereo* b, float* buf, int pairs, float coef);
