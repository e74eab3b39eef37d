#version 440
#line 1 0
// Scene fragment shader: placeholder that writes a fixed colour until the
// sphere tracer lands. Declares the whole data interface of the scene pass.

#define NR_LIGHTS 8
#define NR_BALLS 16
#define NR_ENEMIES 8

struct Light { vec4 position; vec4 color; };
struct Ball { vec4 position; vec4 velocity; };
struct Enemy { vec4 position; vec4 other; };

layout(location = 0) uniform vec4 fpar[4];
layout(std140, binding = 0) uniform LightBlock { Light lights[NR_LIGHTS]; };
layout(std140, binding = 1) uniform BallBlock { Ball balls[NR_BALLS]; };
layout(std140, binding = 2) uniform EnemyBlock { Enemy enemies[NR_ENEMIES]; };

in vec2 p;
layout(location = 0) out vec4 color;

void main()
{
    color = vec4(0.5 + 0.5 * p, lights[0].color.x * 0.0 + balls[0].position.x * 0.0 + enemies[0].position.x * 0.0 + fpar[0].x * 0.0, 1.0);
}
