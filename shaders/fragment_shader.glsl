#version 440
#line 1 0
// Scene shader: sphere-traces one signed distance field per pixel (the hall,
// the pool, the shots, the enemies, the weapon, the pick-ups and the energy
// bar), picks a material where the ray stopped and lights it with ambient,
// sun, two lamps and the weapon flash; shiny surfaces add one reflection.
//
// Defining SCENE_FIELDS_ONLY before this text (right after the #line) drops
// main, so other shaders can reuse the fields with a main of their own.
//
// The renderer builds several programs from this text with #defines put
// after the #version line (render/scene_variants.h), and picks one per frame:
//   KV_GUN_BALL / KV_GUN_LASER  the weapon selected (fpar[3].x above 0.5 or not)
//   KV_BEAM_OFF / KV_BEAM_ON    the laser beam left out or drawn (sdLaser's test)
//   KV_FLASH_OFF                the flash adds nothing this frame: its position.w
//                               is at most 0.1 or its intensity is exactly 0
//   KV_QUALITY                  1 high, 2 medium, 3 low: cheaper pictures (0 or
//                               undefined: the exact picture)
//   KV_VIEW_UNBOUNDED           the low level's march takes the whole field all
//                               the way (tests compare it with the bounded one)
// Without them the text is the general program, deciding all of it per pixel;
// the frame-constant ones only drop work whose result is known, so every
// exact program draws the same pixels.

#ifndef KV_QUALITY
#define KV_QUALITY 0
#endif

// Work that only some pixels need: the bounds in front of it let a GPU that
// branches per group of pixels skip it where no pixel of the group needs it.
// Mesa's llvmpipe runs both sides of every if and skips only loop turns that
// no pixel of the group takes, but runs every loop's body at least once: an
// if recast as a loop of at most one turn made the pass 2.4 times slower.
// So these stay plain ifs, and the work llvmpipe should skip sits in later
// turns of loops instead (the reflection in render, the march's loops, the
// near enemies in calcWorldNormal).
#define ANY_LANE(cond) if (cond)

#define NR_LIGHTS 8
#define NR_BALLS 16
#define NR_ENEMIES 8
#define PROJECTILE_OFFSET 4

struct Light { vec4 position; vec4 color; };
struct Ball { vec4 position; vec4 velocity; };
struct Enemy { vec4 position; vec4 other; };

// fpar[0] = (seconds, width, height, score)   fpar[1] = (eye, pick-up A size)
// fpar[2] = (view direction, pick-up B size)  fpar[3] = (weapon, spin, kick, energy)
layout(location = 0) uniform vec4 fpar[4];
layout(std140, binding = 0) uniform LightBlock { Light lights[NR_LIGHTS]; };
layout(std140, binding = 1) uniform BallBlock { Ball balls[NR_BALLS]; };
layout(std140, binding = 2) uniform EnemyBlock { Enemy enemies[NR_ENEMIES]; };

in vec2 p;
layout(location = 0) out vec4 color;

#define TIME fpar[0].x
#define resolution fpar[0].yz

const float MIN_HIT_DIST = 0.01;
const float MAX_DIST = 100.0;
const float SPEED_MULTIPLIER = 1.0;

// Step budgets and options of the quality levels (the exact picture: 100
// and 50 march steps, 100 and 50 shadow steps, two octaves of sky noise).
#if KV_QUALITY == 0
#define PRIMARY_STEPS 100
#define REFLECT_STEPS 50
#define SUN_STEPS 100
#define SUN_STEPS_REFLECTED 50
#define FLASH_STEPS 100
#define FLASH_STEPS_REFLECTED 50
#elif KV_QUALITY == 1
#define PRIMARY_STEPS 90
#define REFLECT_STEPS 40
#define SUN_STEPS 60
#define SUN_STEPS_REFLECTED 30
#define FLASH_STEPS 60
#define FLASH_STEPS_REFLECTED 30
#define HIT_GROWTH 0.0005   // hit distance grows with the length travelled
#define CHEAP_DISTANCES
#elif KV_QUALITY == 2
#define PRIMARY_STEPS 70
#define REFLECT_STEPS 30
#define SUN_STEPS 40
#define SUN_STEPS_REFLECTED 0
#define FLASH_STEPS 30
#define FLASH_STEPS_REFLECTED 0
#define HIT_GROWTH 0.002
#define SKY_ONE_OCTAVE
#define CHEAP_DISTANCES
#else
#define PRIMARY_STEPS 50
#define PLAIN_ENEMIES         // enemies as their round bodies, no face
#define POOL_FLAT             // the pool as its plane, without the blobs
#define HARD_JOINS            // pillars and vaults meet without a smooth blend
#define CHEAP_DISTANCES       // see sdBox, sdCappedCylinder and repeat10
#define VIEW_BOUNDED_MARCH    // see worldMarch
#define REFLECT_STEPS 0       // reflections show the plain sky gradient
#define SUN_STEPS 24
#define SUN_STRIDE 1.3        // sun shadow steps 1.3 times the safe distance
#define SUN_STEPS_REFLECTED 0
#define FLASH_STEPS 0         // the flash lights without a shadow
#define FLASH_STEPS_REFLECTED 0
#define HIT_GROWTH 0.004
#define SKY_PLAIN
#endif

// The parts of the field that matter only in small regions, which a coarse
// evaluation of it leaves out (worldSDFAt's leaveOut).
const int LEAVE_LATTICE = 1;   // the upper vaults' lattice, near its slab
const int LEAVE_POOL = 2;      // the pool's blobs, near its axis
const int LEAVE_ENEMIES = 4;   // each enemy's body, within its reach
const int LEAVE_VIEW = 8;      // the weapon and the energy bar, near the eye
// What the march leaves out where it can.
const int MARCH_LEAVES_OUT = LEAVE_ENEMIES | LEAVE_VIEW;

// Sunlight travels along position.xyz; only color.xyz is used.
const Light sun = Light(vec4(-0.3, -0.8, 0.2, 1.0), vec4(0.5, 0.5, 0.45, -0.5));

struct Camera { vec3 position; vec3 forwards; vec3 left; vec3 up; vec3 rayDir; };
struct Material { vec3 diffuseColor; float shininess; vec3 emission; };
struct raymarchResult { vec3 position; vec3 normal; bool hit; Material material; };

