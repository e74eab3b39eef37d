// Test harness for the scene shader: one window with its OpenGL context
// (SDL offscreen driver, Mesa llvmpipe), the renderer set up by intro_init,
// the game put in its starting state, and the scene pass read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "game/vec.h"

struct SceneImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // rows from the top of the image down

    // Channel c (0 r, 1 g, 2 b) of the pixel x from the left, y from the top.
    int at(int x, int y, int c) const { return rgba[(static_cast<size_t>(y) * width + x) * 4 + c]; }
};

// Opens the window and context once and runs intro_init; false on failure.
bool scene_open();

// Game state as intro_init leaves it, the eye and view taken from the
// player and the camera, the ball image packed; time in seconds.
void scene_start_state(float time);

// Sets the eye and the view direction (fpar[1].xyz, fpar[2].xyz).
void scene_set_view(Vec3 eye, Vec3 view);

// Uploads the blocks, runs the scene pass into the 1080 x 720 texture and
// reads it back.
SceneImage scene_render();

// As scene_render, but the scene pass shades only the pixels of the
// rectangle (x, y from the top left, w x h); the rest of the image keeps
// what the texture held before.
SceneImage scene_render_region(int x, int y, int w, int h);

// The raw colours a scene text computes, before the texture's 8-bit
// format rounds and clamps them (so NaN and infinity stay visible).
struct SceneFloatImage {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;  // rows from the top of the image down

    float at(int x, int y, int c) const { return rgba[(static_cast<size_t>(y) * width + x) * 4 + c]; }
};

// A scene text of one's own (a variant of the scene shader), built as a
// separable fragment program in a pipeline with the renderer's vertex
// stage (kept until the process ends). Returns zeros and fills log when
// it does not link.
struct SceneProgram {
    unsigned program = 0;
    unsigned pipeline = 0;
};
SceneProgram scene_build_program(const std::string& text, std::string* log);

// Runs the scene pass of that program over the rectangle (x, y from the
// top left, w x h) into a 32-bit float target and reads it back; pixels
// outside the rectangle hold 0.
SceneFloatImage scene_render_float(const SceneProgram& scene, int x, int y, int w, int h);

// Writes the image as a PNG file (for looking at a failing view).
bool scene_write_png(const SceneImage& image, const char* path);

// A pixel is sky when its blue channel is saturated: the sky's colour has
// blue 1 and more, while the lit level stays well below it.
bool is_sky(const SceneImage& image, int x, int y);
