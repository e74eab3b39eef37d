// Small value records of 32-bit floats with the GLSL-named operations the
// game uses. The collision field evaluates the same formulas as the scene
// shader, so every operation fixes its order of evaluation and precision:
// where an intermediate is taken in double, that is stated and done.
//
// The operations live in namespace kv so that the float overloads of abs,
// min and max never meet the C library's; the records are also visible at
// global scope, and the vector operations are found through them.
#pragma once

namespace kv {

struct Vec2 {
    float x = 0.0f, y = 0.0f;
    constexpr Vec2() = default;
    constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}
};

struct Vec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    constexpr Vec3() = default;
    constexpr Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
};

struct Vec4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
    constexpr Vec4() = default;
    constexpr Vec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    constexpr Vec3 xyz() const { return Vec3(x, y, z); }
};

// Scalars. Ties and NaN operands give the second operand, as written.
inline float min(float a, float b) { return b > a ? a : b; }
inline float max(float a, float b) { return a > b ? a : b; }
inline float abs(float x) { return x > 0.0f ? x : -x; }
inline float clamp(float x, float lo, float hi) { return max(lo, min(x, hi)); }
inline float mix(float x, float y, float t) { return x * (1.0f - t) + y * t; }
// x - y*floor(x/y): quotient in float, the rest in double; sign of y.
// Inline (with the compiler's builtins, so the C library's overloads stay
// out of this header): the collision field calls it at every evaluation.
inline float mod(float x, float y)
{
    const float q = x / y;
    return static_cast<float>(static_cast<double>(x) -
                              static_cast<double>(y) * __builtin_floor(static_cast<double>(q)));
}

// Vec3
inline Vec3 operator+(Vec3 a, Vec3 b) { return Vec3(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Vec3 operator-(Vec3 a, Vec3 b) { return Vec3(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Vec3& operator+=(Vec3& a, Vec3 b) { a = a + b; return a; }
inline Vec3 operator*(Vec3 v, float s) { return Vec3(v.x * s, v.y * s, v.z * s); }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Sum of squares in float, square root in double, rounded to float.
// Sum of squares in float, the root in double. Inline, like mod.
inline float length(Vec3 v)
{
    const float sum = v.x * v.x + v.y * v.y + v.z * v.z;
    return static_cast<float>(__builtin_sqrt(static_cast<double>(sum)));
}
// A vector of length exactly 0 gives (0, 0, 0).
Vec3 normalize(Vec3 v);
inline Vec3 cross(Vec3 a, Vec3 b) {
    return Vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
// n is a unit normal.
inline Vec3 reflect(Vec3 v, Vec3 n) { return v - n * (2.0f * dot(v, n)); }
inline Vec3 flatten(Vec3 v) { return Vec3(v.x, 0.0f, v.z); }
inline Vec2 xz(Vec3 v) { return Vec2(v.x, v.z); }
inline Vec3 abs(Vec3 v) { return Vec3(abs(v.x), abs(v.y), abs(v.z)); }
inline Vec3 max(Vec3 v, float s) { return Vec3(max(v.x, s), max(v.y, s), max(v.z, s)); }

// Vec2
inline Vec2 operator-(Vec2 a, Vec2 b) { return Vec2(a.x - b.x, a.y - b.y); }
inline float length(Vec2 v)
{
    const float sum = v.x * v.x + v.y * v.y;
    return static_cast<float>(__builtin_sqrt(static_cast<double>(sum)));
}
inline Vec2 abs(Vec2 v) { return Vec2(abs(v.x), abs(v.y)); }
inline Vec2 max(Vec2 v, float s) { return Vec2(max(v.x, s), max(v.y, s)); }

}  // namespace kv

using kv::Vec2;
using kv::Vec3;
using kv::Vec4;
