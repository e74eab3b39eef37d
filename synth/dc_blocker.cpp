/*
 * Clears the DC blockers and runs them in place over mono or interleaved stereo buffers, one
 * sample at a time through dc_blocker_step.
 */
#include "synth/dc_blocker.h"

void dc_blocker_clear(DcBlocker* b) {
  b->x_prev = 0.0f;
  b->y_prev = 0.0f;
}

void dc_blocker_clear_stereo(DcBlockerStereo* b) {
  b->x_prev_left = 0.0f;
  b->y_prev_left = 0.0f;
  b->x_prev_right = 0.0f;
  b->y_prev_right = 0.0f;
}

void dc_blocker_render(DcBlocker* b, float* buf, int count, float coef) {
  // The state sits in locals during the loop and is stored back afterwards, so consecutive blocks
  // continue one filter without a gap.
  float xp = b->x_prev, yp = b->y_prev;
  for (int i = 0; i < count; ++i) buf[i] = dc_blocker_step(buf[i], xp, yp, coef);
  b->x_prev = xp;
  b->y_prev = yp;
}

void dc_blocker_render_stereo(DcBlockerStereo* b, float* buf, int pairs, float coef) {
  float xl = b->x_prev_left, yl = b->y_prev_left;
  float xr = b->x_prev_right, yr = b->y_prev_right;
  // Even indices are left and odd indices right, and each side keeps its own history.
  for (int i = 0; i < pairs; ++i) {
    buf[2 * i] = dc_blocker_step(buf[2 * i], xl, yl, coef);
    buf[2 * i + 1] = dc_blocker_step(buf[2 * i + 1], xr, yr, coef);
  }
  b->x_prev_left = xl;
  b->y_prev_left = yl;
  b->x_prev_right = xr;
  b->y_prev_right = yr;
}
