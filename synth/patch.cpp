/*
 * Looks up a program's record in a bank bounded by map->size. It rejects any program whose offset,
 * head or routes would read past the end.
 */
#include "synth/patch.h"

namespace {
uint32_t read_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
}  // namespace

int patch_count(const PatchMap* map) {
  if (!map || !map->data || map->size < 4) return 0;
  // A first offset of 40 gives 10 programs. The clamps keep the table inside the bank and below
  // 128 entries.
  uint32_t count = read_u32(map->data) / 4;
  if (count > map->size / 4) count = map->size / 4;
  if (count > 128) count = 128;  // program numbers are 0..127
  return static_cast<int>(count);
}

const Patch* patch_find(const PatchMap* map, int program) {
  if (program < 0 || program >= patch_count(map)) return nullptr;
  const uint32_t offset = read_u32(map->data + 4 * program);
  // Subtracting from size, rather than adding to offset, keeps this check from overflowing.
  if (offset > map->size || map->size - offset < static_cast<uint32_t>(kPatchHeaderBytes))
    return nullptr;
  const auto* patch = reinterpret_cast<const Patch*>(map->data + offset);
  const uint32_t routes = 3u * patch->route_count;
  if (map->size - offset - kPatchHeaderBytes < routes) return nullptr;
  return patch;
}
