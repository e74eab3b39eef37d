#include "game/vec.h"

#include <cmath>

namespace kv {

float mod(float x, float y)
{
    const float q = x / y;
    return static_cast<float>(static_cast<double>(x) -
                              static_cast<double>(y) * std::floor(static_cast<double>(q)));
}

float length(Vec3 v)
{
    const float sum = v.x * v.x + v.y * v.y + v.z * v.z;
    return static_cast<float>(std::sqrt(static_cast<double>(sum)));
}

float length(Vec2 v)
{
    const float sum = v.x * v.x + v.y * v.y;
    return static_cast<float>(std::sqrt(static_cast<double>(sum)));
}

Vec3 normalize(Vec3 v)
{
    const float l = length(v);
    if (l == 0.0f) return Vec3(0.0f, 0.0f, 0.0f);
    return Vec3(v.x / l, v.y / l, v.z / l);
}

}  // namespace kv
