// Check of one shader program: a failed build is reported with a warning box
// that shows the driver's log, and the game goes on with a pass that draws
// nothing.
#pragma once

#include "render/gl_api.h"

constexpr int PROGRAM_LOG_SIZE = 1024;

// Reads the program's link status and its info log (whatever the status,
// at most PROGRAM_LOG_SIZE bytes with the terminating zero). When the status
// is 0, shows a warning box with the log as its text under the caption - an
// empty log gives a box with empty text. Returns the link status.
int check_program(GLuint program, const char* caption);

// Puts the fragment program on the pipeline's fragment stage when it linked.
// OpenGL refuses a program that failed to link (the previous one would stay)
// and an empty stage draws undefined colours, so in its place the stage gets
// a new program that discards every fragment: the pass draws nothing.
void use_fragment_program(GLuint pipeline, GLuint program, int linked);
