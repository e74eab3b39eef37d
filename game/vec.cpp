/*
 * Normalization that maps the zero vector to zero instead of dividing.
 */
#include "game/vec.h"

#include <cmath>

namespace kv {

Vec3 normalize(Vec3 v)
{
    const float l = length(v);
    if (l == 0.0f) return Vec3(0.0f, 0.0f, 0.0f);
    return Vec3(v.x / l, v.y / l, v.z / l);
}

}  // namespace kv
