// The WebGL2 renderer of the web build, in place of renderer.cpp,
// frame_passes.cpp, gl_functions.cpp, program_check.cpp and
// shader_rebuild.cpp (scene_timer_web.cpp replaces scene_timer.cpp) (render/CMakeLists.txt picks it when the target is
// EMSCRIPTEN). The same objects and the same two passes as the desktop
// renderer, within what WebGL2 offers:
// - ordinary programs (a vertex and a fragment shader linked together) in
//   place of separable programs and pipelines: scene_program and
//   post_program are those programs, glUniform* in place of
//   glProgramUniform*, the uniforms looked up by name;
// - a full-screen triangle from a vertex buffer on attribute 0 in place of
//   glRects (the same p over the viewport: the triangle's corners are
//   (-1, -1), (3, -1) and (-1, 3));
// - glFramebufferTexture2D in place of glFramebufferTexture;
// - the uniform blocks' binding points set with glUniformBlockBinding, since
//   GLSL ES has no binding= qualifier;
// - no entry-point table (WebGL's functions are always there), no timer
//   queries (the frame-rate display shows no scene-pass time) and no
//   run-time shader rebuild (a page runs no preprocessor).
// The shader texts are the GLSL ES 3.00 form of the same files
// (shaders/preprocessor.py --gles at build time).
#include "render/frame_passes.h"
#include "render/program_check.h"
#include "render/renderer.h"
#include "render/scene_timer.h"
#include "render/scene_variants.h"
#include "render/shader_rebuild.h"

#include "game/enemies.h"
#include "game/gpu_blocks.h"
#include "game/start_state.h"

#include <string>

GLuint vertex_program;
GLuint scene_program;
GLuint post_program;
GLuint scene_pipeline;  // no pipelines in WebGL2: stay 0
GLuint post_pipeline;
GLuint scene_framebuffer;
GLuint scene_color_texture;
GLuint scene_depth_texture;
GLuint light_ubo;
GLuint ball_ubo;
GLuint enemy_ubo;

namespace {

GLuint triangle_array;   // vertex array with the triangle on attribute 0
GLuint triangle_buffer;
bool scene_linked = false;
bool post_linked = false;
GLint scene_fpar_location = -1;
GLint post_fpar_location = -1;
GLint post_hud_location = -1;
GLfloat hud_frame[4];
bool hud_from_letterbox = false;

const GLfloat* fpar_floats() { return &fpar[0].x; }

// Compiles one stage; the log (whatever the status) is appended to *log.
GLuint compile(GLenum type, const char* source, bool* ok, std::string* log) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    char text[PROGRAM_LOG_SIZE] = {};
    glGetShaderInfoLog(shader, PROGRAM_LOG_SIZE, nullptr, text);
    text[PROGRAM_LOG_SIZE - 1] = '\0';
    log->append(text);
    *ok = status != 0;
    return shader;
}

// Links the shared vertex shader with a fragment text. A failure shows a
// box with the driver's log under the caption, as the desktop does, and the
// pass then draws nothing.
GLuint link_program(const char* fragment_source, const char* caption, bool* linked) {
    std::string log;
    bool compiled = false;
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, fragment_source, &compiled, &log);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex_program);
    glAttachShader(program, fragment);
    glBindAttribLocation(program, 0, "inVer");
    glLinkProgram(program);
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    char text[PROGRAM_LOG_SIZE] = {};
    glGetProgramInfoLog(program, PROGRAM_LOG_SIZE, nullptr, text);
    text[PROGRAM_LOG_SIZE - 1] = '\0';
    if (log.empty()) log = text;
    glDeleteShader(fragment);  // freed with the program
    *linked = status != 0 && compiled;
    if (!*linked) platform_message_box(caption, log.c_str(), MESSAGE_WARNING);
    return program;
}

void bind_block(GLuint program, const char* name, GLuint binding) {
    const GLuint index = glGetUniformBlockIndex(program, name);
    if (index != GL_INVALID_INDEX) glUniformBlockBinding(program, index, binding);
}

GLuint make_uniform_buffer(GLsizeiptr size, GLuint binding) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    glBufferData(GL_UNIFORM_BUFFER, size, nullptr, GL_DYNAMIC_DRAW);
    glBindBufferRange(GL_UNIFORM_BUFFER, binding, buffer, 0, size);
    return buffer;
}

void upload(GLuint buffer, GLsizeiptr size, const void* image) {
    glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, size, image);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

void draw_triangle() { glDrawArrays(GL_TRIANGLES, 0, 3); }

}  // namespace

void render_bind_scene_framebuffer() { glBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer); }

void render_make_scene_textures()
{
    glGenTextures(1, &scene_color_texture);
    glBindTexture(GL_TEXTURE_2D, scene_color_texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, scene_width, scene_height);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, scene_color_texture, 0);

    // Never tested against or written: depth testing stays off.
    glGenTextures(1, &scene_depth_texture);
    glBindTexture(GL_TEXTURE_2D, scene_depth_texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_DEPTH_COMPONENT32F, scene_width, scene_height);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, scene_depth_texture, 0);
    glBindTexture(GL_TEXTURE_2D, 0);

    fpar[0].y = static_cast<float>(scene_width);
    fpar[0].z = static_cast<float>(scene_height);
}

