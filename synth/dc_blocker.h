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

// One sample, for plain floats and for voices side by side (Lane4).
template <typename T>
inline T dc_blocker_step(T x, T& x_prev, T& y_prev, T coef) {
  T y = (coef * y_prev - x_prev) + x;
  // Adding and removing 2^-18 rounds away everything far below it, so a
  // decaying output reaches exact zero instead of lingering as denormals.
  y = (y + T(1.0f / 262144.0f)) - T(1.0f / 262144.0f);
  x_prev = x;
  y_prev = y;
  return y;
}
