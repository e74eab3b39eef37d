// Renderer setup: the shader programs, the two program pipelines, the
// off-screen framebuffer with its 1080 x 720 colour and depth textures and
// the three uniform buffers, all created once by intro_init and never freed.
#pragma once

#include "render/gl_api.h"

#include "platform/platform.h"

// The scene texture and the resolution in fpar are fixed at this size, or at
// this size times the render scale, and do not follow the window.
constexpr int RENDER_WIDTH = 1080;
constexpr int RENDER_HEIGHT = 720;

// The scene texture's size: RENDER_WIDTH x RENDER_HEIGHT unless a render
// scale was set before intro_init.
extern int scene_width;
extern int scene_height;

// Sets the scene texture's size for a render scale from 0.25 to 1 (clamped):
// each side times the scale, rounded to the nearest pixel. Takes effect at
// the next intro_init; scale 1 gives 1080 x 720.
void render_set_scale(float scale);

// The size of the scene texture for a render scale, as render_set_scale sets it.
void render_scaled_size(float scale, int* width, int* height);

// Between frames of a running renderer: makes the scene texture (and its
// depth texture) the size of the given scale and the resolution in fpar
// follow it. Returns false, changing nothing, when the size is the same.
bool render_resize_scene(float scale);

// Each backend's part of that: binds scene_framebuffer; makes the colour and
// depth textures at scene_width x scene_height, attaches them to it and puts
// that size in fpar.
void render_bind_scene_framebuffer();
void render_make_scene_textures();

constexpr GLsizeiptr LIGHT_UBO_SIZE = 256;
constexpr GLsizeiptr BALL_UBO_SIZE = 512;
constexpr GLsizeiptr ENEMY_UBO_SIZE = 256;

// Message-box captions of failed shader builds.
constexpr const char* VERTEX_ERROR_CAPTION = "Error Vert!";
constexpr const char* SCENE_ERROR_CAPTION = "Frag Error!";
constexpr const char* POST_ERROR_CAPTION = "Error Post!";

// The window handed to intro_init (focus test and cursor of the frame driver).
extern PlatformWindow* intro_window;

extern GLuint vertex_program;
extern GLuint scene_program;
extern GLuint post_program;
extern GLuint scene_pipeline;
extern GLuint post_pipeline;
extern GLuint scene_framebuffer;
extern GLuint scene_color_texture;
extern GLuint scene_depth_texture;
extern GLuint light_ubo;  // binding point 0, LightBlock
extern GLuint ball_ubo;   // binding point 1, BallBlock
extern GLuint enemy_ubo;  // binding point 2, EnemyBlock

// The three shader texts a renderer is built from.
struct ShaderSources {
    const char* vertex;
    const char* scene;
    const char* post;
};

// The embedded shader texts.
ShaderSources embedded_shader_sources();

// Builds every renderer object from the given texts and sets the starting
// game state. Needs the window's context current. Returns 0 only when an
// OpenGL entry point is missing (then no object has been created); a shader
// that fails to build is reported with a message box and start-up goes on.
int intro_init_with_sources(PlatformWindow* window, const ShaderSources* sources);

// intro_init_with_sources with the embedded shader texts.
int intro_init(PlatformWindow* window);
