# GoogleTest for the Windows build: compiled from Debian's sources with the
# cross compiler. Test executables cannot be run at build time, so each one
# is one CTest test, run through the emulator (wine64) when one is set.
set(KOLVANE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${KOLVANE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# The Linux environments name SDL drivers; here only the dialogs matter.
function(gtest_discover_tests target)
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES ENVIRONMENT "KOLVANE_NO_DIALOGS=1")
endfunction()

# M_PI and the other constants of <cmath>, which the tests use.
add_compile_definitions(_USE_MATH_DEFINES)

# plugin_render, which scripts/test-windows runs under Wine on the Windows
# .clap and .vst3.
include(${CMAKE_SOURCE_DIR}/tests/plugin/plugin_render.cmake)
