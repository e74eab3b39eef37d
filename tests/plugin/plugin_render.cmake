# plugin_render: MIDI events through a .clap or .vst3 in the tests' own
# hosts. Built natively (tests/plugin) and in the Windows builds
# (cmake/windows_tests.cmake), where the hosts load a plugin through
# LoadLibrary behind a small dlfcn.h.
if(CMAKE_CROSSCOMPILING)
  # The VST3 interface headers are plain C: the build machine's serve the
  # Windows build, copied apart so that none of DPF's other headers is on
  # the path.
  find_path(KV_TRAVESTY_HOST travesty/base.h PATHS /usr/share/dpf/distrho/src NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  file(COPY ${KV_TRAVESTY_HOST}/travesty DESTINATION ${CMAKE_BINARY_DIR}/host-headers-vst3)
  set(KV_TRAVESTY_INCLUDE ${CMAKE_BINARY_DIR}/host-headers-vst3)
else()
  find_path(KV_TRAVESTY_INCLUDE travesty/base.h PATHS /usr/share/dpf/distrho/src REQUIRED)
endif()

add_executable(plugin_render
  ${CMAKE_CURRENT_LIST_DIR}/plugin_render.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clap_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vst3_host.cpp)
target_include_directories(plugin_render PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/support
  ${KV_CLAP_INCLUDE} ${KV_TRAVESTY_INCLUDE})
if(WIN32)
  target_include_directories(plugin_render PRIVATE ${CMAKE_CURRENT_LIST_DIR}/render_win32)
endif()
target_link_libraries(plugin_render PRIVATE kv_midi kv_sound kv_songc test_alloc_counter CLI11::CLI11 ${CMAKE_DL_LIBS})
set_target_properties(plugin_render PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/plugin)
