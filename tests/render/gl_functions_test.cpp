// The entry-point table: names and order, and which contexts resolve it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "render/gl_functions.h"

namespace {

// The twenty names are listed in slot order. glBufferSubData fills three slots (13, 16 and 17).
const char* const expected_names[GL_FUNCTION_COUNT] = {
    "glCreateShaderProgramv", "glGenProgramPipelines", "glBindProgramPipeline",
    "glUseProgramStages",     "glProgramUniform4fv",   "glGenFramebuffers",
    "glBindFramebuffer",      "glTexStorage2D",        "glDrawBuffers",
    "glFramebufferTexture",   "glBindBuffer",          "glBufferData",
    "glBindBufferRange",      "glBufferSubData",       "glGenBuffers",
    "glUniformBlockBinding",  "glBufferSubData",       "glBufferSubData",
    "glGetProgramiv",         "glGetProgramInfoLog",
};

TEST(GlFunctions, NameTableHoldsTheTwentyNamesInSlotOrder)
{
    for (int slot = 0; slot < GL_FUNCTION_COUNT; ++slot)
        EXPECT_STREQ(gl_function_names[slot], expected_names[slot]) << "slot " << slot;
}

// Lookups answer with a distinct fake address per name, or null for one
// chosen name (like a library that lacks it).
const char* missing_name = nullptr;
// One byte per slot gives each slot a distinct address. fake_lookup returns the first slot whose
// name matches, so all three glBufferSubData slots get slot 13's address.
char addresses[GL_FUNCTION_COUNT];

void* fake_lookup(const char* name)
{
    // The name chosen as missing is refused before the table is searched.
    if (missing_name != nullptr && std::strcmp(name, missing_name) == 0) return nullptr;
    for (int slot = 0; slot < GL_FUNCTION_COUNT; ++slot)
        if (std::strcmp(name, gl_function_names[slot]) == 0) return &addresses[slot];
    return nullptr;
}

// Extension lists for the fake contexts, as one space-separated string.
const char* extensions = "";

bool fake_has_extension(const char* name)
{
    // Padding both sides with spaces matches whole names only, so "GL_ARB_texture_storage" is not
    // found in "GL_ARB_texture_storage_multisample".
    const std::string list = std::string(" ") + extensions + " ";
    return list.find(std::string(" ") + name + " ") != std::string::npos;
}

struct LoadCase {
    const char* what;
    int major, minor;
    const char* extensions;
    const char* missing_name;
    int result;
    int resolved;  // slots 0 .. resolved-1 hold pointers, the rest null
};

const LoadCase load_cases[] = {
    {"4.4 offers everything", 4, 4, "", nullptr, 1, 20},
    {"4.6 offers everything", 4, 6, "", nullptr, 1, 20},
    {"3.3 without extensions stops at the first slot", 3, 3, "", nullptr, 0, 0},
    {"4.1 without texture storage stops at glTexStorage2D", 4, 1, "", nullptr, 0, 7},
    {"4.1 with texture storage", 4, 1, "GL_ARB_texture_storage", nullptr, 1, 20},
    {"3.2 with the ARB extensions", 3, 2,
     "GL_ARB_separate_shader_objects GL_ARB_texture_storage", nullptr, 1, 20},
    {"3.1 lacks glFramebufferTexture", 3, 1,
     "GL_ARB_separate_shader_objects GL_ARB_texture_storage", nullptr, 0, 9},
    {"2.1 with every ARB extension still lacks glFramebufferTexture", 2, 1,
     "GL_ARB_separate_shader_objects GL_ARB_framebuffer_object GL_ARB_texture_storage "
     "GL_ARB_uniform_buffer_object",
     nullptr, 0, 9},
    {"an extension name must match whole", 4, 1, "GL_ARB_texture_storage_multisample", nullptr, 0, 7},
    {"a never-called name missing from the library still fails", 4, 4, "", "glUniformBlockBinding", 0, 15},
    {"no version string offers nothing", 0, 0, "", nullptr, 0, 0},
};

TEST(GlFunctions, LoadResolvesOnlyWhatTheContextOffers)
{
    // The cases share the global gl_functions table. A full case is followed by failing ones that
    // expect nulls from the stopping slot on, so the loader must clear the slots it does not
    // resolve.
    for (const LoadCase& c : load_cases) {
        SCOPED_TRACE(c.what);
        extensions = c.extensions;
        missing_name = c.missing_name;
        const GlContextInfo info = {c.major, c.minor, fake_has_extension};
        EXPECT_EQ(load_gl_functions_with(&info, fake_lookup), c.result);
        for (int slot = 0; slot < GL_FUNCTION_COUNT; ++slot) {
            if (slot < c.resolved)
                EXPECT_EQ(gl_functions[slot], fake_lookup(gl_function_names[slot])) << "slot " << slot;
            else
                EXPECT_EQ(gl_functions[slot], nullptr) << "slot " << slot;
        }
    }
    // Resets the missing name so that later tests see the full fake library.
    missing_name = nullptr;
}

TEST(GlFunctions, TheThreeBufferSubDataSlotsHoldOneFunction)
{
    // A null extension query is accepted here, since 4.4 needs no extension.
    const GlContextInfo info = {4, 4, nullptr};
    ASSERT_EQ(load_gl_functions_with(&info, fake_lookup), 1);
    EXPECT_NE(gl_functions[GL_SLOT_BUFFER_SUB_DATA], nullptr);
    // All three slots must hold the same pointer as slot 13.
    EXPECT_EQ(gl_functions[GL_SLOT_BUFFER_SUB_DATA_2], gl_functions[GL_SLOT_BUFFER_SUB_DATA]);
    EXPECT_EQ(gl_functions[GL_SLOT_BUFFER_SUB_DATA_3], gl_functions[GL_SLOT_BUFFER_SUB_DATA]);
}

TEST(GlFunctions, OfferedPerSlotFollowsVersionOrExtension)
{
    struct Case {
        int slot, major, minor;
        const char* extensions;
        bool offered;
    };
    // Each slot is offered either from its version or through its extension. Version 1.5 offers
    // the third glBufferSubData slot but not glGetProgramInfoLog. Indices -1 and GL_FUNCTION_COUNT
    // lie outside the table and are never offered.
    const Case cases[] = {
        {GL_SLOT_CREATE_SHADER_PROGRAMV, 4, 0, "", false},
        {GL_SLOT_CREATE_SHADER_PROGRAMV, 4, 1, "", true},
        {GL_SLOT_PROGRAM_UNIFORM_4FV, 3, 3, "GL_ARB_separate_shader_objects", true},
        {GL_SLOT_BIND_FRAMEBUFFER, 2, 1, "", false},
        {GL_SLOT_BIND_FRAMEBUFFER, 2, 1, "GL_ARB_framebuffer_object", true},
        {GL_SLOT_TEX_STORAGE_2D, 4, 2, "", true},
        {GL_SLOT_FRAMEBUFFER_TEXTURE, 3, 2, "", true},
        {GL_SLOT_UNIFORM_BLOCK_BINDING, 3, 0, "", false},
        {GL_SLOT_UNIFORM_BLOCK_BINDING, 3, 0, "GL_ARB_uniform_buffer_object", true},
        {GL_SLOT_BUFFER_SUB_DATA_3, 1, 5, "", true},
        {GL_SLOT_GET_PROGRAM_INFO_LOG, 1, 5, "", false},
        {-1, 4, 6, "", false},
        {GL_FUNCTION_COUNT, 4, 6, "", false},
    };
    for (const Case& c : cases) {
        extensions = c.extensions;
        const GlContextInfo info = {c.major, c.minor, fake_has_extension};
        EXPECT_EQ(gl_function_offered(c.slot, &info), c.offered)
            << "slot " << c.slot << " on " << c.major << "." << c.minor << " " << c.extensions;
    }
}

TEST(GlFunctions, NoExtensionQueryMeansVersionOnly)
{
    // Without an extension query only the version counts. So 4.1 offers glUseProgramStages but not
    // glTexStorage2D.
    const GlContextInfo info = {4, 1, nullptr};
    EXPECT_FALSE(gl_function_offered(GL_SLOT_TEX_STORAGE_2D, &info));
    EXPECT_TRUE(gl_function_offered(GL_SLOT_USE_PROGRAM_STAGES, &info));
}

}  // namespace
