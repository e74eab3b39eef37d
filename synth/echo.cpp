/*
 * Binds the generic modulated delay to the echo's fixed line length and to its send-bus render
 * forms, with no state of its own.
 */
#include "synth/echo.h"

void echo_attach(ModDelay* e, float* left_line, float* right_line) {
  // Every attach passes kEchoLineLength, so both lines must hold that many floats.
  mod_delay_attach(e, left_line, right_line, kEchoLineLength);
}

void echo_setup(ModDelay* e, const float* params, float rate_ratio) {
  mod_delay_setup(e, params, rate_ratio);
}

void echo_render(ModDelay* e, const float* send, float* mix, int count) {
  mod_delay_render_send(e, send, mix, count);
}

void echo_render_cut(ModDelay* e, const float* send, float* mix, int count, DcBlockerStereo* dc,
                     float coef, MasterCut* m) {
  mod_delay_render_send_cut(e, send, mix, count, dc, coef, m);
}
