// Temporary bodies until the per-frame driver (app/frame.cpp) and the game's
// music (sound/music.cpp) land; delete each with its declaration in
// placeholders.h when its module replaces it.
#include "placeholders.h"

#include "platform/platform.h"

namespace {

using ClearColor = void (*)(float, float, float, float);
using Clear = void (*)(unsigned);
using BindFramebuffer = void (*)(unsigned, unsigned);

constexpr unsigned GL_FRAMEBUFFER = 0x8D40;
constexpr unsigned GL_COLOR_BUFFER_BIT = 0x4000;
constexpr unsigned GL_DEPTH_BUFFER_BIT = 0x0100;

}  // namespace

// Clears the window to the dark brown of the window background.
void intro_frame(int32_t) {
    static auto bind = reinterpret_cast<BindFramebuffer>(platform_gl_proc("glBindFramebuffer"));
    static auto clear_color = reinterpret_cast<ClearColor>(platform_gl_proc("glClearColor"));
    static auto clear = reinterpret_cast<Clear>(platform_gl_proc("glClear"));
    if (!clear_color || !clear) return;
    if (bind) bind(GL_FRAMEBUFFER, 0);
    clear_color(48 / 255.0f, 32 / 255.0f, 16 / 255.0f, 1.0f);
    clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void music_init() {}
void music_end() {}
