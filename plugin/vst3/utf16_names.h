// VST3 hosts read names as UTF-16. The framework's own copy drops every
// byte above 0x7F and leaves the name cut at the first one ("Part 3 "
// for "Part 3 · filter1_cutoff"): its VST3 layer is compiled with this
// UTF-8 decoding copy in its place (see CMakeLists.txt). At most
// length - 1 code units are written, and always a terminating zero; a
// malformed sequence becomes U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>

// In the framework's namespace, where its VST3 layer also calls it by name.
START_NAMESPACE_DISTRHO

static inline void kv_strncpy_utf16(int16_t* dst, const char* src, size_t length) {
  if (length == 0) return;
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  size_t n = 0;
  while (*s && n + 1 < length) {
    uint32_t c = *s++;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (c >= 0x80 && more == 0) c = 0xFFFD;  // a stray continuation byte
    if (more) c &= 0x3Fu >> more;
    for (; more > 0; --more) {
      if ((*s & 0xC0) != 0x80) {
        c = 0xFFFD;
        break;
      }
      c = c << 6 | (*s++ & 0x3F);
    }
    if (c >= 0x10000) {
      if (n + 2 >= length) break;
      c -= 0x10000;
      dst[n++] = int16_t(0xD800 | (c >> 10));
      dst[n++] = int16_t(0xDC00 | (c & 0x3FF));
    } else {
      dst[n++] = int16_t(c);
    }
  }
  dst[n] = 0;
}

END_NAMESPACE_DISTRHO
