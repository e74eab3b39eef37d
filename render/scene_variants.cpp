#include "render/scene_variants.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "game/gpu_blocks.h"
#include "game/rules.h"
#include "platform/platform.h"
#include "render/gl_functions.h"
#include "render/renderer.h"

namespace {

SceneQuality quality_level = QUALITY_EXACT;
GLuint programs[SCENE_VARIANTS];
GLuint pipelines[SCENE_VARIANTS];

const char* const quality_names[] = {"exact", "high", "medium", "low"};

bool possible(int variant)
{
    // The beam needs the laser gun.
    return !((variant & VARIANT_BEAM) && !(variant & VARIANT_LASER));
}

}  // namespace

const char* scene_quality_name(SceneQuality quality)
{
    return quality_names[quality];
}

bool scene_quality_parse(const char* text, SceneQuality* quality)
{
    for (int q = 0; q < 4; ++q)
        if (std::strcmp(text, quality_names[q]) == 0) {
            *quality = static_cast<SceneQuality>(q);
            return true;
        }
    return false;
}

void scene_variants_set_quality(SceneQuality quality) { quality_level = quality; }
SceneQuality scene_variants_quality() { return quality_level; }

int scene_variant_for_frame()
{
    // The shader's own tests, in float: the ball gun while fpar[3].x > 0.5;
    // the beam unless that or an intensity below 1; the flash term only
    // while position.w > 0.1, and it is a product with the intensity.
    const Light& flash = light_block[WEAPON_LIGHT];
    const bool ball = fpar[3].x > 0.5f;
    const bool beam = !(ball || flash.color.w < 1.0f);
    const bool flash_on = flash.position.w > 0.1f && flash.color.w != 0.0f;
    return (ball ? 0 : VARIANT_LASER) | (beam ? VARIANT_BEAM : 0) | (flash_on ? VARIANT_FLASH : 0);
}

void scene_variant_defines(int variant, char* out, int size)
{
    std::snprintf(out, static_cast<size_t>(size), "#define %s\n#define %s\n%s#define KV_QUALITY %d\n",
                  (variant & VARIANT_LASER) ? "KV_GUN_LASER" : "KV_GUN_BALL",
                  (variant & VARIANT_BEAM) ? "KV_BEAM_ON" : "KV_BEAM_OFF",
                  (variant & VARIANT_FLASH) ? "" : "#define KV_FLASH_OFF\n", static_cast<int>(quality_level));
}

void scene_variants_build(const char* scene_text)
{
    scene_variants_free();
    if (scene_text == nullptr) return;
    // The #version line stays first; the defines follow it, and the text's
    // own #line keeps the driver's messages on the file's lines.
    const char* rest = scene_text;
    std::string head;
    if (std::strncmp(scene_text, "#version", 8) == 0) {
        const char* end = std::strchr(scene_text, '\n');
        rest = end ? end + 1 : scene_text + std::strlen(scene_text);
        head.assign(scene_text, static_cast<size_t>(rest - scene_text));
        if (!end) head += '\n';
    }
    for (int v = 0; v < SCENE_VARIANTS; ++v) {
        if (!possible(v)) continue;
        char defines[160];
        scene_variant_defines(v, defines, sizeof defines);
        const char* parts[3] = {head.c_str(), defines, rest};
        const GLuint program = kvglCreateShaderProgramv(GL_FRAGMENT_SHADER, 3, parts);
        GLint linked = 0;
        kvglGetProgramiv(program, GL_LINK_STATUS, &linked);
        programs[v] = program;
        if (!linked) continue;  // freed with the others; its frames use scene_program
        kvglGenProgramPipelines(1, &pipelines[v]);
        kvglUseProgramStages(pipelines[v], GL_VERTEX_SHADER_BIT, vertex_program);
        kvglUseProgramStages(pipelines[v], GL_FRAGMENT_SHADER_BIT, program);
    }
}

void scene_variants_free()
{
    // Deleting is outside the renderer's table of entry points: looked up
    // here, when there is something to delete (a 4.4 context built it).
    auto delete_pipelines = reinterpret_cast<PFNGLDELETEPROGRAMPIPELINESPROC>(
        platform_gl_proc("glDeleteProgramPipelines"));
    auto delete_program = reinterpret_cast<PFNGLDELETEPROGRAMPROC>(platform_gl_proc("glDeleteProgram"));
    for (int v = 0; v < SCENE_VARIANTS; ++v) {
        if (pipelines[v] && delete_pipelines) delete_pipelines(1, &pipelines[v]);
        if (programs[v] && delete_program) delete_program(programs[v]);
        pipelines[v] = 0;
        programs[v] = 0;
    }
}

GLuint scene_variant_program(int variant)
{
    return pipelines[variant] ? programs[variant] : scene_program;
}

GLuint scene_variant_pipeline(int variant)
{
    return pipelines[variant] ? pipelines[variant] : scene_pipeline;
}
