# Writes OUTPUT, a C++ file defining `const char SYMBOL[]` with the bytes of
# INPUT as one string literal (every byte a \x escape, 16 per line). Run with
# cmake -P.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
string(REPEAT "\\\\x[0-9a-f][0-9a-f]" 16 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\"\n    \"" bytes "${bytes}")
get_filename_component(name ${INPUT} NAME)
file(WRITE ${OUTPUT}
"// Generated at build time from shaders/${name}; edit that file instead.
#include \"shaders/shader_sources.h\"

extern const char ${SYMBOL}[] =
    \"${bytes}\";
")