int intro_init_with_sources(PlatformWindow* window, const ShaderSources* sources) {
    intro_window = window;

    // The vertex stage: a failure leaves both passes drawing nothing.
    std::string vertex_log;
    bool vertex_ok = false;
    vertex_program = compile(GL_VERTEX_SHADER, sources->vertex, &vertex_ok, &vertex_log);
    if (!vertex_ok) platform_message_box(VERTEX_ERROR_CAPTION, vertex_log.c_str(), MESSAGE_WARNING);
    scene_program = link_program(sources->scene, SCENE_ERROR_CAPTION, &scene_linked);
    post_program = link_program(sources->post, POST_ERROR_CAPTION, &post_linked);
    scene_linked = scene_linked && vertex_ok;
    post_linked = post_linked && vertex_ok;

    scene_fpar_location = glGetUniformLocation(scene_program, "fpar");
    post_fpar_location = glGetUniformLocation(post_program, "fpar");
    post_hud_location = glGetUniformLocation(post_program, "hudFrame");
    bind_block(scene_program, "LightBlock", 0);
    bind_block(scene_program, "BallBlock", 1);
    bind_block(scene_program, "EnemyBlock", 2);
    // The post shader's sampler keeps unit 0, as on the desktop.

    // The full-screen triangle on attribute 0; its vertex array stays bound.
    static const GLfloat corners[6] = {-1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f};
    glGenVertexArrays(1, &triangle_array);
    glBindVertexArray(triangle_array);
    glGenBuffers(1, &triangle_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, triangle_buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);

    glGenFramebuffers(1, &scene_framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer);  // stays bound

    render_make_scene_textures();

    const GLenum draw_buffer = GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &draw_buffer);

    light_ubo = make_uniform_buffer(LIGHT_UBO_SIZE, 0);
    ball_ubo = make_uniform_buffer(BALL_UBO_SIZE, 1);
    enemy_ubo = make_uniform_buffer(ENEMY_UBO_SIZE, 2);

    game_set_start_state();
    return 1;
}

int intro_init(PlatformWindow* window) {
    const ShaderSources sources = embedded_shader_sources();
    return intro_init_with_sources(window, &sources);
}

void render_frame_begin(int32_t elapsed_ms) {
    glBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer);
    // A program that failed to link is never used (WebGL would complain at
    // every frame); its pass draws nothing.
    glUseProgram(scene_linked ? scene_program : 0);
    fpar[0].x = static_cast<float>(elapsed_ms) / 1000.0f;
}

void render_upload_blocks() {
    upload(light_ubo, LIGHT_UBO_SIZE, light_block);
    upload(ball_ubo, BALL_UBO_SIZE, ball_block);
    pack_enemies(enemy_block);
    upload(enemy_ubo, ENEMY_UBO_SIZE, enemy_block);
}

void render_scene_pass() {
    if (!scene_linked) return;
    glUseProgram(scene_program);
    glUniform4fv(scene_fpar_location, 4, fpar_floats());
    draw_triangle();
}

void render_post_pass_into(GLuint framebuffer) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glUseProgram(post_linked ? post_program : 0);
    glBindTexture(GL_TEXTURE_2D, scene_color_texture);
    if (!hud_from_letterbox) {
        hud_frame[0] = fpar[0].y / 2.0f;
        hud_frame[1] = fpar[0].z / 2.0f;
    }
    if (post_linked) {
        glUniform4fv(post_fpar_location, 4, fpar_floats());
        glUniform4fv(post_hud_location, 1, hud_frame);
        draw_triangle();
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

void render_post_pass() { render_post_pass_into(0); }

void render_frame_end() {
    render_upload_blocks();
    if (!render_letterbox) {
        scene_timer_begin();
        render_scene_pass();
        scene_timer_end();
        render_post_pass();
        return;
    }
    glViewport(0, 0, scene_width, scene_height);
    scene_timer_begin();
    render_scene_pass();
    scene_timer_end();
    int client_width = 0;
    int client_height = 0;
    platform_client_size(intro_window, &client_width, &client_height);
    const PresentRect rect = letterbox_rect(client_width, client_height);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glViewport(rect.x, rect.y, rect.width, rect.height);
    hud_frame[0] = static_cast<float>(rect.x) + static_cast<float>(rect.width) / 2.0f;
    hud_frame[1] = static_cast<float>(rect.y) + static_cast<float>(rect.height) / 2.0f;
    hud_from_letterbox = true;
    render_post_pass();
    hud_from_letterbox = false;
}


// One exact scene program: no specialised programs or quality levels here.
void scene_variants_set_quality(SceneQuality) {}
SceneQuality scene_variants_quality() { return QUALITY_EXACT; }
void scene_variants_free() {}

// No run-time rebuild in a page: the chord does nothing.
char* read_shader_file(const char*) { return nullptr; }
int run_hidden_command(const char*) { return -1; }
void rebuild_scene_shader() {}
void rebuild_post_shader() {}
void shader_rebuild_set_event_handler(RebuildEventHandler) {}