// The distance under which the march stopped, for the material tests: the
// fixed MIN_HIT_DIST, or at the lower levels the grown one the march used.
#ifdef HIT_GROWTH
float materialHit = MIN_HIT_DIST;
#define MATERIAL_HIT materialHit
#else
#define MATERIAL_HIT MIN_HIT_DIST
#endif

// ---------------------------------------------------------------------------
// Classic 3-D Perlin noise without lookup tables, scaled to about [-1, 1].

vec4 permute(vec4 x) { return mod((x * 34.0 + 1.0) * x, 289.0); }
vec4 taylorInvsqrt(vec4 r) { return 1.79284 - 0.853735 * r; }
vec3 fade(vec3 t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }

float cnoise(vec3 P)
{
    vec3 Pi0 = mod(floor(P), 289.0);
    vec3 Pi1 = mod(floor(P) + 1.0, 289.0);
    vec3 Pf0 = fract(P);
    vec3 Pf1 = Pf0 - 1.0;
    vec4 ix = vec4(Pi0.x, Pi1.x, Pi0.x, Pi1.x);
    vec4 iy = vec4(Pi0.y, Pi0.y, Pi1.y, Pi1.y);
    vec4 iz0 = vec4(Pi0.z);
    vec4 iz1 = vec4(Pi1.z);

    vec4 ixy = permute(permute(ix) + iy);
    vec4 ixy0 = permute(ixy + iz0);
    vec4 ixy1 = permute(ixy + iz1);

    // Gradients on a 7 x 7 grid folded onto the octahedron.
    vec4 gx0 = ixy0 / 7.0;
    vec4 gy0 = fract(floor(gx0) / 7.0) - 0.5;
    gx0 = fract(gx0);
    vec4 gz0 = 0.5 - abs(gx0) - abs(gy0);
    vec4 sz0 = step(gz0, vec4(0.0));
    gx0 -= sz0 * (step(0.0, gx0) - 0.5);
    gy0 -= sz0 * (step(0.0, gy0) - 0.5);

    vec4 gx1 = ixy1 / 7.0;
    vec4 gy1 = fract(floor(gx1) / 7.0) - 0.5;
    gx1 = fract(gx1);
    vec4 gz1 = 0.5 - abs(gx1) - abs(gy1);
    vec4 sz1 = step(gz1, vec4(0.0));
    gx1 -= sz1 * (step(0.0, gx1) - 0.5);
    gy1 -= sz1 * (step(0.0, gy1) - 0.5);

    vec3 g000 = vec3(gx0.x, gy0.x, gz0.x);
    vec3 g100 = vec3(gx0.y, gy0.y, gz0.y);
    vec3 g010 = vec3(gx0.z, gy0.z, gz0.z);
    vec3 g110 = vec3(gx0.w, gy0.w, gz0.w);
    vec3 g001 = vec3(gx1.x, gy1.x, gz1.x);
    vec3 g101 = vec3(gx1.y, gy1.y, gz1.y);
    vec3 g011 = vec3(gx1.z, gy1.z, gz1.z);
    vec3 g111 = vec3(gx1.w, gy1.w, gz1.w);

    vec4 norm0 = taylorInvsqrt(vec4(dot(g000, g000), dot(g010, g010), dot(g100, g100), dot(g110, g110)));
    g000 *= norm0.x;
    g010 *= norm0.y;
    g100 *= norm0.z;
    g110 *= norm0.w;
    vec4 norm1 = taylorInvsqrt(vec4(dot(g001, g001), dot(g011, g011), dot(g101, g101), dot(g111, g111)));
    g001 *= norm1.x;
    g011 *= norm1.y;
    g101 *= norm1.z;
    g111 *= norm1.w;

    float n000 = dot(g000, Pf0);
    float n100 = dot(g100, vec3(Pf1.x, Pf0.y, Pf0.z));
    float n010 = dot(g010, vec3(Pf0.x, Pf1.y, Pf0.z));
    float n110 = dot(g110, vec3(Pf1.x, Pf1.y, Pf0.z));
    float n001 = dot(g001, vec3(Pf0.x, Pf0.y, Pf1.z));
    float n101 = dot(g101, vec3(Pf1.x, Pf0.y, Pf1.z));
    float n011 = dot(g011, vec3(Pf0.x, Pf1.y, Pf1.z));
    float n111 = dot(g111, Pf1);

    vec3 fade_xyz = fade(Pf0);
    vec4 n_z = mix(vec4(n000, n100, n010, n110), vec4(n001, n101, n011, n111), fade_xyz.z);
    vec2 n_yz = mix(n_z.xy, n_z.zw, fade_xyz.y);
    float n_xyz = mix(n_yz.x, n_yz.y, fade_xyz.x);
    return 2.2 * n_xyz;
}

float N1(float x) { return cnoise(vec3(x)); }

// ---------------------------------------------------------------------------
// Per-pixel globals, set at the start of main before any field is evaluated.

vec3 gunDir;        // aim of the weapon, swaying about the view direction
vec3 laserWoggle;   // jitter of the laser beam's far end
vec3 waterpos[4];   // the pool's four blobs (y still to be scaled by 10)

// Frames that stay the same over a pixel's rays, built once in setGlobals
// rather than at every evaluation of the field.
mat3 gunFrameY, gunFrameX;       // weapon: heading, then pitch with the kick
mat3 gunSpin;                    // laser barrels about the aim axis
mat3 viewFrameY, viewFrameX;     // energy bar: the plain view direction
#ifdef VIEW_BOUNDED_MARCH
// The same frames as one product each (which rounds differently, so only
// the cheaper levels use them), and balls around the weapon and the bar.
mat3 gunFrame, gunSpinFrame, viewFrame;
vec3 gunCentre, barCentre;
float barRadius;
#endif
vec2 enemyHeading[NR_ENEMIES];   // each enemy facing the eye: headingFrame,
vec2 enemyPitch[NR_ENEMIES];     // then pitchFrame

// ---------------------------------------------------------------------------
// Frames, applied as row vector times matrix: q * M.

mat3 rotateX(float a)
{
    float c = cos(a), s = sin(a);
    return mat3(1.0, 0.0, 0.0,
                0.0, c, -s,
                0.0, s, c);
}

// A turn about the y axis by the cosine and sine in cs.
mat3 headingFrame(vec2 cs)
{
    return mat3(cs.x, 0.0, cs.y,
                0.0, 1.0, 0.0,
                -cs.y, 0.0, cs.x);
}

