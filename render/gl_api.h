// The OpenGL declarations the renderer's interface needs: desktop OpenGL
// with its extension header, or OpenGL ES 3.0 (WebGL2) in the web build.
#pragma once

#ifdef __EMSCRIPTEN__
#include <GLES3/gl3.h>
#else
#include <GL/gl.h>
#include <GL/glext.h>
#endif
