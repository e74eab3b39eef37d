// Scene programs specialised per frame. From the one scene text the renderer
// builds, at start-up and again on every rebuild, a program for each
// combination of what a frame fixes for all its pixels: the weapon selected,
// whether the laser beam is drawn, whether the flash light can add anything.
// The shader leaves out the work whose result such a #define settles (see the
// head of shaders/fragment_shader.glsl); at the exact quality level every
// specialised program draws the same pixels as the general scene_program.
//
// The quality level (set before intro_init) selects the #define KV_QUALITY
// the specialised programs are built with: lower levels draw a cheaper,
// different picture. The general scene_program is always the exact one.
#pragma once

#include <GL/gl.h>

enum SceneQuality { QUALITY_EXACT = 0, QUALITY_HIGH = 1, QUALITY_MEDIUM = 2, QUALITY_LOW = 3 };

// "exact", "high", "medium", "low".
const char* scene_quality_name(SceneQuality quality);
// The level named by text; false when it names none.
bool scene_quality_parse(const char* text, SceneQuality* quality);

// The level the next scene_variants_build uses (default QUALITY_EXACT).
void scene_variants_set_quality(SceneQuality quality);
SceneQuality scene_variants_quality();

// Bits of a variant's index.
constexpr int VARIANT_LASER = 1;   // laser gun selected (fpar[3].x not above 0.5)
constexpr int VARIANT_BEAM = 2;    // beam drawn (only with the laser gun)
constexpr int VARIANT_FLASH = 4;   // flash light on
constexpr int SCENE_VARIANTS = 8;

// The variant the game state (fpar, light_block) asks for this frame.
int scene_variant_for_frame();

// The #define lines of a variant at the current quality level.
void scene_variant_defines(int variant, char* out, int size);

// Frees the old specialised programs and builds the new ones from the scene
// text (the same text scene_program was built from), each with its own
// pipeline on vertex_program. A variant that fails to link is dropped and its
// frames use scene_program. Needs the renderer's context current.
void scene_variants_build(const char* scene_text);

// Deletes the specialised programs and their pipelines.
void scene_variants_free();

// The program that draws this frame, and the pipeline it sits in:
// the variant's when it was built, else scene_program in scene_pipeline.
GLuint scene_variant_program(int variant);
GLuint scene_variant_pipeline(int variant);
