// Time of the scene pass on the GPU, for the frame-rate display: a timer
// query around the scene pass, read back a few frames later so the
// processor never waits for it. Off until scene_timer_enable(true).
#pragma once

// Turns measuring on or off. Needs the renderer's context current; false
// when the context has no timer queries (then nothing is measured).
bool scene_timer_enable(bool on);

// Around the scene pass; nothing when measuring is off.
void scene_timer_begin();
void scene_timer_end();

// The latest scene-pass time read back, in milliseconds; -1 before the first.
float scene_timer_ms();

// The latest reading when it is new since the last call: true with *ms set
// once per reading, false when none has arrived since.
bool scene_timer_take(float* ms);