// A turn about the z axis by the cosine and sine in cs.
mat3 pitchFrame(vec2 cs)
{
    return mat3(cs.x, -cs.y, 0.0,
                cs.y, cs.x, 0.0,
                0.0, 0.0, 1.0);
}

// The heading that turns the horizontal part of d onto the local -x axis.
vec2 headingOf(vec3 d)
{
    float h = length(d.xz);
    return vec2(-d.x / h, -d.z / h);
}

// The pitch of d, which tilts the local -x axis up. The sine is clamped
// because a normalised vertical vector can come out a rounding step above 1.
vec2 pitchOf(vec3 d)
{
    float a = asin(clamp(normalize(d).y, -1.0, 1.0));
    return vec2(cos(a), sin(a));
}

mat3 pointatY(vec3 d) { return headingFrame(headingOf(d)); }
mat3 pointatX(vec3 d) { return pitchFrame(pitchOf(d)); }

// ---------------------------------------------------------------------------
// Primitives and operators.

float sphereSDF(vec3 q, vec3 c, float r) { return length(q - c) - r; }

float sdPlane(vec3 q, vec4 n) { return dot(q, n.xyz) + n.w; }

// With CHEAP_DISTANCES a box or a capped cylinder gives, outside it, the
// largest of its distances along the axes instead of the Euclidean one: the
// same on its faces and inside, never more anywhere (so a step stays safe),
// and without a square root. Only the field near edges and corners changes,
// by less than the penumbrae and the hit distance show: on llvmpipe this
// and repeat10 make the low level's pass about a quarter cheaper.
float sdBox(vec3 q, vec3 b)
{
    vec3 e = abs(q) - b;
#ifdef CHEAP_DISTANCES
    return max(e.x, max(e.y, e.z));
#else
    return length(max(e, 0.0)) + min(max(e.x, max(e.y, e.z)), 0.0);
#endif
}

float sdCappedCylinder(vec3 q, vec2 h)
{
    vec2 e = abs(vec2(length(q.xz), q.y)) - h;
#ifdef CHEAP_DISTANCES
    return max(e.x, e.y);
#else
    return min(max(e.x, e.y), 0.0) + length(max(e, 0.0));
#endif
}

// x modulo 10, for the level's repeats. With CHEAP_DISTANCES by a product
// instead of a division (a tenth rounds, so a multiple of 10 may give 10
// instead of 0: the repeated parts are symmetric about their cell's middle,
// where that lands).
float repeat10(float x)
{
#ifdef CHEAP_DISTANCES
    return x - 10.0 * floor(x * 0.1);
#else
    return mod(x, 10.0);
#endif
}

float sdVerticalCapsule(vec3 q, float h, float r)
{
    q.y -= clamp(q.y, 0.0, h);
    return length(q) - r;
}

float sdCapsule(vec3 q, vec3 a, vec3 b, float r)
{
    vec3 qa = q - a, ba = b - a;
    float t = clamp(dot(qa, ba) / dot(ba, ba), 0.0, 1.0);
    return length(qa - ba * t) - r;
}

float opSubtraction(float a, float b) { return max(-a, b); }

float opSmoothUnion(float a, float b, float k)
{
    float h = clamp(0.5 + 0.5 * (b - a) / k, 0.0, 1.0);
    return mix(b, a, h) - k * h * (1.0 - h);
}

float opSmoothSubtraction(float a, float b, float k)
{
    float h = clamp(0.5 - 0.5 * (b + a) / k, 0.0, 1.0);
    return mix(b, -a, h) + k * h * (1.0 - h);
}

// ---------------------------------------------------------------------------
// The level.

// Horizontal cylinders of radius 4.5 at height 6, every 10 units along x and z.
float vaultLattice(vec3 p)
{
    return min(sdCappedCylinder(vec3(p.y - 6.0, p.x, repeat10(p.z + 5.0) - 5.0), vec2(4.5, 36.0)),
               sdCappedCylinder(vec3(repeat10(p.x + 5.0) - 5.0, p.z, p.y - 6.0), vec2(4.5, 36.0)));
}

// The four round platforms (jump pads); not carved by the hall.
float visuals(vec3 p)
{
    return sdCappedCylinder(vec3(abs(p.x) - 19.0, p.y, abs(p.z) - 10.0), vec2(3.0, 1.0));
}

// The level. With LEAVE_LATTICE in leaveOut it leaves out the upper vaults'
// lattice and sets local where the lattice could matter (see worldSDFAt).
float worldSDF1At(vec3 p, int leaveOut, inout bool local)
{
    float W = max(-sdBox(p, vec3(34.5, 40.0, 34.5)), sdBox(p, vec3(35.5, 18.0, 35.5)));
    float V1 = max(-vaultLattice(p), sdBox(p - vec3(0.0, 8.5, 0.0), vec3(36.0, 2.5, 36.0)));
    float P = sdCappedCylinder(vec3(repeat10(p.x) - 5.0, p.y, repeat10(p.z) - 5.0), vec2(0.4, 22.0));
#ifdef HARD_JOINS
    float L1 = min(V1, P);
#else
    float L1 = opSmoothUnion(V1, P, 0.5);
#endif
    vec3 f = p - vec3(0.0, 11.0, 0.0);
    // The upper vaults are carved out of their slab: never nearer than the
    // slab's box. Where that box is more than the blend width 0.5 (1 with a
    // margin for rounding) beyond L1, the smooth union gives L1 exactly and
    // the lattice is not needed.
    float B2 = sdBox(f - vec3(0.0, 10.5, 0.0), vec3(25.5, 3.5, 25.5));
    float M = L1;
    bool lattice = !(B2 - L1 > 1.0);
    local = local || ((leaveOut & LEAVE_LATTICE) != 0 && lattice);
    ANY_LANE((leaveOut & LEAVE_LATTICE) == 0 && lattice) {
        float V2 = max(-vaultLattice(f), B2);
#ifdef HARD_JOINS
        M = min(V2, L1);
#else
        M = opSmoothUnion(V2, L1, 0.5);
#endif
    }
    M = min(M, sdBox(p + vec3(0.0, 0.75, 0.0), vec3(40.0, 0.5, 40.0)));
    M = min(min(M, sdBox(vec3(p.x, p.y - 12.0, abs(p.z) - 5.0), vec3(25.0, 1.0, 0.25))),
            sdBox(vec3(abs(p.x) - 25.0, p.y - 12.0, p.z), vec3(0.25, 1.0, 5.0)));
    float K = min(sdBox(p - vec3(0.0, 12.0, 0.0), vec3(24.5, 12.25, 14.5)),
                  sdBox(p, vec3(15.0, 35.0, 4.0)));
    return min(max(-K, min(M, W)), visuals(p));
}

