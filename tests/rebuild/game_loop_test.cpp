// The rebuild inside the game: the Ctrl+S chord of the frame driver runs
// the real rebuild, and a close request that arrives while the preprocessor
// runs still ends the main loop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/frame.h"
#include "app/shell.h"
#include "gl_session.h"
#include "render/renderer.h"
#include "render/shader_rebuild.h"
#include "shader_folder.h"

namespace {

namespace fs = std::filesystem;

// The first python3 on the search path.
std::string find_python()
{
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const fs::path candidate = fs::path(path.substr(start, end - start)) / "python3";
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return "";
}

// Puts a python3 first on the search path that logs its arguments, one line
// per run, and then runs the real one; the search path is restored at the end.
class LoggingPython {
public:
    fs::path log;

    explicit LoggingPython(const fs::path& folder)
    {
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        const std::string real = find_python();
        EXPECT_FALSE(real.empty());
        log = folder / "python-runs.log";
        fs::create_directory(folder / "bin");
        const fs::path shim = folder / "bin" / "python3";
        {
            std::ofstream out(shim);
            out << "#!/bin/sh\necho \"$*\" >> '" << log.string() << "'\nexec '" << real << "' \"$@\"\n";
        }
        fs::permissions(shim, fs::perms::owner_all);
        setenv("PATH", ((folder / "bin").string() + ":" + saved_path_).c_str(), 1);
    }

    ~LoggingPython() { setenv("PATH", saved_path_.c_str(), 1); }

    std::vector<std::string> runs() const
    {
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    std::string saved_path_;
};

// A small scene shader in the copy, so the rebuilds here compile quickly.
void use_small_scene_shader(const ShaderFolder& folder)
{
    folder.write("shaders/fragment_shader.glsl",
                 "#version 440\n#line 1 0\n"
                 "layout(location = 0) uniform vec4 fpar[4];\n"
                 "layout(location = 0) out vec4 color;\n"
                 "void main() { color = vec4(fpar[0].x); }\n");
}

const std::string SCENE_RUN = "shaders/preprocessor.py shaders/fragment_shader.glsl";
const std::string POST_RUN = "shaders/preprocessor.py shaders/post_processing_shader.glsl";

TEST(RebuildInTheGame, HeldChordRunsBothRebuildsSceneFirstWhenTheDriverSaysSo)
{
    ShaderFolder folder;
    use_small_scene_shader(folder);
    LoggingPython python(folder.root);
    GlSession gl;
    ASSERT_TRUE(gl.open(RENDER_WIDTH, RENDER_HEIGHT));
    ASSERT_EQ(intro_init(gl.window), 1);

    frame_reset();
    frame_calls = frame_default_calls();
    frame_calls.gpu_begin = nullptr;  // the passes are not what this test is about
    frame_calls.gpu_end = nullptr;
    double_key_down(KEY_CTRL);
    double_key_down(KEY_S);

    // Frames 50 ms apart do not repeat the rebuild; one 300 ms later does.
    struct Step {
        int32_t t;
        size_t runs;  // preprocessor runs so far
    };
    GLuint scene = scene_program, post = post_program;
    for (const Step& step : {Step{300, 2}, Step{350, 2}, Step{400, 2}, Step{700, 4}}) {
        intro_frame(step.t);
        const auto runs = python.runs();
        ASSERT_EQ(runs.size(), step.runs) << "t " << step.t;
        for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], i % 2 == 0 ? SCENE_RUN : POST_RUN);
        // Each rebuild replaced both programs with working ones.
        EXPECT_EQ(scene_program != scene, step.t == 300 || step.t == 700) << "t " << step.t;
        EXPECT_EQ(post_program != post, step.t == 300 || step.t == 700) << "t " << step.t;
        scene = scene_program;
        post = post_program;
    }
    EXPECT_TRUE(double_messages().empty());
    frame_calls = frame_default_calls();
}

int frames = 0;

// One pass of the main loop: the first advances the clock past the chord's
// 200 ms, the second asks to close the window and holds Ctrl+S, so the close
// is pending while the rebuild's preprocessor runs.
void scripted_frame(int32_t t)
{
    ++frames;
    if (frames == 1) double_advance_time(300);
    if (frames == 2) {
        double_push_close();
        double_key_down(KEY_CTRL);
        double_key_down(KEY_S);
    }
    intro_frame(t);
    if (frames == 2) {
        double_note("frame with the rebuild done");
        double_key_up(KEY_CTRL);
        double_key_up(KEY_S);
    }
    if (frames > 8) double_push_close();  // ends the test if the close was lost
}

void no_music() {}

TEST(RebuildInTheGame, CloseDuringARebuildStillEndsTheGame)
{
    ShaderFolder folder;
    use_small_scene_shader(folder);
    platform_use_double(true);
    double_reset();
    double_use_gl(true);
    frame_reset();
    frame_calls = frame_default_calls();
    frame_calls.gpu_begin = nullptr;
    frame_calls.gpu_end = nullptr;
    frames = 0;

    const GameHooks hooks{intro_init, scripted_frame, no_music, no_music};
    EXPECT_EQ(run_game(hooks), 0);
    frame_calls = frame_default_calls();

    EXPECT_EQ(shader_rebuilds, 1);
    // The close was handled during the rebuild (the window procedure posted
    // the quit then), and the quit reached the main loop: the pass after the
    // rebuild drained it and was the last.
    const auto& journal = double_journal();
    const auto quit = std::find(journal.begin(), journal.end(), "post_quit");
    const auto done = std::find(journal.begin(), journal.end(), "frame with the rebuild done");
    ASSERT_NE(done, journal.end());
    EXPECT_LT(quit - journal.begin(), done - journal.begin());
    EXPECT_EQ(frames, 3);
}

}  // namespace
