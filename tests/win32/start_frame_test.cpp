// The game's first frame on the Win32 backend, through the same start-up as
// kolvane.exe (window, renderer, one frame at t = 0 with the cursor at the
// client centre), against the Linux build's first frame from kolvane-shot.
// The runner (scripts/test-windows) names that frame, as raw RGB rows from
// the top, in KOLVANE_LINUX_START_FRAME.
#include <gtest/gtest.h>

#include "app/frame.h"
#include "app/window.h"
#include "render/renderer.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int W = WINDOW_CLIENT_WIDTH;
constexpr int H = WINDOW_CLIENT_HEIGHT;

TEST(StartFrame, EqualsTheLinuxBuildsFirstFrame) {
    const char* reference_path = std::getenv("KOLVANE_LINUX_START_FRAME");
    ASSERT_NE(reference_path, nullptr) << "run through scripts/test-windows";
    std::vector<unsigned char> reference(static_cast<size_t>(W) * H * 3);
    FILE* file = std::fopen(reference_path, "rb");
    ASSERT_NE(file, nullptr) << reference_path;
    const size_t got = std::fread(reference.data(), 1, reference.size(), file);
    std::fclose(file);
    ASSERT_EQ(got, reference.size());

    WindowInfo info{};
    ASSERT_EQ(window_init(info), 1);
    ASSERT_EQ(intro_init(info.window), 1);
    HWND hwnd = reinterpret_cast<HWND>(info.window);
    SetForegroundWindow(hwnd);
    POINT centre{W / 2, H / 2};
    ClientToScreen(hwnd, &centre);
    SetCursorPos(centre.x, centre.y);
    PlatformEvent event;
    while (platform_poll_event(&event)) {
        if (event.type != EVENT_QUIT) window_proc(event);
    }
    intro_frame(0);

    std::vector<unsigned char> pixels(reference.size());
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    const GLenum error = glGetError();
    window_end(info);  // before any failure: a window left open stalls the tests after this one
    ASSERT_EQ(error, static_cast<GLenum>(GL_NO_ERROR));

    // OpenGL's rows run from the bottom.
    size_t differing = 0;
    size_t first = 0;
    for (int y = 0; y < H; ++y) {
        const unsigned char* row = pixels.data() + static_cast<size_t>(H - 1 - y) * W * 3;
        const unsigned char* want = reference.data() + static_cast<size_t>(y) * W * 3;
        for (int i = 0; i < W * 3; ++i) {
            if (row[i] != want[i] && differing++ == 0) first = static_cast<size_t>(y) * W * 3 + i;
        }
    }
    EXPECT_EQ(differing, 0u) << "first differing byte at pixel (" << first / 3 % W << ", " << first / 3 / W << ")";
}

}  // namespace
