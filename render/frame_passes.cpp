/*
 * Drives the GPU side of each frame in a fixed order. render_frame_begin binds the scene target
 * and pipeline and writes the time into fpar; render_frame_end uploads the uniform blocks, runs
 * the scene pass and then the post pass to the window. In letterbox mode the scene pass fills the
 * whole scene texture and the post pass draws into a centred rectangle with black bars. hud_frame
 * and hud_from_letterbox carry the crosshair centre from render_frame_end into
 * render_post_pass_into. Each kvgl call goes through the loaded function table, so
 * load_gl_functions must have returned 1 first.
 */
#include "render/frame_passes.h"

#include "game/enemies.h"
#include "game/gpu_blocks.h"
#include "render/gl_functions.h"
#include "render/renderer.h"
#include "render/scene_timer.h"
#include "render/scene_variants.h"

namespace {

// Overwrites the first size bytes from offset 0, so the buffer must already hold at least size
// bytes of storage.
void upload(GLuint buffer, GLsizeiptr size, const void* image)
{
    kvglBindBuffer(GL_UNIFORM_BUFFER, buffer);
    kvglBufferSubData(GL_UNIFORM_BUFFER, 0, size, image);
    kvglBindBuffer(GL_UNIFORM_BUFFER, 0);
}

// fpar read as 16 consecutive floats, the four vec4 values at uniform location 0 (see the
// static_assert below).
const GLfloat* fpar_floats()
{
    return &fpar[0].x;
}

// The crosshair's centre in window pixels (x, y; z and w unused), at
// uniform location 4 of the post program.
constexpr GLint HUD_FRAME_LOCATION = 4;
// Entries 2 and 3 are never written and keep their zero start value.
GLfloat hud_frame[4];
// Set only around the letterboxed call of render_post_pass, so the rectangle centre written there
// is not replaced by half the fpar resolution.
bool hud_from_letterbox = false;

}  // namespace

// Each upload sends exactly the *_UBO_SIZE bytes from these images, so an image and its buffer
// size must change together.
static_assert(sizeof(light_block) == LIGHT_UBO_SIZE);
static_assert(sizeof(ball_block) == BALL_UBO_SIZE);
static_assert(sizeof(enemy_block) == ENEMY_UBO_SIZE);
static_assert(sizeof(fpar) == 16 * sizeof(GLfloat));

void render_frame_begin(int32_t elapsed_ms)
{
    kvglBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer);
    kvglBindProgramPipeline(scene_pipeline);
    // In seconds: 2500 ms gives 2.5.
    fpar[0].x = static_cast<float>(elapsed_ms) / 1000.0f;
}

void render_upload_blocks()
{
    upload(light_ubo, LIGHT_UBO_SIZE, light_block);
    upload(ball_ubo, BALL_UBO_SIZE, ball_block);
    // Packed before the upload, so the enemy buffer matches this frame's enemies.
    pack_enemies(enemy_block);
    upload(enemy_ubo, ENEMY_UBO_SIZE, enemy_block);
}

void render_scene_pass()
{
    // The program specialised for what this frame fixes, when it was built;
    // scene_pipeline is bound again afterwards, as the pass found it.
    const int variant = scene_variant_for_frame();
    const GLuint pipeline = scene_variant_pipeline(variant);
    if (pipeline != scene_pipeline) kvglBindProgramPipeline(pipeline);
    // ProgramUniform targets the variant's program directly, whichever pipeline is bound.
    kvglProgramUniform4fv(scene_variant_program(variant), 0, 4, fpar_floats());
    glRects(-1, -1, 1, 1);
    if (pipeline != scene_pipeline) kvglBindProgramPipeline(scene_pipeline);
}

void render_post_pass_into(GLuint framebuffer)
{
    kvglBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    kvglBindProgramPipeline(post_pipeline);
    glBindTexture(GL_TEXTURE_2D, scene_color_texture);
    kvglProgramUniform4fv(post_program, 0, 4, fpar_floats());
    if (!hud_from_letterbox) {
        // With 1920 in fpar[0].y and 1080 in fpar[0].z, the crosshair lands at (960, 540).
        hud_frame[0] = fpar[0].y / 2.0f;
        hud_frame[1] = fpar[0].z / 2.0f;
    }
    kvglProgramUniform4fv(post_program, HUD_FRAME_LOCATION, 1, hud_frame);
    glRects(-1, -1, 1, 1);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void render_post_pass()
{
    render_post_pass_into(0);
}

void render_frame_end()
{
    render_upload_blocks();
    if (!render_letterbox) {
        scene_timer_begin();
        render_scene_pass();
        scene_timer_end();
        render_post_pass();
        return;
    }
    // The scene texture is scene_width by scene_height, which can be smaller than the window when
    // the render scale is below 1.
    glViewport(0, 0, scene_width, scene_height);
    scene_timer_begin();
    render_scene_pass();
    scene_timer_end();
    int client_width = 0;
    int client_height = 0;
    platform_client_size(intro_window, &client_width, &client_height);
    const PresentRect rect = letterbox_rect(client_width, client_height);
    kvglBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The clear runs on the whole window before the viewport is narrowed, which leaves the bars
    // black.
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glViewport(rect.x, rect.y, rect.width, rect.height);
    // A rectangle at x 150 with width 1620 and height 1080 puts the centre at (960, 540) in window
    // pixels.
    hud_frame[0] = static_cast<float>(rect.x) + static_cast<float>(rect.width) / 2.0f;
    hud_frame[1] = static_cast<float>(rect.y) + static_cast<float>(rect.height) / 2.0f;
    hud_from_letterbox = true;
    render_post_pass();
    // Reset, so a later frame without letterboxing takes the centre from fpar again.
    hud_from_letterbox = false;
}
