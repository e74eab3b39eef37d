# Writes OUTPUT, a C++ file defining `const char SYMBOL[]` with the bytes of
# INPUT (the preprocessed text of shaders/SOURCE_NAME) as one string literal
# (every byte a \x escape, 16 per line). Run with cmake -P.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
string(REPEAT "\\\\x[0-9a-f][0-9a-f]" 16 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\"\n    \"" bytes "${bytes}")
if(NOT SOURCE_NAME)
  get_filename_component(SOURCE_NAME ${INPUT} NAME)
endif()
file(WRITE ${OUTPUT}
"// Generated at build time from shaders/${SOURCE_NAME} through preprocessor.py;
// edit that file (or the files it includes) instead.
#include \"shaders/shader_sources.h\"

extern const char ${SYMBOL}[] =
    \"${bytes}\";
")
