#include "render/renderer.h"

#include "game/gpu_blocks.h"
#include "game/start_state.h"
#include "render/gl_functions.h"
#include "render/program_check.h"
#include "render/scene_variants.h"

GLuint vertex_program;
GLuint scene_program;
GLuint post_program;
GLuint scene_pipeline;
GLuint post_pipeline;
GLuint scene_framebuffer;
GLuint scene_color_texture;
GLuint scene_depth_texture;
GLuint light_ubo;
GLuint ball_ubo;
GLuint enemy_ubo;

namespace {

GLuint build_program(GLenum type, const char* source)
{
    return kvglCreateShaderProgramv(type, 1, &source);
}

// Creates a pipeline, binds it and attaches the two stages.
GLuint make_pipeline(GLuint vertex, GLuint fragment)
{
    GLuint pipeline = 0;
    kvglGenProgramPipelines(1, &pipeline);
    kvglBindProgramPipeline(pipeline);
    kvglUseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, vertex);
    kvglUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, fragment);
    return pipeline;
}

// Creates a uniform buffer of the given size (no data) and binds its whole
// range to the binding point.
GLuint make_uniform_buffer(GLsizeiptr size, GLuint binding)
{
    GLuint buffer = 0;
    kvglGenBuffers(1, &buffer);
    kvglBindBuffer(GL_UNIFORM_BUFFER, buffer);
    kvglBufferData(GL_UNIFORM_BUFFER, size, nullptr, GL_DYNAMIC_DRAW);
    kvglBindBufferRange(GL_UNIFORM_BUFFER, binding, buffer, 0, size);
    return buffer;
}

}  // namespace

void render_bind_scene_framebuffer() { kvglBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer); }

void render_make_scene_textures()
{
    glGenTextures(1, &scene_color_texture);
    glBindTexture(GL_TEXTURE_2D, scene_color_texture);
    kvglTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, scene_width, scene_height);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    kvglFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, scene_color_texture, 0);

    // Never tested against or written: depth testing stays off.
    glGenTextures(1, &scene_depth_texture);
    glBindTexture(GL_TEXTURE_2D, scene_depth_texture);
    kvglTexStorage2D(GL_TEXTURE_2D, 1, GL_DEPTH_COMPONENT32F, scene_width, scene_height);
    kvglFramebufferTexture(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, scene_depth_texture, 0);

    fpar[0].y = static_cast<float>(scene_width);
    fpar[0].z = static_cast<float>(scene_height);
}

int intro_init_with_sources(PlatformWindow* window, const ShaderSources* sources)
{
    intro_window = window;
    if (!load_gl_functions()) return 0;

    vertex_program = build_program(GL_VERTEX_SHADER, sources->vertex);
    scene_program = build_program(GL_FRAGMENT_SHADER, sources->scene);
    post_program = build_program(GL_FRAGMENT_SHADER, sources->post);

    scene_pipeline = make_pipeline(vertex_program, scene_program);
    post_pipeline = make_pipeline(vertex_program, post_program);  // stays bound

    // A fragment program that failed leaves its pass drawing nothing.
    check_program(vertex_program, VERTEX_ERROR_CAPTION);
    if (!check_program(scene_program, SCENE_ERROR_CAPTION)) use_fragment_program(scene_pipeline, scene_program, 0);
    if (!check_program(post_program, POST_ERROR_CAPTION)) use_fragment_program(post_pipeline, post_program, 0);
    // The specialised scene programs, all built now so none stalls a frame.
    scene_variants_build(sources->scene);

    kvglGenFramebuffers(1, &scene_framebuffer);
    kvglBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer);  // stays bound

    render_make_scene_textures();

    const GLenum draw_buffer = GL_COLOR_ATTACHMENT0;
    kvglDrawBuffers(1, &draw_buffer);

    // The blocks' binding points are written in the shader text.
    light_ubo = make_uniform_buffer(LIGHT_UBO_SIZE, 0);
    ball_ubo = make_uniform_buffer(BALL_UBO_SIZE, 1);
    enemy_ubo = make_uniform_buffer(ENEMY_UBO_SIZE, 2);

    game_set_start_state();
    return 1;
}

int intro_init(PlatformWindow* window)
{
    const ShaderSources sources = embedded_shader_sources();
    return intro_init_with_sources(window, &sources);
}
