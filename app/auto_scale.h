// Dynamic resolution: picks the render scale from the measured time of the
// scene pass so that it fits a frame-time budget. The scene pass costs about
// in proportion to its pixels, i.e. to scale squared, so a measurement
// tells the scale that would meet the budget. To stay stable a change aims
// well below the budget: the scale goes down as soon as the median of a few
// fresh measurements is over the budget (a heavy view must not stutter), and
// up by small steps only while the upper quartile of many says a step more
// still keeps the aim, so a noisy timer makes it careful, not restless.
// Plain data, no clock of its own: each call gives one measurement, so tests
// drive it with a fake timer.
#pragma once

constexpr float AUTO_SCALE_MIN = 0.25f;
constexpr float AUTO_SCALE_MAX = 1.0f;
constexpr float AUTO_SCALE_STEP = 0.025f;  // scales are whole multiples of this (27 x 18 pixels)
constexpr float AUTO_SCALE_START = 0.5f;

constexpr int AUTO_SCALE_SAMPLES = 15;     // measurements kept for the median
constexpr int AUTO_SCALE_SETTLE = 4;       // measurements ignored after a change (the timer lags)

struct AutoScale {
    float budget_ms;      // the scene pass's share of one frame at the target rate
    float scale;          // current scale, a multiple of AUTO_SCALE_STEP in [MIN, MAX]
    float samples[AUTO_SCALE_SAMPLES];
    int count;            // measurements since the last change, up to AUTO_SCALE_SAMPLES
    int next;             // ring position of the next measurement
    int settle;           // measurements still to ignore
};

// Starts at AUTO_SCALE_START with no measurement, for target_fps frames per
// second (clamped to 1..1000).
void auto_scale_init(AutoScale* a, float target_fps);

// One scene-pass time in milliseconds, taken at the current scale. Returns
// true when the scale changed (then the scene must be drawn at the new
// a->scale from the next frame on). Times that are not finite or not
// positive are ignored.
bool auto_scale_update(AutoScale* a, float scene_ms);
