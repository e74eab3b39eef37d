// Energy, score, pick-ups, weapons, firing, death and the weapon light.
//
// energy is life and ammunition at once; score counts the kills since the
// last death. Several values live in fpar (see gpu_blocks.h): the pick-up
// sizes in fpar[1].w and fpar[2].w, the weapon in fpar[3].x, the barrel
// spin in fpar[3].y, the kick in fpar[3].z, the HUD copies of score and
// energy in fpar[0].w and fpar[3].w. Light 2 of light_block is the weapon
// flash.
//
// Per-frame driver (app/frame.cpp), game calls in frame order:
//   step  5  update_balls(frame_ms / 1000)                    balls.h
//   step  6  pack_balls(ball_block)                           balls.h
//   step  7  settle_player()                                  camera.h
//   step  8  (focused) camera.speed/rate; walk_player(keys, frame_ms) or
//            fly_camera(keys); turn_yaw / turn_pitch (arrows, mouse);
//            player_to_start() on C                           camera.h
//   step 11  eye = eye_position(free_fly); view = camera_forward();
//            publish_view(eye, view)                          camera.h, here
//   step 12  update_enemies(eye, balls)                       enemies.h
//   step 13  apply_ball_hits(check_ball_hits(eye, balls))     enemies.h, here
//   step 14  update_pickups()
//   step 15  spawn_enemies(SPAWN_PROBABILITY) unless free-fly enemies.h
//   step 16  animate_weapon()
//   step 17  aim = aim_distance(eye, view)
//   step 18  weapon_keys(key_2_down, key_1_down)
//   step 19  clamp_energy_and_check_death()
//   step 20  fade_weapon_light(); if the left button is down:
//            fire_weapon(eye, view, aim)
//   step 21  publish_energy()
//   step 22  pack_enemies(enemy_block) before the upload      enemies.h
#pragma once

#include "game/enemies.h"
#include "game/vec.h"

extern float energy;
extern int score;

constexpr int WEAPON_LIGHT = 2;
constexpr Vec3 PICKUP_A = Vec3(20.0f, 1.5f, 0.0f);
constexpr Vec3 PICKUP_B = Vec3(-20.0f, 1.5f, 0.0f);
constexpr Vec3 DEATH_RESTART = Vec3(0.0f, 3.0f, -10.0f);

// Eye to fpar[1].xyz, view direction to fpar[2].xyz.
void publish_view(Vec3 eye, Vec3 view);
// Kills first (+0.2 energy each, +1 score), then player hits (-0.1 each).
void apply_ball_hits(HitCounts counts);
// Regrowth of both pick-ups (+0.003 per frame up to 1), the HUD score, and
// taking a ripe pick-up (size exactly 1) by standing on it.
void update_pickups();
// Barrel spin +0.07, kick decays by 30 %.
void animate_weapon();
// Distance the aim ray travels from the eye along the view (at most 12).
float aim_distance(Vec3 eye, Vec3 view);
// Key 2 selects the laser, then key 1 the ball gun; a change kicks -0.5.
void weapon_keys(bool key_2_down, bool key_1_down);
// energy capped at 1; at 0 or below the game restarts (energy 1, body at
// the restart point, enemies vanish, score 0). Returns whether it did.
bool clamp_energy_and_check_death();
// The weapon flash loses 40 % of its intensity each frame.
void fade_weapon_light();
// One frame of the fire button held: a ball shot (slot 3, at most while
// the kick has settled) or a laser frame (enemies on the line of view).
void fire_weapon(Vec3 eye, Vec3 view, float aim);
// energy to fpar[3].w for the bar.
void publish_energy();
