// Run-time rebuild of the two fragment shaders, a developer convenience: on
// the Ctrl+S chord the frame driver calls rebuild_scene_shader() and then
// rebuild_post_shader(). Each runs the shader preprocessor on its source in
// shaders/, reads the preprocessed output, builds a new separable fragment
// program from it and installs it in its pipeline. Paths are relative to the
// current directory: start the game from the repository root.
// Main thread, with the renderer's context current.
#pragma once

#include "platform/platform.h"

// The preprocessor runs and the files they write, for the scene shader and
// the post-processing shader.
#ifdef _WIN32
// Through the command interpreter, which finds Python on the search path.
constexpr const char* SCENE_REBUILD_COMMAND =
    "cmd /c python shaders\\preprocessor.py shaders\\fragment_shader.glsl";
constexpr const char* POST_REBUILD_COMMAND =
    "cmd /c python shaders\\preprocessor.py shaders\\post_processing_shader.glsl";
#else
constexpr const char* SCENE_REBUILD_COMMAND =
    "python3 shaders/preprocessor.py shaders/fragment_shader.glsl";
constexpr const char* POST_REBUILD_COMMAND =
    "python3 shaders/preprocessor.py shaders/post_processing_shader.glsl";
#endif
constexpr const char* SCENE_REBUILD_OUTPUT = "shaders/fragment_shader.glsl.pr";
constexpr const char* POST_REBUILD_OUTPUT = "shaders/post_processing_shader.glsl.pr";

// Message-box captions of a rebuild. A failed build shows the driver's log
// as a warning (a program rebuilt after start-up uses "Frag Error!" and
// "PostProcessing Error!"); a missing output file shows its path as an error
// and then the shader's "Unable to load ..." warning.
constexpr const char* SHADER_LOAD_ERROR_CAPTION = "Error: couldn't load shader";
constexpr const char* SCENE_REBUILD_ERROR_CAPTION = "Frag Error!";
constexpr const char* POST_REBUILD_ERROR_CAPTION = "PostProcessing Error!";
constexpr const char* SCENE_MISSING_CAPTION = "Unable to load frag shader!";
constexpr const char* POST_MISSING_CAPTION = "Unable to load post processing shader!";

// The whole file as a zero-terminated text that the caller releases with
// free(); "\r\n" line ends are read as "\n". Null when the file cannot be
// opened or read or the memory cannot be had; then an error box with the path
// as its text has been shown.
char* read_shader_file(const char* path);

// Runs the command line through /bin/sh -c in the current directory with the
// inherited environment, no terminal of its own, and waits for it. While it
// runs, window events are handed to the event handler (see below). Returns
// its exit code, -1 when it could not be started.
int run_hidden_command(const char* command_line);

// Rebuild one fragment shader: preprocessor (its exit code is not examined),
// read of its output, and a new program that becomes scene_program (or
// post_program) and goes on the fragment stage of its pipeline. A failed
// build shows a warning box with the driver's log and the pass then draws
// nothing until a later rebuild succeeds. When the output cannot be read the
// old program stays in use.
void rebuild_scene_shader();
void rebuild_post_shader();

// The window procedure that events are handed to while a rebuild waits for
// its child, as the main loop hands them: the game installs its own before
// its main loop. A quit message met meanwhile is posted again when the child
// has ended, so the main loop still sees it. With no handler (null, the
// default) events stay queued until the main loop drains them.
using RebuildEventHandler = int (*)(const PlatformEvent& event);
void shader_rebuild_set_event_handler(RebuildEventHandler handler);
