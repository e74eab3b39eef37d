#include "render/program_check.h"

#include "platform/platform.h"
#include "render/gl_functions.h"

int check_program(GLuint program, const char* caption)
{
    GLint status = 0;
    kvglGetProgramiv(program, GL_LINK_STATUS, &status);
    // Cleared first: a driver may write nothing for an empty log.
    char log[PROGRAM_LOG_SIZE] = {};
    kvglGetProgramInfoLog(program, PROGRAM_LOG_SIZE, nullptr, log);
    log[PROGRAM_LOG_SIZE - 1] = '\0';
    if (status == 0) platform_message_box(caption, log, MESSAGE_WARNING);
    return status;
}

void use_fragment_program(GLuint pipeline, GLuint program, int linked)
{
    if (!linked) {
        // Built for each failure (rare) rather than kept, so that it always
        // belongs to the current context.
        const char* source = "#version 440\nvoid main() { discard; }\n";
        program = kvglCreateShaderProgramv(GL_FRAGMENT_SHADER, 1, &source);
    }
    kvglUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, program);
}