float worldSDF1(vec3 p)
{
    bool local = false;
    return worldSDF1At(p, 0, local);
}

// ---------------------------------------------------------------------------
// The pool: the plane y = -1 with four blobs melting into it near the axis.

float worldSDF2At(vec3 p, int leaveOut, inout bool local)
{
    float s = sdPlane(p, vec4(0.0, 1.0, 0.0, 1.0));
#ifdef POOL_FLAT
    return s;
#endif
    float r = length(p.xz);
    float d = min(r, s);
    local = local || ((leaveOut & LEAVE_POOL) != 0 && !(r > 4.0));
    ANY_LANE((leaveOut & LEAVE_POOL) == 0 && !(r > 4.0)) {
        for (int k = 0; k < 4; k++)
            s = opSmoothUnion(s, sphereSDF(p, waterpos[k] * vec3(1.0, 10.0, 1.0), 1.0), 0.5);
        d = s;
    }
    return d;
}

float worldSDF2(vec3 p)
{
    bool local = false;
    return worldSDF2At(p, 0, local);
}

// ---------------------------------------------------------------------------
// Enemies and shots.

// One enemy facing the eye; z is its state (0 inactive, to 1 appearing, to
// 2 dying), heading and pitch its frame.
float sdEnemyIn(vec3 p, vec3 c, float z, vec2 heading, vec2 pitch)
{
    vec3 q = (p - c) * headingFrame(heading) * pitchFrame(pitch);
    vec3 qm = vec3(q.x, q.y, abs(q.z));
    float body = sphereSDF(q, vec3(0.0), min(1.0, z));
    float holes = min(sphereSDF(qm, vec3(0.6, 0.3, 0.4), 0.3),
                      sphereSDF(q, vec3(0.6, -0.3, 0.0), 0.4 + max(0.0, z - 1.0)));
    body = opSmoothSubtraction(holes, body, 0.1);
    return min(sphereSDF(qm, vec3(0.6, 0.3, 0.4), min(0.1, z - 0.9)), body);
}

float sdEnemy(vec3 p, vec3 c, float z, int e)
{
    return sdEnemyIn(p, c, z, enemyHeading[e], enemyPitch[e]);
}

float enemiesSDFAt(vec3 p, int leaveOut, inout bool local)
{
    float d = 1000.0;
    for (int k = PROJECTILE_OFFSET; k < PROJECTILE_OFFSET + 4; k++)
        d = min(d, sphereSDF(p, balls[k].position.xyz, balls[k].position.w));
    for (int e = 0; e < NR_ENEMIES; e++) {
        vec3 c = enemies[e].position.xyz;
        float l = length(p - c);
#ifdef PLAIN_ENEMIES
        d = min(d, l - min(1.0, enemies[e].position.w));
#else
        if (l > 3.0)
            d = min(d, l - 2.0);
        local = local || ((leaveOut & LEAVE_ENEMIES) != 0 && !(l > 3.0));
        ANY_LANE((leaveOut & LEAVE_ENEMIES) == 0 && !(l > 3.0))
            d = min(d, sdEnemy(p, c, enemies[e].position.w, e));
#endif
    }
    return d;
}

float worldSDF3At(vec3 p, int leaveOut, inout bool local)
{
    float d = sphereSDF(p, balls[1].position.xyz, 0.5);
    d = min(d, sphereSDF(p, balls[2].position.xyz, 0.5));
    d = min(d, sphereSDF(p, balls[3].position.xyz, 0.5));
    return min(d, enemiesSDFAt(p, leaveOut, local));
}

// ---------------------------------------------------------------------------
// The weapons, modelled in the weapon frame: origin 0.6 ahead of the eye along
// the aim, 0.4 below and 0.35 to the right; local -x along the aim.

const vec3 WEAPON_OFFSET = vec3(0.6, 0.4, 0.35);

vec3 weaponFrame(vec3 p)
{
#ifdef VIEW_BOUNDED_MARCH
    return (p - fpar[1].xyz) * gunFrame + WEAPON_OFFSET;
#else
    return (p - fpar[1].xyz) * gunFrameY * gunFrameX + WEAPON_OFFSET;
#endif
}

// Ball gun: two tubes side by side along the aim.
float sdGun1(vec3 p)
{
    vec3 q = weaponFrame(p);
    return sdCappedCylinder(vec3(q.y, q.x, abs(q.z) - 0.1), vec2(0.1, 0.5));
}

// Laser gun: disc and barrel with two prongs, spinning about the aim axis.
float sdGun2(vec3 p)
{
#ifdef VIEW_BOUNDED_MARCH
    vec3 q = (p - fpar[1].xyz) * gunSpinFrame + WEAPON_OFFSET * gunSpin;
#else
    vec3 q = weaponFrame(p) * gunSpin;
#endif
    float r = opSmoothUnion(sdCappedCylinder(vec3(q.y, q.x, q.z), vec2(0.15, 0.05)),
                            sdCappedCylinder(vec3(q.y, q.x - 0.3, q.z), vec2(0.1, 0.3)), 0.1);
    r = min(min(r, sdVerticalCapsule(vec3(q.y + 0.15, q.x + 0.2, q.z), 0.2, 0.025)),
            sdVerticalCapsule(vec3(q.y - 0.15, q.x + 0.2, q.z), 0.2, 0.025));
    return r;
}

// The beam, only with the laser gun selected and while its flash is strong.
float sdLaser(vec3 p)
{
#if defined(KV_BEAM_OFF)
    return 100.0;
#else
#if !defined(KV_BEAM_ON)
    if (fpar[3].x > 0.5 || lights[2].color.w < 1.0)
        return 100.0;
#endif
    vec3 q = weaponFrame(p);
    return sdCapsule(q, vec3(0.5, 0.0, 0.0), vec3(-15.0, 0.0, 0.0) + 0.2 * laserWoggle, 0.03);
#endif
}

