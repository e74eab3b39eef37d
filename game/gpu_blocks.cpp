/*
 * The one definition of each shader image the header declares.
 */
#include "game/gpu_blocks.h"

Vec4 fpar[4];
Light light_block[NR_LIGHTS];
Ball ball_block[NR_BALLS];
Enemy enemy_block[NR_ENEMIES];
