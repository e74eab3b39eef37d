#version 440
#line 1 0
// Post-processing and HUD: copies the scene texture, adds a cross-shaped
// glow around everything brighter than 0.7, then draws the crosshair ring,
// the kill bar along the top edge and, from 25 kills on, a pulsing "WIN".

layout(location = 0) uniform vec4 fpar[4];  // x time, y/z resolution, w kills
uniform sampler2D inputTexture;              // scene colour, default unit 0
layout(location = 4) uniform vec4 hudFrame;  // xy: the crosshair's centre in window pixels

in vec2 p;
layout(location = 0) out vec4 color;

#define resolution fpar[0].yz

const vec4 hudColor = vec4(0.3, 1.0, 0.15, 1.0);

// 1 when v lies strictly inside the box from e to b.
float bounds(vec2 v, vec2 e, vec2 b)
{
    return (e.x < v.x && v.x < b.x && e.y < v.y && v.y < b.y) ? 1.0 : 0.0;
}

float LW(vec2 v)
{
    return bounds(v, vec2(0.47, 0.52), vec2(0.53, 0.53))
         + bounds(v, vec2(0.47, 0.47), vec2(0.48, 0.52))
         + bounds(v, vec2(0.495, 0.49), vec2(0.505, 0.52))
         + bounds(v, vec2(0.52, 0.47), vec2(0.53, 0.52));
}

float LI(vec2 v)
{
    return bounds(v, vec2(0.495, 0.47), vec2(0.505, 0.53))
         + bounds(v, vec2(0.48, 0.47), vec2(0.52, 0.48))
         + bounds(v, vec2(0.48, 0.52), vec2(0.52, 0.53));
}

float LN(vec2 v)
{
    float f = bounds(v, vec2(0.48, 0.47), vec2(0.49, 0.53))
            + bounds(v, vec2(0.51, 0.47), vec2(0.52, 0.53));
    v.x = v.x + (v.y - 0.5) / 2.0;  // shear for the diagonal
    return f + bounds(v, vec2(0.495, 0.47), vec2(0.505, 0.53));
}

void main()
{
    vec2 v = 0.5 * p + 0.5;
    color = max(vec4(0.0), texture(inputTexture, v));

    // Glow: 41 taps one texel apart in each direction, weights falling
    // linearly from 0.2 at the centre to 0 at +-20.
    vec4 horizontal = vec4(0.0);
    vec4 vertical = vec4(0.0);
    for (int i = -20; i <= 20; i++) {
        float weight = 0.2 * (1.0 - abs(0.05 * float(i)));
        horizontal += max(vec4(0.0), texture(inputTexture, v + vec2(float(i) / fpar[0].y, 0.0)) - 0.7) * weight;
        vertical += max(vec4(0.0), texture(inputTexture, v + vec2(0.0, float(i) / fpar[0].z)) - 0.7) * weight;
    }
    color += (horizontal + vertical) / 5.0;

    // Crosshair: a ring of radius 6 window pixels, 2 pixels wide, at the
    // centre of the image (half the resolution unless letterboxed).
    if (abs(distance(gl_FragCoord.xy, hudFrame.xy) - 6.0) < 1.0)
        color = hudColor;

    // Kill bar: one segment (the right half of a 0.04 cell) per kill.
    float n = fpar[0].w;
    if (v.x < 0.04 * n && mod(v.x, 0.04) > 0.02 && v.y > 0.97)
        color = hudColor;

    // Caption, mirrored through the screen centre, pulsing.
    if (n >= 25.0) {
        vec2 u = vec2(1.0) - v;
        float f = LW(u - vec2(0.1, 0.0)) + LI(u) + LN(u + vec2(0.1, 0.0));
        f = min(1.0, f);
        if (f > 0.0)
            color += vec4(0.2, 1.0, 0.2, 1.0) * (sin(5.0 * fpar[0].x) / 2.0 + 0.5);
    }
}
