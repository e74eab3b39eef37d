// The shader texts, embedded at build time from the .glsl files of this
// folder; each is zero-terminated. The web build embeds their GLSL ES 3.00
// form (preprocessor.py --gles) under the same names.
#pragma once

extern const char vertex_shader_source[];  // vertex stage of both passes, GLSL 4.30
extern const char scene_shader_source[];   // scene fragment shader, GLSL 4.40
extern const char post_shader_source[];    // post-processing and HUD, GLSL 4.40