float viewmodelSDFReflective(vec3 p)
{
#if defined(KV_GUN_BALL)
    return sdGun1(p);
#elif defined(KV_GUN_LASER)
    return sdGun2(p);
#else
    return fpar[3].x > 0.5 ? sdGun1(p) : sdGun2(p);
#endif
}

// The two pick-ups and the energy bar across the view.
float sdKolvane(vec3 p)
{
    float r = min(sphereSDF(p, vec3(20.0, 1.5, 0.0), fpar[1].w),
                  sphereSDF(p, vec3(-20.0, 1.5, 0.0), 0.4 * fpar[2].w));
    float e = fpar[3].w;
#ifdef VIEW_BOUNDED_MARCH
    vec3 q = (p - fpar[1].xyz) * viewFrame + vec3(0.5, -0.35, -0.4 * (1.0 - e));
#else
    vec3 q = (p - fpar[1].xyz) * viewFrameY * viewFrameX + vec3(0.5, -0.35, -0.4 * (1.0 - e));
#endif
    return min(r, sdCappedCylinder(vec3(q.x, q.z, q.y), vec2(0.007, 0.4 * e)));
}

float viewmodelSDF(vec3 p)
{
    return min(min(viewmodelSDFReflective(p), sdKolvane(p)), sdLaser(p));
}

// ---------------------------------------------------------------------------
// Composition.

// The weapon and the energy bar stay within 1.5 of the eye (their frames
// are rotations about it), so farther than EYE_REACH from the eye they are
// farther than anything nearer, and a minimum does not need them.
const float EYE_REACH = 2.5;

// The whole field, less the parts named in leaveOut (LEAVE_*: the weapon and
// the bar near the eye, the upper vaults' lattice near its slab, the pool's
// blobs near the axis, each enemy's body within its reach); local is set
// where p lies in the region of a part left out. Where local stays false
// this coarse value is the whole field's, bit for bit: the whole field takes
// those parts only inside the same regions.
float worldSDFAt(vec3 p, int leaveOut, inout bool local)
{
    float w1 = worldSDF1At(p, leaveOut, local);
    float vm = min(min(sphereSDF(p, vec3(20.0, 1.5, 0.0), fpar[1].w),
                       sphereSDF(p, vec3(-20.0, 1.5, 0.0), 0.4 * fpar[2].w)),
                   sdLaser(p));
    bool nearEye = !(length(p - fpar[1].xyz) - EYE_REACH > w1);
    local = local || ((leaveOut & LEAVE_VIEW) != 0 && nearEye);
    ANY_LANE((leaveOut & LEAVE_VIEW) == 0 && nearEye)
        vm = viewmodelSDF(p);
    return min(min(min(w1, vm), worldSDF2At(p, leaveOut, local)), worldSDF3At(p, leaveOut, local));
}

float worldSDF(vec3 p)
{
    bool local = false;
    return worldSDFAt(p, 0, local);
}

// Only the level, its platforms and the pool cast shadows.
float shadowSDF(vec3 p)
{
    return min(worldSDF1(p), worldSDF2(p));
}

// ---------------------------------------------------------------------------
// Camera, marching and shading.

Camera getCam()
{
    Camera cam;
    cam.position = fpar[1].xyz;
    cam.forwards = normalize(fpar[2].xyz);
    cam.left = normalize(cross(cam.forwards, vec3(0.0, 1.0, 0.0)));
    cam.up = normalize(cross(cam.left, cam.forwards));
    vec2 f = 2.0 * gl_FragCoord.xy / resolution - 1.0;
    f *= 0.8;
    float a = resolution.x / resolution.y;
    cam.rayDir = normalize(cam.forwards + f.x * a * cam.left + f.y * cam.up);
    return cam;
}

// An enemy's body is never nearer than its centre's distance less 1 (the
// bound the field uses beyond its reach is distance less 2), so it only
// matters within reach of a point; the normal and the material take the
// bodies of the enemies near the surface point in a loop of their own, one
// enemy per turn, instead of every enemy's at each of their five points: a
// group of pixels with no enemy near its surface points runs one turn.
const float NEAR_SURFACE = 3.01;   // reach, and a margin for the points around p

// The normal at p from the field at four points around it, and the enemies'
// field at p itself (for selectMaterial).
vec3 calcWorldNormal(vec3 p, out float enemiesAtP)
{
    const float eps = 0.0001;
    const vec3 k1 = vec3(1.0, -1.0, -1.0);
    const vec3 k2 = vec3(-1.0, -1.0, 1.0);
    const vec3 k3 = vec3(-1.0, 1.0, -1.0);
    const vec3 k4 = vec3(1.0, 1.0, 1.0);
    bool local = false;
    float f1 = worldSDFAt(p + k1 * eps, LEAVE_ENEMIES, local);
    float f2 = worldSDFAt(p + k2 * eps, LEAVE_ENEMIES, local);
    float f3 = worldSDFAt(p + k3 * eps, LEAVE_ENEMIES, local);
    float f4 = worldSDFAt(p + k4 * eps, LEAVE_ENEMIES, local);
    float fe = enemiesSDFAt(p, LEAVE_ENEMIES, local);
#ifndef PLAIN_ENEMIES
    int near = 0;
    for (int e = 0; e < NR_ENEMIES; e++)
        if (!(length(p - enemies[e].position.xyz) > NEAR_SURFACE))
            near |= 1 << e;
    // The field left out exactly the bodies within reach of each point, all
    // of them enemies in near; a body added where its bound was kept is
    // farther than that bound, so the minima are the whole field's.
    while (near != 0) {
        // The lowest enemy left in near, its values picked without indexing
        // by a per-pixel number.
        int n = 0;
        vec3 c = vec3(0.0);
        float z = 0.0;
        vec2 heading = vec2(0.0), pitch = vec2(0.0);
        for (int e = NR_ENEMIES - 1; e >= 0; e--) {
            bool pick = (near & (1 << e)) != 0;
            n = pick ? e : n;
            c = pick ? enemies[e].position.xyz : c;
            z = pick ? enemies[e].position.w : z;
            heading = pick ? enemyHeading[e] : heading;
            pitch = pick ? enemyPitch[e] : pitch;
        }
        near &= ~(1 << n);
        f1 = min(f1, sdEnemyIn(p + k1 * eps, c, z, heading, pitch));
        f2 = min(f2, sdEnemyIn(p + k2 * eps, c, z, heading, pitch));
        f3 = min(f3, sdEnemyIn(p + k3 * eps, c, z, heading, pitch));
        f4 = min(f4, sdEnemyIn(p + k4 * eps, c, z, heading, pitch));
        fe = min(fe, sdEnemyIn(p, c, z, heading, pitch));
    }
#endif
    enemiesAtP = fe;
    return normalize(k1 * f1 + k2 * f2 + k3 * f3 + k4 * f4);
}

