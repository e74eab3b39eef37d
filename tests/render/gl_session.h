// A real offscreen OpenGL window and context through the platform double,
// whose message boxes are recorded, for the renderer's GL tests.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "platform/platform_double.h"

struct GlSession {
    PlatformWindow* window = nullptr;
    PlatformContext* context = nullptr;

    // Opens the double with real GL and makes a context current on a window
    // of the given client size; the viewport covers the window.
    bool open(int width, int height)
    {
        platform_use_double(true);
        double_reset();
        double_use_gl(true);
        if (!platform_open()) return false;
        window = platform_create_window("render test", width, height);
        if (window == nullptr) return false;
        context = platform_create_context(window);
        if (context == nullptr || !platform_make_current(window, context)) return false;
        glViewport(0, 0, width, height);
        return true;
    }

    ~GlSession()
    {
        if (context != nullptr) {
            platform_make_current(nullptr, nullptr);
            platform_delete_context(context);
        }
        if (window != nullptr) platform_destroy_window(window);
        platform_close();
    }
};

// RGBA float pixels of a rectangle of the bound read framebuffer.
inline std::vector<float> read_pixels_float(int x, int y, int width, int height)
{
    std::vector<float> pixels(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_FLOAT, pixels.data());
    return pixels;
}

// Whether an 8-bit channel holds the value as the conversion to unsigned
// normalized may round it (to either neighbour at a tie).
inline bool unorm8_is(unsigned char got, float value)
{
    const float scaled = value * 255.0f;
    return got >= scaled - 0.51f && got <= scaled + 0.51f;
}

// RGBA 8-bit pixels of a rectangle of the bound read framebuffer.
inline std::vector<unsigned char> read_pixels_u8(int x, int y, int width, int height)
{
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}
