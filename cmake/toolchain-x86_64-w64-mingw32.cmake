# Windows, 64-bit (x86_64), with MinGW-w64.
set(KV_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
