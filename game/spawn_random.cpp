#include "game/spawn_random.h"

#include <cstdint>

namespace {

constexpr std::uint32_t START_STATE = 1u;
std::uint32_t rand_state = START_STATE;

}  // namespace

// 32-bit linear congruential generator; bits 16..30 are returned, which are
// equidistributed over a full period of 2^32 draws.
int spawn_rand()
{
    rand_state = rand_state * 1103515245u + 12345u;
    return static_cast<int>((rand_state >> 16) & 0x7FFFu);
}

void spawn_rand_restart() { rand_state = START_STATE; }
