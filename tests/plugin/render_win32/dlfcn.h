// dlopen, dlsym, dlclose and dlerror over LoadLibrary, for the Windows build
// of plugin_render: the tests' plugin hosts, written for POSIX, load a
// Windows .clap or .vst3 unchanged. Only what the hosts use.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

#define RTLD_LAZY 1
#define RTLD_NOW 2
#define RTLD_LOCAL 0

inline void* dlopen(const char* path, int) { return reinterpret_cast<void*>(LoadLibraryA(path)); }

inline void* dlsym(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

inline int dlclose(void* library) { return FreeLibrary(static_cast<HMODULE>(library)) ? 0 : 1; }

inline const char* dlerror() {
  static char text[48];
  std::snprintf(text, sizeof text, "Windows error %lu", GetLastError());
  return text;
}