// The material of the surface at p: the first sub-field within reach wins.
Material selectMaterial(vec3 p, float enemiesAtP)
{
    Material m = Material(vec3(0.8), 0.2, vec3(0.0));
    // Each test runs only while some pixel of the group is still open.
    bool open = true;
    if (worldSDF2(p) < MATERIAL_HIT) {
        m = Material(vec3(1.0, 0.1, 0.1), 0.8, vec3(0.0));
        open = false;
    }
    ANY_LANE(open && length(p - fpar[1].xyz) < EYE_REACH) {
        if (viewmodelSDFReflective(p) < MATERIAL_HIT) {
            m = Material(vec3(0.4, 0.5, 1.2), 0.6, vec3(0.0));
            open = false;
        }
    }
#if !defined(KV_BEAM_OFF)
    ANY_LANE(open) {
        if (sdLaser(p) < MATERIAL_HIT) {
            m = Material(vec3(1.0), 0.0, vec3(3.0, 3.0, 5.0));
            open = false;
        }
    }
#endif
    ANY_LANE(open) {
        if (sdKolvane(p) < MATERIAL_HIT) {
            m = Material(vec3(0.2, 1.0, 0.7), 0.6, vec3(0.0, 0.3, 0.0));
            open = false;
        }
    }
    ANY_LANE(open) {
        if (visuals(p) < MATERIAL_HIT) {
            m = Material(vec3(0.3, 1.0, 1.0), 0.0, vec3(0.0));
            open = false;
        }
    }
    ANY_LANE(open) {
        if (enemiesAtP < MATERIAL_HIT)
            m = Material(vec3(1.0, 0.2, 0.2), 0.0, vec3(0.15, 0.0, 0.0));
    }
    return m;
}

// One step of the march with the field's value d at p. Returns false when
// the ray stops: a hit (d under the hit distance) or a miss (p farther than
// MAX_DIST from the origin, which clears hit).
bool marchStep(inout vec3 p, vec3 dir, float d, inout bool hit, inout float travelled)
{
#ifdef HIT_GROWTH
    materialHit = MIN_HIT_DIST + HIT_GROWTH * travelled;
    if (d < materialHit)
        return false;
    travelled += d;
#else
    if (d < MIN_HIT_DIST)
        return false;
#endif
    if (length(p) > MAX_DIST) {
        hit = false;
        return false;
    }
    p = p + dir * d * SPEED_MULTIPLIER;
    return true;
}

// A ray that runs out of steps counts as a hit at its last point; a ray whose
// point gets farther than MAX_DIST from the origin misses.

#ifdef VIEW_BOUNDED_MARCH
// How far along the ray from o (dir normalised) it leaves the ball of radius
// r about c; 0 for a ray that misses the ball.
float throughBall(vec3 o, vec3 dir, vec3 c, float r)
{
    vec3 oc = c - o;
    float tc = dot(oc, dir);
    float d2 = dot(oc, oc) - tc * tc;
    return d2 < r * r ? tc + sqrt(r * r - d2) : 0.0;
}

// The low level's march. The weapon and the bar are costly and lie in two
// small balls: the whole field is taken only until the ray has travelled
// out of them (at once for rays that miss them), the coarse field after
// that. The first step is a loop of one turn of its own: on Mesa's llvmpipe
// a march loop that starts at the eye ran far slower. The normal comes from
// three points beside p and the field's value at p, which the last step
// found.
#ifndef HIT_GROWTH
#error "the bounded march measures the ray by the travelled length that HIT_GROWTH keeps"
#endif
raymarchResult worldMarch(vec3 origin, vec3 dir, int maxSteps)
{
    raymarchResult r;
    r.material = Material(vec3(1.0), 0.0, vec3(0.0));
    r.hit = true;
    vec3 p = origin;
    float travelled = 0.0;
    float viewFar = max(throughBall(origin, dir, gunCentre, 0.7),
                        throughBall(origin, dir, barCentre, barRadius));
#ifdef KV_VIEW_UNBOUNDED
    viewFar = 2.0 * MAX_DIST;
#endif
    int i = 0;
    bool going = true;
    bool local = false;   // unused: the coarse field here leaves out the view only
    float d = 0.0;
    for (; i < maxSteps; i++) {
        d = worldSDF(p);
        going = marchStep(p, dir, d, r.hit, travelled);
        i++;
        break;
    }
    for (; going && i < maxSteps; i++) {
        d = worldSDF(p);
        going = marchStep(p, dir, d, r.hit, travelled);
        if (!going || !(travelled < viewFar)) {
            i++;
            break;
        }
    }
    for (; going && i < maxSteps; i++) {
        d = worldSDFAt(p, LEAVE_VIEW, local);
        going = marchStep(p, dir, d, r.hit, travelled);
        if (!going)
            break;
    }
    r.position = p;
    r.normal = vec3(0.0);
    ANY_LANE(r.hit) {
        const float e = 0.001;
        r.normal = normalize(vec3(worldSDF(p + vec3(e, 0.0, 0.0)),
                                  worldSDF(p + vec3(0.0, e, 0.0)),
                                  worldSDF(p + vec3(0.0, 0.0, e))) - d);
        r.material = selectMaterial(p, enemiesSDFAt(p, 0, local));
    }
    return r;
}
#else
// Most steps are taken where the field's local parts (worldSDFAt) cannot
// matter, so the march takes those steps with the coarse field, in a loop of
// their own: after the first step, until the first point that needs a local
// part, and the rest with the whole field. Each step uses the whole field's
// value. Loops rather than a branch: a group of pixels that all march in the
// open skips the local parts, even on a rasteriser that runs both sides of
// every branch. (The weapon and the bar count as local at a point no farther
// from the eye than EYE_REACH plus the point's distance to the level, so a
// ray from the eye takes most of its steps with the whole field; the
// reflected rays gain most.)
raymarchResult worldMarch(vec3 origin, vec3 dir, int maxSteps)
{
    raymarchResult r;
    r.material = Material(vec3(1.0), 0.0, vec3(0.0));
    r.hit = true;
    vec3 p = origin;
    float travelled = 0.0;
    int i = 0;
    bool going = true;
    // The first step, with the whole field. This loop never takes a second
    // turn (local is set only for parts left out, and nothing is left out
    // here), but as a loop it keeps the exact level's pass as fast as it was
    // measured: the shape of the code changes llvmpipe's speed.
    for (; i < maxSteps; i++) {
        bool local = false;
        float d = worldSDFAt(p, 0, local);
        going = marchStep(p, dir, d, r.hit, travelled);
        if (!going || !local) {
            i++;
            break;
        }
    }
    // Coarse steps until a point needs a local part.
    for (; going && i < maxSteps; i++) {
        bool local = false;
        float d = worldSDFAt(p, MARCH_LEAVES_OUT, local);
        if (local)
            break;
        going = marchStep(p, dir, d, r.hit, travelled);
        if (!going)
            break;
    }
    // The rest with the whole field.
    for (; going && i < maxSteps; i++) {
        float d = worldSDF(p);
        going = marchStep(p, dir, d, r.hit, travelled);
        if (!going)
            break;
    }
    r.position = p;
    r.normal = vec3(0.0);
    // A miss shows the sky and uses neither normal nor material.
    ANY_LANE(r.hit) {
        float enemiesAtP;
        r.normal = calcWorldNormal(p, enemiesAtP);
        r.material = selectMaterial(p, enemiesAtP);
    }
    return r;
}
#endif

