#include "render/frame_passes.h"

#include "game/enemies.h"
#include "game/gpu_blocks.h"
#include "render/gl_functions.h"
#include "render/renderer.h"

namespace {

void upload(GLuint buffer, GLsizeiptr size, const void* image)
{
    kvglBindBuffer(GL_UNIFORM_BUFFER, buffer);
    kvglBufferSubData(GL_UNIFORM_BUFFER, 0, size, image);
    kvglBindBuffer(GL_UNIFORM_BUFFER, 0);
}

const GLfloat* fpar_floats()
{
    return &fpar[0].x;
}

}  // namespace

static_assert(sizeof(light_block) == LIGHT_UBO_SIZE);
static_assert(sizeof(ball_block) == BALL_UBO_SIZE);
static_assert(sizeof(enemy_block) == ENEMY_UBO_SIZE);
static_assert(sizeof(fpar) == 16 * sizeof(GLfloat));

void render_frame_begin(int32_t elapsed_ms)
{
    kvglBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer);
    kvglBindProgramPipeline(scene_pipeline);
    fpar[0].x = static_cast<float>(elapsed_ms) / 1000.0f;
}

void render_upload_blocks()
{
    upload(light_ubo, LIGHT_UBO_SIZE, light_block);
    upload(ball_ubo, BALL_UBO_SIZE, ball_block);
    pack_enemies(enemy_block);
    upload(enemy_ubo, ENEMY_UBO_SIZE, enemy_block);
}

void render_scene_pass()
{
    kvglProgramUniform4fv(scene_program, 0, 4, fpar_floats());
    glRects(-1, -1, 1, 1);
}

void render_post_pass_into(GLuint framebuffer)
{
    kvglBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    kvglBindProgramPipeline(post_pipeline);
    glBindTexture(GL_TEXTURE_2D, scene_color_texture);
    kvglProgramUniform4fv(post_program, 0, 4, fpar_floats());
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
    render_scene_pass();
    render_post_pass();
}
