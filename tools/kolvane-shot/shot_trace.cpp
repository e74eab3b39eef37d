/*
 * Builds one line of JSON per frame from the game's global state: the frame time, camera, player,
 * energy and score, the fpar block, the weapon light, every enemy and ball, and the music and
 * shader counters. Small helpers append keys, integers, booleans, floats and float arrays to a
 * shared string, and append_trace_line chains them into nested objects and arrays. The web build
 * formats floats through put_shortest, which rebuilds to_chars' shortest text from printf, so both
 * builds write the same bytes.
 */
#include "tools/kolvane-shot/shot_trace.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/frame.h"
#include "game/balls.h"
#include "game/camera.h"
#include "game/enemies.h"
#include "game/gpu_blocks.h"
#include "game/rules.h"

namespace {

#ifdef __EMSCRIPTEN__
// The web build's C++ library (libc++ 14) has no floating-point to_chars:
// the same text made from printf. The shortest digits that read back as v
// (the first precision that round-trips), then, as to_chars chooses, fixed
// or scientific notation, whichever is shorter, fixed on a tie.
void put_shortest(std::string& out, float v)
{
    // Zero skips the digit search because it has no exponent to find; the sign is kept, so -0.0f
    // becomes "-0".
    if (v == 0.0f) {
        out += std::signbit(v) ? "-0" : "0";
        return;
    }
    char buffer[48];
    // Nine significant digits always round-trip a float, so the loop stops by then with the
    // shortest form in buffer; 0.1f already reads back at precision 1 as "1e-01".
    for (int precision = 1; precision <= 9; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, static_cast<double>(v));
        if (std::strtof(buffer, nullptr) == v) break;
    }
    // buffer: [-]D[.DDD]e(+|-)XX
    std::string text(buffer);
    std::string sign;
    // The sign is removed so that the digits and exponent are parsed from unsigned text; it is put
    // back in front of the chosen form at the end.
    if (text[0] == '-') sign = "-", text.erase(0, 1);
    const size_t e_at = text.find('e');
    const int exponent = std::atoi(text.c_str() + e_at + 1);
    std::string digits = text.substr(0, e_at);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int count = static_cast<int>(digits.size());

    std::string fixed;
    if (exponent >= 0) {
        // A whole number: to_chars writes its exact value (as printf's %f),
        // which has as many digits as the shortest form padded with zeros.
        if (exponent + 1 >= count) {
            // For 100.0f the digits are "1" with exponent 2, so "%.0f" gives "100", which is
            // shorter than "1e+02".
            std::snprintf(buffer, sizeof buffer, "%.0f", std::fabs(static_cast<double>(v)));
            fixed = buffer;
        }
        else fixed = digits.substr(0, static_cast<size_t>(exponent + 1)) + "." + digits.substr(static_cast<size_t>(exponent + 1));
    } else {
        // A negative exponent puts leading zeros after the point: for 0.1f, exponent -1 gives "0."
        // with no zeros, then "1", so "0.1".
        fixed = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    }
    std::string scientific = digits.substr(0, 1);
    if (count > 1) scientific += "." + digits.substr(1);
    char exp_text[8];
    // The exponent gets a sign and at least two digits, as in "1e-05", which is the form to_chars
    // writes.
    std::snprintf(exp_text, sizeof exp_text, "e%c%02d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
    scientific += exp_text;
    out += sign;
    // The comparison is strict, so fixed notation wins a tie in length.
    out += scientific.size() < fixed.size() ? scientific : fixed;
}
#endif

void put_float(std::string& out, float v)
{
    // NaN and the infinities have no JSON number form.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
#ifdef __EMSCRIPTEN__
    put_shortest(out, v);
#else
    char buffer[32];
    // to_chars with no format or precision writes the shortest text that reads back as the same
    // float.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, end);
#endif
}

void put_int(std::string& out, long long v) { out += std::to_string(v); }

void put_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

void put_vec(std::string& out, const float* v, int n)
{
    out += '[';
    for (int i = 0; i < n; ++i) {
        if (i) out += ',';
        put_float(out, v[i]);
    }
    out += ']';
}

void put_vec3(std::string& out, Vec3 v)
{
    const float f[3] = {v.x, v.y, v.z};
    put_vec(out, f, 3);
}

void put_vec4(std::string& out, Vec4 v)
{
    const float f[4] = {v.x, v.y, v.z, v.w};
    put_vec(out, f, 4);
}

void key(std::string& out, const char* name)
{
    out += '"';
    out += name;
    out += "\":";
}

}  // namespace

void append_trace_line(std::string& out, int frame, int32_t t)
{
    out += '{';
    // Each statement uses the comma operator to append a key, its value and the separator, in
    // left-to-right order.
    key(out, "frame"), put_int(out, frame), out += ',';
    key(out, "t"), put_int(out, t), out += ',';
    key(out, "frame_ms"), put_float(out, frame_ms), out += ',';
    key(out, "eye"), put_vec3(out, fpar[1].xyz()), out += ',';
    key(out, "view"), put_vec3(out, fpar[2].xyz()), out += ',';
    key(out, "yaw"), put_float(out, camera.yaw), out += ',';
    key(out, "pitch"), put_float(out, camera.pitch), out += ',';
    key(out, "free_fly"), put_bool(out, free_fly), out += ',';
    key(out, "player"), out += '{';
    key(out, "position"), put_vec3(out, player.position), out += ',';
    key(out, "velocity"), put_vec3(out, player.velocity), out += ',';
    key(out, "on_ground"), put_bool(out, player.on_ground), out += "},";
    key(out, "energy"), put_float(out, energy), out += ',';
    key(out, "score"), put_int(out, score), out += ',';
    key(out, "fpar"), put_vec(out, &fpar[0].x, 16), out += ',';
    key(out, "light2"), out += '{';
    key(out, "position"), put_vec4(out, light_block[WEAPON_LIGHT].position), out += ',';
    key(out, "color"), put_vec4(out, light_block[WEAPON_LIGHT].color), out += "},";
    key(out, "enemies"), out += '[';
    // A comma goes before every element except the first, so the array has no trailing comma.
    for (int i = 0; i < NR_ENEMIES; ++i) {
        if (i) out += ',';
        out += '{';
        key(out, "position"), put_vec3(out, enemies[i].position), out += ',';
        key(out, "state"), put_float(out, enemies[i].state), out += ',';
        key(out, "health"), put_float(out, enemies[i].health), out += '}';
    }
    out += "],";
    key(out, "balls"), out += '[';
    for (int i = 0; i < NR_BALLS; ++i) {
        if (i) out += ',';
        out += '{';
        key(out, "position"), put_vec3(out, balls[i].position), out += ',';
        key(out, "velocity"), put_vec3(out, balls[i].velocity), out += ',';
        key(out, "radius"), put_float(out, balls[i].radius), out += ',';
        key(out, "life"), put_float(out, balls[i].life), out += '}';
    }
    out += "],";
    key(out, "music_restarts"), put_int(out, music_restarts), out += ',';
    key(out, "shader_rebuilds"), put_int(out, shader_rebuilds);
    // The newline ends the object, so the output holds one JSON document per line.
    out += "}\n";
}
