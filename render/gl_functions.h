// The OpenGL 4.4 entry points the renderer calls beyond the 1.1 functions
// the system library exports: a 20-slot name table resolved once by
// load_gl_functions. Every call of these entry points goes through its slot.
//
// The loader trusts a name only when the current context really offers it:
// a version at least the one that made the function core, or the matching
// ARB extension. Name lookups alone cannot tell - on Linux they return a
// non-null address even for functions the context lacks.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

constexpr int GL_FUNCTION_COUNT = 20;

enum GlSlot : int {
    GL_SLOT_CREATE_SHADER_PROGRAMV = 0,
    GL_SLOT_GEN_PROGRAM_PIPELINES = 1,
    GL_SLOT_BIND_PROGRAM_PIPELINE = 2,
    GL_SLOT_USE_PROGRAM_STAGES = 3,
    GL_SLOT_PROGRAM_UNIFORM_4FV = 4,
    GL_SLOT_GEN_FRAMEBUFFERS = 5,
    GL_SLOT_BIND_FRAMEBUFFER = 6,
    GL_SLOT_TEX_STORAGE_2D = 7,
    GL_SLOT_DRAW_BUFFERS = 8,
    GL_SLOT_FRAMEBUFFER_TEXTURE = 9,
    GL_SLOT_BIND_BUFFER = 10,
    GL_SLOT_BUFFER_DATA = 11,
    GL_SLOT_BIND_BUFFER_RANGE = 12,
    GL_SLOT_BUFFER_SUB_DATA = 13,
    GL_SLOT_GEN_BUFFERS = 14,
    GL_SLOT_UNIFORM_BLOCK_BINDING = 15,  // resolved, never called
    GL_SLOT_BUFFER_SUB_DATA_2 = 16,      // resolved, never called
    GL_SLOT_BUFFER_SUB_DATA_3 = 17,      // resolved, never called
    GL_SLOT_GET_PROGRAMIV = 18,
    GL_SLOT_GET_PROGRAM_INFO_LOG = 19,
};

extern const char* const gl_function_names[GL_FUNCTION_COUNT];
extern void* gl_functions[GL_FUNCTION_COUNT];

// What a context offers: its version and its extensions.
struct GlContextInfo {
    int major;
    int minor;
    bool (*has_extension)(const char* name);  // null: no extensions
};

// True when a context described by info offers the function of the slot.
bool gl_function_offered(int slot, const GlContextInfo* info);

// Fills the table in slot order: a slot is resolved when info says the
// context offers it and lookup returns non-null. Stops at the first slot
// that fails; the earlier slots keep their pointers, the rest are null.
// Returns 1 when all 20 resolved, 0 otherwise.
int load_gl_functions_with(const GlContextInfo* info, void* (*lookup)(const char* name));

// The version and extensions of the current context.
GlContextInfo gl_current_context_info();

// load_gl_functions_with for the current context and platform_gl_proc.
// Needs a current OpenGL context.
int load_gl_functions();

// Typed calls through the table.
template <typename F>
inline F gl_slot(GlSlot slot)
{
    return reinterpret_cast<F>(gl_functions[slot]);
}

inline GLuint kvglCreateShaderProgramv(GLenum type, GLsizei count, const GLchar* const* strings)
{
    return gl_slot<PFNGLCREATESHADERPROGRAMVPROC>(GL_SLOT_CREATE_SHADER_PROGRAMV)(type, count, strings);
}
inline void kvglGenProgramPipelines(GLsizei n, GLuint* pipelines)
{
    gl_slot<PFNGLGENPROGRAMPIPELINESPROC>(GL_SLOT_GEN_PROGRAM_PIPELINES)(n, pipelines);
}
inline void kvglBindProgramPipeline(GLuint pipeline)
{
    gl_slot<PFNGLBINDPROGRAMPIPELINEPROC>(GL_SLOT_BIND_PROGRAM_PIPELINE)(pipeline);
}
inline void kvglUseProgramStages(GLuint pipeline, GLbitfield stages, GLuint program)
{
    gl_slot<PFNGLUSEPROGRAMSTAGESPROC>(GL_SLOT_USE_PROGRAM_STAGES)(pipeline, stages, program);
}
inline void kvglProgramUniform4fv(GLuint program, GLint location, GLsizei count, const GLfloat* value)
{
    gl_slot<PFNGLPROGRAMUNIFORM4FVPROC>(GL_SLOT_PROGRAM_UNIFORM_4FV)(program, location, count, value);
}
inline void kvglGenFramebuffers(GLsizei n, GLuint* framebuffers)
{
    gl_slot<PFNGLGENFRAMEBUFFERSPROC>(GL_SLOT_GEN_FRAMEBUFFERS)(n, framebuffers);
}
inline void kvglBindFramebuffer(GLenum target, GLuint framebuffer)
{
    gl_slot<PFNGLBINDFRAMEBUFFERPROC>(GL_SLOT_BIND_FRAMEBUFFER)(target, framebuffer);
}
inline void kvglTexStorage2D(GLenum target, GLsizei levels, GLenum format, GLsizei width, GLsizei height)
{
    gl_slot<PFNGLTEXSTORAGE2DPROC>(GL_SLOT_TEX_STORAGE_2D)(target, levels, format, width, height);
}
inline void kvglDrawBuffers(GLsizei n, const GLenum* buffers)
{
    gl_slot<PFNGLDRAWBUFFERSPROC>(GL_SLOT_DRAW_BUFFERS)(n, buffers);
}
inline void kvglFramebufferTexture(GLenum target, GLenum attachment, GLuint texture, GLint level)
{
    gl_slot<PFNGLFRAMEBUFFERTEXTUREPROC>(GL_SLOT_FRAMEBUFFER_TEXTURE)(target, attachment, texture, level);
}
inline void kvglBindBuffer(GLenum target, GLuint buffer)
{
    gl_slot<PFNGLBINDBUFFERPROC>(GL_SLOT_BIND_BUFFER)(target, buffer);
}
inline void kvglBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage)
{
    gl_slot<PFNGLBUFFERDATAPROC>(GL_SLOT_BUFFER_DATA)(target, size, data, usage);
}
inline void kvglBindBufferRange(GLenum target, GLuint index, GLuint buffer, GLintptr offset, GLsizeiptr size)
{
    gl_slot<PFNGLBINDBUFFERRANGEPROC>(GL_SLOT_BIND_BUFFER_RANGE)(target, index, buffer, offset, size);
}
inline void kvglBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data)
{
    gl_slot<PFNGLBUFFERSUBDATAPROC>(GL_SLOT_BUFFER_SUB_DATA)(target, offset, size, data);
}
inline void kvglGenBuffers(GLsizei n, GLuint* buffers)
{
    gl_slot<PFNGLGENBUFFERSPROC>(GL_SLOT_GEN_BUFFERS)(n, buffers);
}
inline void kvglGetProgramiv(GLuint program, GLenum name, GLint* params)
{
    gl_slot<PFNGLGETPROGRAMIVPROC>(GL_SLOT_GET_PROGRAMIV)(program, name, params);
}
inline void kvglGetProgramInfoLog(GLuint program, GLsizei size, GLsizei* length, GLchar* log)
{
    gl_slot<PFNGLGETPROGRAMINFOLOGPROC>(GL_SLOT_GET_PROGRAM_INFO_LOG)(program, size, length, log);
}
