/*
 * Resolves the twenty entry points into gl_functions by name, but only after checking each one
 * against the context's version or its ARB extension. gl_current_context_info parses GL_VERSION
 * and supplies current_context_has_extension as the extension test. gl_function_offered applies
 * the matching gl_requirements row, and load_gl_functions_with walks the slots in order and stops
 * at the first one that is refused or not found. The names, the requirements and the GlSlot values
 * share one index, so a new entry goes at the same position in all three.
 */
#include "render/gl_functions.h"

#include <cstring>

#include "platform/platform.h"

// Indexed by GlSlot; each string is passed to the lookup function unchanged.
const char* const gl_function_names[GL_FUNCTION_COUNT] = {
    "glCreateShaderProgramv",
    "glGenProgramPipelines",
    "glBindProgramPipeline",
    "glUseProgramStages",
    "glProgramUniform4fv",
    "glGenFramebuffers",
    "glBindFramebuffer",
    "glTexStorage2D",
    "glDrawBuffers",
    "glFramebufferTexture",
    "glBindBuffer",
    "glBufferData",
    "glBindBufferRange",
    "glBufferSubData",
    "glGenBuffers",
    "glUniformBlockBinding",
    "glBufferSubData",
    "glBufferSubData",
    "glGetProgramiv",
    "glGetProgramInfoLog",
};

// Every kvgl wrapper calls its slot without a check, so a call is valid only after a load returned
// 1.
void* gl_functions[GL_FUNCTION_COUNT];

namespace {

// The version in which a function became core, and the ARB extension that
// offers it under the same name to older contexts (null: none).
struct GlRequirement {
    int major;
    int minor;
    const char* extension;
};

constexpr const char* SEPARATE_SHADER_OBJECTS = "GL_ARB_separate_shader_objects";
constexpr const char* FRAMEBUFFER_OBJECT = "GL_ARB_framebuffer_object";
constexpr const char* UNIFORM_BUFFER_OBJECT = "GL_ARB_uniform_buffer_object";

// Row i governs gl_function_names[i].
const GlRequirement gl_requirements[GL_FUNCTION_COUNT] = {
    {4, 1, SEPARATE_SHADER_OBJECTS},   // glCreateShaderProgramv
    {4, 1, SEPARATE_SHADER_OBJECTS},   // glGenProgramPipelines
    {4, 1, SEPARATE_SHADER_OBJECTS},   // glBindProgramPipeline
    {4, 1, SEPARATE_SHADER_OBJECTS},   // glUseProgramStages
    {4, 1, SEPARATE_SHADER_OBJECTS},   // glProgramUniform4fv
    {3, 0, FRAMEBUFFER_OBJECT},        // glGenFramebuffers
    {3, 0, FRAMEBUFFER_OBJECT},        // glBindFramebuffer
    {4, 2, "GL_ARB_texture_storage"},  // glTexStorage2D
    {2, 0, nullptr},                   // glDrawBuffers
    {3, 2, nullptr},                   // glFramebufferTexture
    {1, 5, nullptr},                   // glBindBuffer
    {1, 5, nullptr},                   // glBufferData
    {3, 1, UNIFORM_BUFFER_OBJECT},     // glBindBufferRange
    {1, 5, nullptr},                   // glBufferSubData
    {1, 5, nullptr},                   // glGenBuffers
    {3, 1, UNIFORM_BUFFER_OBJECT},     // glUniformBlockBinding
    {1, 5, nullptr},                   // glBufferSubData
    {1, 5, nullptr},                   // glBufferSubData
    {2, 0, nullptr},                   // glGetProgramiv
    {2, 0, nullptr},                   // glGetProgramInfoLog
};

// Whether a space-separated list holds the name as a whole word.
bool list_has_word(const char* list, const char* name)
{
    const size_t length = std::strlen(name);
    // For the list "GL_ARB_x_y GL_ARB_x" and the name "GL_ARB_x", the first hit is followed by '_'
    // and is skipped. The search then moves past it, and the second hit has a space before it and
    // the end after it, so the result is true.
    for (const char* at = list; (at = std::strstr(at, name)) != nullptr; at += length) {
        const bool starts = at == list || at[-1] == ' ';
        const bool ends = at[length] == ' ' || at[length] == '\0';
        if (starts && ends) return true;
    }
    return false;
}

// Extensions of the current context: the indexed query from 3.0 on, the
// single string before.
bool current_context_has_extension(const char* name)
{
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    // Before 3.0, GL_MAJOR_VERSION is not a valid query: the error check rejects it, major stays
    // 0, and the single-string path is used.
    if (glGetError() == GL_NO_ERROR && major >= 3) {
        // glGetStringi is resolved here by name because it is not in the table; if it is missing,
        // every extension counts as absent.
        auto get_stringi = reinterpret_cast<PFNGLGETSTRINGIPROC>(platform_gl_proc("glGetStringi"));
        if (get_stringi == nullptr) return false;
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; ++i) {
            const char* extension = reinterpret_cast<const char*>(get_stringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
            if (extension != nullptr && std::strcmp(extension, name) == 0) return true;
        }
        return false;
    }
    const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return list != nullptr && list_has_word(list, name);
}

}  // namespace

bool gl_function_offered(int slot, const GlContextInfo* info)
{
    if (slot < 0 || slot >= GL_FUNCTION_COUNT) return false;
    const GlRequirement& need = gl_requirements[slot];
    // A 4.6 context passes the 4.1 row on its version. A 3.3 context fails glTexStorage2D's 4.2
    // and falls through to GL_ARB_texture_storage.
    if (info->major > need.major || (info->major == need.major && info->minor >= need.minor)) return true;
    // With no extension in the row, or a null has_extension, only the version decides.
    return need.extension != nullptr && info->has_extension != nullptr && info->has_extension(need.extension);
}

int load_gl_functions_with(const GlContextInfo* info, void* (*lookup)(const char* name))
{
    // Cleared first, so after a failure no slot from an earlier load keeps a pointer.
    for (void*& slot : gl_functions) slot = nullptr;
    for (int slot = 0; slot < GL_FUNCTION_COUNT; ++slot) {
        if (!gl_function_offered(slot, info)) return 0;
        gl_functions[slot] = lookup(gl_function_names[slot]);
        if (gl_functions[slot] == nullptr) return 0;
    }
    return 1;
}

GlContextInfo gl_current_context_info()
{
    // Stays 0.0 when there is no version string, so only slots whose ARB extension is present can
    // pass.
    GlContextInfo info = {0, 0, current_context_has_extension};
    // "major.minor[.release] vendor text"; no string means no usable context.
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (version == nullptr) return info;
    int* parts[2] = {&info.major, &info.minor};
    const char* at = version;
    // "4.6.0 vendor" gives major 4 and minor 6; a string that starts with a non-digit leaves both
    // at 0.
    for (int* part : parts) {
        if (*at < '0' || *at > '9') break;
        while (*at >= '0' && *at <= '9') *part = *part * 10 + (*at++ - '0');
        if (*at != '.') break;
        ++at;
    }
    return info;
}

int load_gl_functions()
{
    const GlContextInfo info = gl_current_context_info();
    return load_gl_functions_with(&info, platform_gl_proc);
}
