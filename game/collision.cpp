/*
 * Builds the level as one signed distance field from boxes, capped cylinders, a plane and smooth
 * unions, then derives normals and sphere marches from it. collision_sdf is the whole scene
 * description; a normal costs four evaluations, a march up to max_steps. The march subtracts the
 * radius from each distance, turning a ray test into a swept-sphere test.
 */
#include "game/collision.h"

using namespace kv;

float sdBox(Vec3 p, Vec3 b)
{
    const Vec3 q = abs(p) - b;
    return length(max(q, 0.0f)) + min(max(q.x, max(q.y, q.z)), 0.0f);
}

float sdCappedCylinder(Vec3 p, Vec2 h)
{
    const Vec2 d = abs(Vec2(length(xz(p)), p.y)) - h;
    return min(max(d.x, d.y), 0.0f) + length(max(d, 0.0f));
}

float sdPlane(Vec3 p, Vec4 n) { return dot(p, n.xyz()) + n.w; }

float opSmoothUnion(float a, float b, float k)
{
    const float diff = b - a;
    // Example: a = 0, b = 0.25, k = 0.5 gives h = 0.75 and subtracts k·h·(1−h) = 0.09375, so the
    // joint dips below both inputs; inputs k or more apart give h of 0 or 1 and no dip.
    const float h = clamp(static_cast<float>(0.5 * static_cast<double>(diff) / static_cast<double>(k) + 0.5),
                          0.0f, 1.0f);
    const double dh = h;
    return static_cast<float>(static_cast<double>(mix(b, a, h)) - static_cast<double>(k) * dh * (1.0 - dh));
}

float opSubtraction(float a, float b) { return max(-a, b); }

namespace {

// The two families of horizontal vault cylinders at height 6 (radius 4.5):
// one along z repeated every 10 in x, one along x repeated every 10 in z.
float vault_along_z(Vec3 p)
{
    // The argument's y is p.z, so each cylinder axis runs along z, placed at x = 0, ±10 by the
    // shifted mod.
    return sdCappedCylinder(Vec3(mod(p.x + 5.0f, 10.0f) - 5.0f, p.z, p.y - 6.0f), Vec2(4.5f, 36.0f));
}

float vault_along_x(Vec3 p)
{
    return sdCappedCylinder(Vec3(p.y - 6.0f, p.x, mod(p.z + 5.0f, 10.0f) - 5.0f), Vec2(4.5f, 36.0f));
}

}  // namespace

float collision_sdf(Vec3 p)
{
    const float x = p.x, y = p.y, z = p.z;
    // The plane y = −2 is joined after the hall cut, so the hall never removes it.
    const float plane = sdPlane(p, Vec4(0.0f, 1.0f, 0.0f, 2.0f));

    const float outer = sdBox(p, Vec3(40.0f, 18.0f, 40.0f));
    const float inner = sdBox(p, Vec3(34.5f, 40.0f, 34.5f));
    const float walls = opSubtraction(inner, outer);

    // Lower vaults carved out of the underside of a slab from y = 6 to 11.
    float v = min(vault_along_x(p), vault_along_z(p));
    // Vault crowns reach y = 10.5, leaving half a unit of slab above them.
    v = opSubtraction(v, sdBox(p - Vec3(0.0f, 8.5f, 0.0f), Vec3(36.0f, 2.5f, 36.0f)));

    // Pillars where x and z are 5 modulo 10.
    const float pillars =
        sdCappedCylinder(Vec3(mod(x, 10.0f) - 5.0f, y, mod(z, 10.0f) - 5.0f), Vec2(0.4f, 22.0f));
    // Pillars lie midway between neighbouring vaults and blend into the slab with radius 0.5.
    v = opSmoothUnion(v, pillars, 0.5f);

    // Upper vaults, the same cylinders 11 units higher.
    const Vec3 f = p - Vec3(0.0f, 11.0f, 0.0f);
    float u = min(vault_along_x(f), vault_along_z(f));
    u = opSubtraction(u, sdBox(f - Vec3(0.0f, 10.5f, 0.0f), Vec3(25.5f, 3.5f, 25.5f)));

    float w = opSmoothUnion(u, v, 0.5f);
    // Floor slab from y = -1.25 to -0.25.
    w = min(w, sdBox(p + Vec3(0.0f, 0.75f, 0.0f), Vec3(40.0f, 0.5f, 40.0f)));
    // Parapets of the galleries.
    w = min(w, min(sdBox(Vec3(x, y - 12.0f, abs(z) - 5.0f), Vec3(25.0f, 1.0f, 0.25f)),
                   sdBox(Vec3(abs(x) - 25.0f, y - 12.0f, z), Vec3(0.25f, 1.0f, 5.0f))));

    // The hall and its central slot are cut out of everything else.
    const float hall = min(sdBox(p - Vec3(0.0f, 12.0f, 0.0f), Vec3(24.5f, 12.25f, 14.5f)),
                           sdBox(p, Vec3(15.0f, 35.0f, 4.0f)));
    return min(opSubtraction(hall, min(w, walls)), plane);
}

Vec3 collision_normal(Vec3 p)
{
    constexpr float eps = 0.0001f;
    // The four tetrahedron corners sum to zero, so the weighted samples approximate the gradient;
    // normalize drops the 4·eps scale.
    const Vec3 k1(1.0f, -1.0f, -1.0f), k2(-1.0f, -1.0f, 1.0f), k3(-1.0f, 1.0f, -1.0f), k4(1.0f, 1.0f, 1.0f);
    Vec3 n = k1 * collision_sdf(p + k1 * eps);
    n = n + k2 * collision_sdf(p + k2 * eps);
    n = n + k3 * collision_sdf(p + k3 * eps);
    n = n + k4 * collision_sdf(p + k4 * eps);
    return normalize(n);
}

MarchResult sphere_march(Vec3 origin, Vec3 dir, int max_steps, float radius, float max_distance)
{
    Vec3 o = origin;
    float t = 0.0f;
    bool hit = true;
    for (int i = 0; i < max_steps; ++i) {
        const float s = collision_sdf(o) - radius;
        // A negative s moves the point backwards, out of an overlap the sphere started in.
        if (abs(s) < 0.0005f) break;
        if (length(o) > 100.0f) {
            hit = false;
            break;
        }
        t = t + s;
        // t is tested before o moves, so a march past max_distance ends at its last point inside
        // the limit while distance exceeds it.
        if (t > max_distance) {
            hit = false;
            break;
        }
        o = o + dir * s;
    }
    MarchResult r;
    r.position = o;
    r.hit = hit;
    r.distance = t;
    return r;
}

MarchResult sphere_cast(Vec3 origin, Vec3 dir, int max_steps, float radius, float max_distance)
{
    MarchResult r = sphere_march(origin, dir, max_steps, radius, max_distance);
    r.normal = collision_normal(r.position);
    return r;
}
