#include "render/shader_rebuild.h"

#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

#include "render/gl_functions.h"
#include "render/program_check.h"
#include "render/renderer.h"
#include "render/scene_variants.h"

namespace {

RebuildEventHandler event_handler = nullptr;

// One shader that can be rebuilt: what to run, what to read, how to report
// and where the new program goes.
struct RebuildTarget {
    const char* command;
    const char* output;
    const char* error_caption;
    const char* missing_caption;
    GLuint* program;
    GLuint* pipeline;
};

// Drains the window events into the handler while a child runs. The quit
// message is not the handler's to see (the main loop tests for it): it is
// remembered and posted again after the child has ended.
void pump_events(void* user)
{
    bool* quit_seen = static_cast<bool*>(user);
    PlatformEvent event;
    while (platform_poll_event(&event)) {
        if (event.type == EVENT_QUIT) *quit_seen = true;
        else event_handler(event);
    }
}

// Drops each '\r' that precedes a '\n', in place; returns the new length.
size_t translate_line_ends(char* text, size_t length)
{
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') continue;
        text[out++] = text[i];
    }
    return out;
}

char* read_whole_file(const char* path)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return nullptr;
    // Only a regular file has a length: seeking to the end of a directory
    // reports a huge one, which must not become an allocation.
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    char* text = nullptr;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        if (size >= 0 && std::fseek(file, 0, SEEK_SET) == 0) {
            text = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
            if (text != nullptr) {
                size_t got = std::fread(text, 1, static_cast<size_t>(size), file);
                if (std::ferror(file)) {
                    // A read error (a directory, say) is no text.
                    std::free(text);
                    text = nullptr;
                } else {
                    got = translate_line_ends(text, got);
                    text[got] = '\0';
                }
            }
        }
    }
    std::fclose(file);
    return text;
}

void rebuild(const RebuildTarget& target)
{
    run_hidden_command(target.command);  // whatever it did, its output is read
    char* text = read_shader_file(target.output);
    if (text == nullptr) {
        platform_message_box(target.missing_caption,
                             "The shader was not rebuilt; the previous one stays in use.",
                             MESSAGE_WARNING);
        return;
    }
    const char* source = text;
    *target.program = kvglCreateShaderProgramv(GL_FRAGMENT_SHADER, 1, &source);
    // The scene's specialised programs follow the same text.
    if (target.program == &scene_program) scene_variants_build(text);
    std::free(text);
    // The new program goes on the fragment stage whether or not it linked:
    // the pass draws nothing until a later rebuild succeeds.
    use_fragment_program(*target.pipeline, *target.program, check_program(*target.program, target.error_caption));
}

}  // namespace

char* read_shader_file(const char* path)
{
    char* text = read_whole_file(path);
    if (text == nullptr) platform_message_box(SHADER_LOAD_ERROR_CAPTION, path, MESSAGE_ERROR);
    return text;
}

int run_hidden_command(const char* command_line)
{
    bool quit_seen = false;
    const int code = platform_run_command(command_line, event_handler ? pump_events : nullptr,
                                          &quit_seen);
    if (quit_seen) platform_post_quit();
    return code;
}

void rebuild_scene_shader()
{
    rebuild(RebuildTarget{SCENE_REBUILD_COMMAND, SCENE_REBUILD_OUTPUT, SCENE_REBUILD_ERROR_CAPTION,
                          SCENE_MISSING_CAPTION, &scene_program, &scene_pipeline});
}

void rebuild_post_shader()
{
    rebuild(RebuildTarget{POST_REBUILD_COMMAND, POST_REBUILD_OUTPUT, POST_REBUILD_ERROR_CAPTION,
                          POST_MISSING_CAPTION, &post_program, &post_pipeline});
}

void shader_rebuild_set_event_handler(RebuildEventHandler handler)
{
    event_handler = handler;
}
