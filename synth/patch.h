// Patch bank layout: the instrument records the song hands to the engine,
// their modulation routes, and the lookup of a program's record.
#pragma once

#include <cstdint>

constexpr int kVoiceParams = 59;    // record bytes 0..58
constexpr int kChannelParams = 29;  // record bytes 59..87
constexpr int kGlobalParams = 22;   // bytes of the global parameter block
constexpr int kPatchHeaderBytes = 90;
constexpr int kRouteDestChannelBase = kVoiceParams;                   // 59
constexpr int kRouteDestEnd = kVoiceParams + kChannelParams;          // 88

// One modulation route: source, amount (64 = none), destination.
struct ModRoute {
  uint8_t source;
  uint8_t amount;
  uint8_t destination;
};
static_assert(sizeof(ModRoute) == 3);

// Fixed head of a patch record; `route_count` routes follow it directly.
struct Patch {
  uint8_t voice[kVoiceParams];
  uint8_t channel[kChannelParams];
  uint8_t polyphony;
  uint8_t route_count;
};
static_assert(sizeof(Patch) == kPatchHeaderBytes);

// The patch bank: a table of little-endian 32-bit offsets (one per program,
// from program 0) followed by the records. The size bounds every read.
struct PatchMap {
  const uint8_t* data;
  uint32_t size;
};

// Number of programs in the bank: the first offset divided by 4 (the table
// ends where the first record begins). 0 for an empty or malformed bank.
int patch_count(const PatchMap* map);

// The record of `program`, or null when the bank has no such program or its
// record (head and routes) does not lie wholly inside the bank.
const Patch* patch_find(const PatchMap* map, int program);

// The routes following a record's head.
inline const ModRoute* patch_routes(const Patch* patch) {
  return reinterpret_cast<const ModRoute*>(reinterpret_cast<const uint8_t*>(patch) +
                                           kPatchHeaderBytes);
}
