#include "app/frame.h"

#include "app/gamepad_input.h"
#include "app/options.h"
#include "app/shell.h"
#include "game/balls.h"
#include "game/camera.h"
#include "game/enemies.h"
#include "game/gpu_blocks.h"
#include "game/rules.h"
#include "platform/platform.h"
#include "render/frame_passes.h"
#include "render/shader_rebuild.h"

int32_t last_frame_time = -1;
float frame_ms = 0.0f;
int32_t rebuild_key_time = 0;
bool free_fly = false;
bool f7_was_down = false;
int32_t music_restarts = 0;
int32_t shader_rebuilds = 0;
PadQuit pad_quit{};

namespace {

void rebuild_both_shaders()
{
    rebuild_scene_shader();
    rebuild_post_shader();
}

}  // namespace

FrameCalls frame_default_calls()
{
    FrameCalls calls{};
    calls.rebuild_shaders = rebuild_both_shaders;
    calls.restart_music = nullptr;  // the game's main sets music_restart (the shell does not link the sound)
    calls.gpu_begin = render_frame_begin;
    calls.gpu_end = render_frame_end;
    return calls;
}

FrameCalls frame_calls = frame_default_calls();

void frame_reset()
{
    last_frame_time = -1;
    frame_ms = 0.0f;
    rebuild_key_time = 0;
    free_fly = false;
    f7_was_down = false;
    music_restarts = 0;
    shader_rebuilds = 0;
    pad_quit = PadQuit{};
}

namespace {

constexpr int32_t REBUILD_REPEAT_MS = 200;
constexpr int32_t SONG_LOOP_MS = 60000;
constexpr int CLIENT_CENTRE_X = WINDOW_CLIENT_WIDTH / 2;
constexpr int CLIENT_CENTRE_Y = WINDOW_CLIENT_HEIGHT / 2;

// Every key test is its own asynchronous query, made where the frame needs it.
bool down(PlatformKey key) { return platform_key_state(key) != 0; }

// This frame's controller, all off without one.
PadControls pad{};

void read_pad(int32_t t)
{
    pad = PadControls{};
    if (!player_options.gamepad) return;
    PlatformGamepad state;
    if (!platform_gamepad_state(&state)) return;
    pad = pad_controls(state);
    if (pad_quit_step(&pad_quit, pad.start, t)) platform_post_quit();
}

// The look's factor on a turn: the sensitivity, and -1 on the vertical one
// when it is inverted.
double look_factor() { return static_cast<double>(player_options.sensitivity); }
int vertical_sign() { return player_options.invert_y ? -1 : 1; }

// Step 8, run only while the game window has the focus.
void read_input()
{
    camera.speed = down(KEY_SHIFT) ? 0.8f : 0.15f;
    camera.rate = frame_ms / 20.0f;

    // The walking push factor (0.25 on the ground, 0.06 in the air) and its
    // halving with Ctrl are applied by walk_player.
    // The controller's stick and A button act as the keys (each key is
    // queried first, so its latch is read as without a controller).
    WalkKeys keys;
    keys.forward = down(KEY_W) || pad.forward;
    keys.backward = down(KEY_S) || pad.backward;
    keys.left = down(KEY_A) || pad.left;
    keys.right = down(KEY_D) || pad.right;
    if (free_fly) {
        keys.jump = down(KEY_SPACE) || pad.jump;
        keys.slow = down(KEY_CTRL);
        fly_camera(keys);
    } else {
        keys.slow = down(KEY_CTRL);
        keys.jump = down(KEY_SPACE) || pad.jump;
        walk_player(keys, frame_ms);
    }

    if (down(KEY_LEFT)) turn_yaw(-2.0f);
    if (down(KEY_RIGHT)) turn_yaw(2.0f);
    if (down(KEY_DOWN)) turn_pitch(-1.0f);
    if (down(KEY_UP)) turn_pitch(1.0f);

    // Right stick: turns like a held arrow key scaled by the stick's travel.
    if (pad.look_x != 0.0f) turn_yaw(static_cast<float>(pad.look_x * PAD_LOOK_TURN * look_factor()));
    if (pad.look_y != 0.0f)
        turn_pitch(static_cast<float>(pad.look_y * PAD_LOOK_TURN * look_factor() * vertical_sign()));

    if (down(KEY_C)) player_to_start();

    // Mouse look: the cursor's offset from the client centre turns the view,
    // then the cursor goes back to the centre.
    const PlatformPoint screen = platform_cursor_screen();
    PlatformPoint client = screen;
    if (!platform_screen_to_client(window_info.window, &client)) return;
    const int dx = client.x - CLIENT_CENTRE_X;
    const int dy = client.y - CLIENT_CENTRE_Y;
    platform_set_cursor_screen(PlatformPoint{screen.x - dx, screen.y - dy});
    turn_yaw(static_cast<float>(dx * 0.1 * look_factor()));
    turn_pitch(static_cast<float>(-(dy * vertical_sign()) * 0.1 * look_factor()));
    platform_hide_cursor();
}

}  // namespace

