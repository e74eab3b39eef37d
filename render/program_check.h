// Start-up check of one shader program: a failed build is reported with a
// warning box that shows the driver's log, and start-up goes on.
#pragma once

#include <GL/gl.h>

constexpr int PROGRAM_LOG_SIZE = 1024;

// Reads the program's link status and its info log (whatever the status,
// at most PROGRAM_LOG_SIZE bytes with the terminating zero). When the status
// is 0, shows a warning box with the log as its text under the caption - an
// empty log gives a box with empty text. Returns the link status.
int check_program(GLuint program, const char* caption);