// One march step of a soft shadow: the distance h found at ray length t,
// after a step of ph, bounds how close the ray passed to an occluder, and
// the penumbra of sharpness k lowers res by that ratio.
float penumbraStep(float res, float h, float ph, float t, float k)
{
    float y = h * h / (2.0 * ph);
    float d2 = h * h - y * y;
    float den = max(0.0, t - y);
    // Where the two spheres do not meet (h > 2 ph, common on open rays)
    // the step gives no estimate; a zero denominator means an unbounded
    // ratio. Neither can lower res.
    if (d2 < 0.0)
        return res;
    if (den <= 0.0)
        return res;
    return min(res, k * sqrt(d2) / den);
}

// Soft shadow towards the sun; L is the direction towards it (not normalised).
// The low level steps farther than the distance found (SUN_STRIDE): fewer
// steps, at the risk of passing through the edge of a thin occluder, where
// the penumbra is soft anyway.
float worldShadow(vec3 p, vec3 L, float k, int steps)
{
    p = p + L * 0.3;
    float res = 1.0, t = 0.0, ph = 1e20;
    for (int i = 0; i < steps; i++) {
        float h = shadowSDF(p);
        res = penumbraStep(res, h, ph, t, k);
        if (h < MIN_HIT_DIST)
            return 0.0;
        if (length(p) > MAX_DIST)
            break;
#ifdef SUN_STRIDE
        p = p + L * (SUN_STRIDE * h);
        t = t + SUN_STRIDE * h;
#else
        p = p + L * h;
        t = t + h;
#endif
        ph = h;
    }
    return res;
}

// Soft shadow towards a point light; s is the vector from the light to p.
float pointShadow(vec3 p, vec3 s, float k, int steps)
{
    vec3 m = -normalize(s);
    float ls = length(s);
    p = p + m * 0.3;
    float res = 1.0, t = 0.0, ph = 1e20;
    for (int i = 0; i < steps; i++) {
        float h = shadowSDF(p);
        res = penumbraStep(res, h, ph, t, k);
        if (h < MIN_HIT_DIST)
            return 0.0;
        if (t > ls)
            break;
        p = p + m * h;
        t = t + h;
        ph = h;
    }
    return res;
}

vec3 skyColor(vec3 d)
{
    float s = abs(d.y);
#if defined(SKY_PLAIN)
    float f = 0.15;
#elif defined(SKY_ONE_OCTAVE)
    float f = max(0.0, cnoise(d * vec3(2.0, 6.0, 2.0) + 0.1 * TIME));
#else
    float f = max(0.0, cnoise(d * vec3(2.0, 6.0, 2.0) + 0.1 * TIME) +
                       0.2 * cnoise(5.0 * d * vec3(2.0, 6.0, 2.0) + 0.1 * TIME));
#endif
    return mix(vec3(0.4, 0.5, 1.0), vec3(0.5, 0.5, 1.0), s) + f * s;
}

// The weapon flash (light 2): shines only while its position.w is above 0.1,
// jittering and flickering with that amount; falls off with distance^0.3.
vec3 flashLight(vec3 p, vec3 n, int steps)
{
#if defined(KV_FLASH_OFF)
    return vec3(0.0);
#else
    float w = lights[2].position.w;
    vec3 J = vec3(0.3 * N1(100.0 * TIME), 0.3 * N1(20000.0 * TIME), 0.3 * N1(100.0 * TIME + 100.0));
    vec3 z = p - lights[2].position.xyz + w * J;
    float i = length(z);
    vec3 c = vec3(0.0);
    // At the lamp itself (i = 0) the direction is undefined: no light.
    ANY_LANE(w > 0.1 && i < 50.0 && i > 0.0) {
        // A surface turned away gets a zero factor: its shadow is not marched
        // (any finite shadow times 0 is the same 0).
        float facing = max(0.0, dot(n, -z / pow(i, 1.3)));
        c = lights[2].color.w * lights[2].color.xyz * facing
            * (1.0 + w * N1(100.0 * TIME)) * pointShadow(p, z, 60.0, facing > 0.0 ? steps : 0);
    }
    return c;
#endif
}