void intro_frame(int32_t t)
{
    // 1. Shader rebuild chord; the 200 ms sleep lets a held chord repeat.
    if (down(KEY_CTRL) && down(KEY_S)) {
        if (t - rebuild_key_time > REBUILD_REPEAT_MS) {
            platform_sleep_ms(REBUILD_REPEAT_MS);
            shader_rebuilds++;
            if (frame_calls.rebuild_shaders) frame_calls.rebuild_shaders();
        }
        rebuild_key_time = t;
    }

    // 2. Song restart at each whole minute of loop time. Signed remainders:
    // the initial -1 gives -1 and never triggers.
    if (t % SONG_LOOP_MS < last_frame_time % SONG_LOOP_MS) {
        music_restarts++;
        if (frame_calls.restart_music) frame_calls.restart_music();
    }

    // 3. Frame time, left at 0 until a call follows one with t > 0.
    if (last_frame_time > 0) frame_ms = static_cast<float>(t - last_frame_time);
    last_frame_time = t;

    // 4. Free-fly toggle, once per press of F7.
    if (down(KEY_F7) && !f7_was_down) free_fly = !free_fly;
    f7_was_down = down(KEY_F7);

    // 5.-7. Ball physics, packing (so this frame's shots and hits reach the
    // GPU a frame later) and grounding.
    update_balls(frame_ms / 1000.0f);
    pack_balls(ball_block);
    settle_player();

    // 8. Input, only while the game window has the focus; the controller is
    // read first (its Start button can end the game from any window).
    read_pad(t);
    if (platform_window_has_focus(window_info.window)) read_input();

    // 9.-10. Scene pass target and pipeline; time in seconds.
    if (frame_calls.gpu_begin) frame_calls.gpu_begin(t);
    fpar[0].x = static_cast<float>(t) / 1000.0f;

    // 11. Eye and view direction.
    const Vec3 eye = eye_position(free_fly);
    const Vec3 view = camera_forward();
    publish_view(eye, view);

    // 12.-15. Enemies, hits (kills first), pick-ups with the HUD score,
    // spawning outside free-fly mode.
    update_enemies(eye, balls);
    apply_ball_hits(check_ball_hits(eye, balls));
    update_pickups();
    if (!free_fly) spawn_enemies(SPAWN_PROBABILITY);

    // 16.-17. Weapon animation and the aim ray that places the laser light.
    animate_weapon();
    const float aim = aim_distance(eye, view);

    // 18. Weapon keys, 2 before 1.
    const bool key_2 = down(KEY_2) || pad.weapon_2;
    const bool key_1 = down(KEY_1) || pad.weapon_1;
    weapon_keys(key_2, key_1);

    // 19.-21. Clamp and death, light fade and firing, the energy bar.
    clamp_energy_and_check_death();
    fade_weapon_light();
    if (down(KEY_MOUSE_LEFT) || pad.fire) fire_weapon(eye, view, aim);
    publish_energy();

    // 22. GPU tail; enemy_block is packed either way.
    if (frame_calls.gpu_end) frame_calls.gpu_end();
    else pack_enemies(enemy_block);
}
