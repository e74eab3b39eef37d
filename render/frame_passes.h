// The GPU part of a frame: before the game work the scene pass's target and
// pipeline are bound and the time set; after it the three blocks are
// uploaded, the scene is drawn into the 1080 x 720 texture and the post pass
// draws that texture with glow and HUD to the window.
#pragma once

#include "render/gl_api.h"
#include <cstdint>

// Where the post pass draws in the window: the largest rectangle of the
// scene's 3:2 shape centred in the client area.
struct PresentRect {
    int x;       // from the left edge
    int y;       // from the bottom edge
    int width;
    int height;
};
PresentRect letterbox_rect(int client_width, int client_height);

// Letterboxed presentation, used with a render scale below 1 or fullscreen.
// When on, render_frame_end draws the scene pass over the whole scene
// texture and the post pass into letterbox_rect of the window's client
// area, the bars black, with the crosshair at that rectangle's centre. When
// off (the default) both passes use the viewport the window procedure sets
// and the crosshair sits at half the resolution in fpar.
extern bool render_letterbox;

// Binds scene_framebuffer and scene_pipeline; fpar[0].x = elapsed_ms / 1000.
void render_frame_begin(int32_t elapsed_ms);

// Replaces the whole of each uniform buffer with its processor image, in
// the order lights, balls, enemies (enemy_block is packed from the enemies
// first); the uniform-buffer target is left at 0.
void render_upload_blocks();

// fpar to the scene program chosen for this frame (scene_variants.h; its
// pipeline bound for the draw, scene_pipeline again after it), then one
// rectangle over the viewport into the bound framebuffer (scene_framebuffer
// after render_frame_begin).
void render_scene_pass();

// Binds the framebuffer target (0: the window), post_pipeline and the scene
// texture on unit 0, gives fpar and the crosshair's centre (location 4) to
// post_program, draws one rectangle and unbinds the texture.
void render_post_pass_into(GLuint framebuffer);

// render_post_pass_into the window's default framebuffer.
void render_post_pass();

// The end of a frame: uploads, scene pass, post pass.
void render_frame_end();