// The shading of a surface point, before any reflection: ambient light from
// three directions, the sun with its soft shadow and the weapon flash; the
// eye's ray (primary) also gets the two lamps. The reflected ray has its own
// ambient weights, a sharper sun shadow, no lamps and shorter shadows, and
// adds the flash before the sun.
vec3 shadeSurface(vec3 p, vec3 n, Material m, bool primary)
{
    float ambient = primary ? max(0.0, 1.3 * dot(n, vec3(0.0, 0.7, 0.2)))
                            : max(0.0, dot(n, vec3(0.0, 0.7, 0.7)));
    vec3 c = m.diffuseColor * 0.17 *
             (ambient + max(0.0, dot(n, vec3(0.0, -0.7, 0.7))) +
              max(0.0, dot(n, vec3(0.4, 0.3, -0.7)))) * vec3(0.7, 0.5, 1.0);
    vec3 toSun = -sun.position.xyz;
    // Turned away from the sun (lit = 0) the shadow is not marched: the
    // product is 0 whatever it would have been. The loop ends for a pixel
    // at once, and for a group of pixels that all face away it costs nothing.
    float lit = max(0.0, dot(n, normalize(toSun)));
    int sunSteps = primary ? SUN_STEPS : SUN_STEPS_REFLECTED;
    vec3 sunPart = worldShadow(p, toSun, primary ? 40.0 : 200.0, lit > 0.0 ? sunSteps : 0) * sun.color.xyz * lit;
    vec3 flash = flashLight(p, n, primary ? FLASH_STEPS : FLASH_STEPS_REFLECTED);
    vec3 lamps = c + sunPart;
    for (int e = 0; e < 2; e++) {
        vec3 v = p - lights[e].position.xyz;
        float l = length(v);
        if (l <= 50.0)
            lamps += 0.1 * lights[e].color.xyz * max(0.0, dot(n, -v / l));
    }
    return primary ? lamps + flash : (c + flash) + sunPart;
}

// The colour seen along the eye's ray. Shiny surfaces (shininess above 0.5)
// mix in what their rippled reflection sees. The eye's ray and the
// reflected one are two turns of one loop rather than a ray and a branch:
// a group of pixels none of which is shiny leaves the loop after the first
// turn, so it does not pay for the reflection even on a rasteriser that
// runs both sides of every branch (Mesa's llvmpipe).
vec3 render(vec3 o, vec3 d)
{
    vec3 result = vec3(0.0);
    vec3 base = vec3(0.0);        // the shiny surface's own shading
    vec3 emission = vec3(0.0);
    float shininess = 0.0, facing = 0.0;
    vec3 ro = o, rd = d;
    for (int bounce = 0; bounce < 2; bounce++) {
        bool primary = bounce == 0;
        raymarchResult r = worldMarch(ro, rd, primary ? PRIMARY_STEPS : REFLECT_STEPS);
        vec3 shade = vec3(0.0);
        ANY_LANE(!r.hit)
            shade = skyColor(rd);
        ANY_LANE(r.hit)
            shade = shadeSurface(r.position, r.normal, r.material, primary);
        if (!primary) {
            if (r.hit)
                shade += r.material.emission;
            vec3 x = shade * 0.8 * vec3(0.7, 0.9, 1.0) * facing * shininess;
            result = mix(base, x, shininess) + emission;
            break;
        }
        Material m = r.material;
        if (!r.hit || !(m.shininess > 0.5)) {
            result = r.hit ? shade + m.emission : shade;
            break;
        }
        vec3 p = r.position, n = r.normal;
        // Rippled normal, disturbed in x only; it serves the reflection alone.
#if KV_QUALITY >= 3
        vec3 nr = n;
#else
        vec3 nr = normalize(n + vec3(0.08 * cnoise(vec3(0.5 * p.x, 0.5 * p.z, 0.4 * TIME)) +
                                     0.03 * cnoise(vec3(2.0 * p.x, 2.0 * p.z, TIME)), 0.0, 0.0));
#endif
        // A ray that hit where it started (an eye inside the pool's blobs)
        // has no direction from the point to the eye: use the ray's.
        vec3 toEye = o - p;
        vec3 v = dot(toEye, toEye) > 0.0 ? normalize(toEye) : -d;
        base = shade;
        emission = m.emission;
        shininess = m.shininess;
        facing = 1.1 - dot(nr, v);
        ro = p + 0.01 * nr;
        rd = reflect(d, nr);
#if REFLECT_STEPS == 0
        // Reflections show the plain sky gradient.
        float s = abs(rd.y);
        vec3 sky = mix(vec3(0.4, 0.5, 1.0), vec3(0.5, 0.5, 1.0), s) + 0.15 * s;
        result = mix(base, sky * 0.8 * vec3(0.7, 0.9, 1.0) * facing * shininess, shininess) + emission;
        break;
#endif
    }
    return result;
}

// Computes the per-pixel globals; everything after reads them.
void setGlobals()
{
    gunDir = normalize(fpar[2].xyz + 0.01 * vec3(sin(0.2 * TIME), sin(2.709 * TIME), sin(3.41 * TIME)));
    laserWoggle = vec3(0.3 * N1(100.0 * TIME), 0.3 * N1(20000.0 * TIME), N1(100.0 * TIME + 100.0));
    for (int k = 0; k < 4; k++)
        waterpos[k] = vec3(cnoise(vec3(float(k), 0.4 * TIME, 0.0)),
                           cnoise(vec3(float(k), 0.4 * TIME, 10.0)),
                           cnoise(vec3(float(k), 0.4 * TIME, 20.0)));

    gunFrameY = pointatY(gunDir);
    gunFrameX = pointatX(gunDir + vec3(0.0, fpar[3].z, 0.0));
    gunSpin = rotateX(fpar[3].y);
    viewFrameY = pointatY(fpar[2].xyz);
    viewFrameX = pointatX(fpar[2].xyz);
#ifdef VIEW_BOUNDED_MARCH
    gunFrame = gunFrameY * gunFrameX;
    gunSpinFrame = gunFrame * gunSpin;
    viewFrame = viewFrameY * viewFrameX;
    // The frames turn about the eye: a point q of a frame lies at
    // eye + M (q - offset). Both guns lie within 0.64 of their frame's
    // origin, the bar within 0.4 * energy of its centre.
    gunCentre = fpar[1].xyz - gunFrame * WEAPON_OFFSET;
    barCentre = fpar[1].xyz - viewFrame * vec3(0.5, -0.35, -0.4 * (1.0 - fpar[3].w));
    barRadius = 0.4 * abs(fpar[3].w) + 0.05;
#endif
    for (int e = 0; e < NR_ENEMIES; e++) {
        vec3 d = normalize(enemies[e].position.xyz - fpar[1].xyz);
        enemyHeading[e] = headingOf(d);
        enemyPitch[e] = pitchOf(d);
    }
}

#ifndef SCENE_FIELDS_ONLY
void main()
{
    setGlobals();
    Camera cam = getCam();
    color = vec4(render(cam.position, cam.rayDir), 1.0);
}
#endif
