// The parts of the renderer that do not depend on the graphics API, shared by
// the desktop OpenGL renderer (renderer.cpp, frame_passes.cpp) and the WebGL2
// renderer of the web build (renderer_webgl.cpp): the scene size for a render
// scale, the letterbox rectangle and the embedded shader texts.
#include "render/frame_passes.h"
#include "render/renderer.h"
#include "shaders/shader_sources.h"

PlatformWindow* intro_window;
int scene_width = RENDER_WIDTH;
int scene_height = RENDER_HEIGHT;
bool render_letterbox = false;

void render_scaled_size(float scale, int* width, int* height)
{
    const float s = scale < 0.25f ? 0.25f : (scale > 1.0f ? 1.0f : scale);
    *width = static_cast<int>(static_cast<double>(RENDER_WIDTH) * s + 0.5);
    *height = static_cast<int>(static_cast<double>(RENDER_HEIGHT) * s + 0.5);
}

void render_set_scale(float scale)
{
    render_scaled_size(scale, &scene_width, &scene_height);
}

bool render_resize_scene(float scale)
{
    int width = 0;
    int height = 0;
    render_scaled_size(scale, &width, &height);
    if (width == scene_width && height == scene_height) return false;
    // Immutable storage cannot be resized: new textures replace the old.
    const GLuint old[2] = {scene_color_texture, scene_depth_texture};
    scene_width = width;
    scene_height = height;
    render_bind_scene_framebuffer();
    render_make_scene_textures();
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(2, old);
    return true;
}

ShaderSources embedded_shader_sources()
{
    return ShaderSources{vertex_shader_source, scene_shader_source, post_shader_source};
}

PresentRect letterbox_rect(int client_width, int client_height)
{
    PresentRect rect{0, 0, client_width, client_height};
    if (client_width <= 0 || client_height <= 0) return PresentRect{0, 0, 0, 0};
    const int64_t w = client_width;
    const int64_t h = client_height;
    if (w * RENDER_HEIGHT > h * RENDER_WIDTH) {  // wider than 3:2: bars left and right
        rect.width = static_cast<int>((h * RENDER_WIDTH + RENDER_HEIGHT / 2) / RENDER_HEIGHT);
        rect.x = (client_width - rect.width) / 2;
    } else {  // taller: bars above and below
        rect.height = static_cast<int>((w * RENDER_HEIGHT + RENDER_WIDTH / 2) / RENDER_WIDTH);
        rect.y = (client_height - rect.height) / 2;
    }
    return rect;
}
