/*
 * Checks the enemy and shot logic, which works on the shared enemies and balls globals and the
 * spawn generator. An enemy's state float carries its phase: 0 inactive, below 1 appearing, 1
 * alive, between 1 and 2 dying, and 2 dead. update_enemies advances these phases and fires enemy
 * shots into ball slots from PROJECTILE_OFFSET on. check_ball_hits and laser_hits apply damage and
 * return HitCounts of player hits and kills. spawn_enemies places inactive enemies from spawn_rand
 * draws, which spawn_rand_restart makes repeatable.
 */
#include <cstring>

#include "game/balls.h"
#include "game/enemies.h"
#include "game_fixture.h"

namespace {

using EnemiesTest = GameTest;

const Vec3 EYE(0.0f, 3.5f, -10.0f);

// Parks every enemy inactive far from the eye and from the shots.
void park_enemies()
{
    // x = 2j - 10 spreads the enemies along x at y 10, z 30; only positions are written.
    for (int j = 0; j < NR_ENEMIES; ++j) enemies[j].position = Vec3(float(2 * j - 10), 10.0f, 30.0f);
}

void fill_shot_slots()
{
    // Making every enemy-shot slot live leaves update_enemies no free slot to fire into.
    for (int k = PROJECTILE_OFFSET; k < NR_BALLS; ++k) balls[k].life = 1.0f;
}

TEST_F(EnemiesTest, AppearsInTenUpdatesDiesInTenInactiveInTheEleventh)
{
    park_enemies();
    fill_shot_slots();
    EnemyState& e = enemies[0];
    e.state = SPAWN_STATE;
    e.health = 0.0f;  // left over from an earlier kill
    // SPAWN_STATE rises for nine updates without reaching 1. The leftover health of 0 is restored
    // to 1 only on the tenth update, when the state becomes exactly 1.
    for (int i = 1; i <= 9; ++i) {
        update_enemies(EYE, balls);
        EXPECT_LT(e.state, 1.0f) << "update " << i;
        EXPECT_EQ(e.health, 0.0f);
    }
    update_enemies(EYE, balls);
    EXPECT_EQ(e.state, 1.0f);
    EXPECT_EQ(e.health, 1.0f);

    e.state = KILLED_STATE;
    // KILLED_STATE stays strictly between 1 and 2 for nine updates, reaches 2 on the tenth, and
    // the update after that makes the enemy inactive.
    for (int i = 1; i <= 9; ++i) {
        update_enemies(EYE, balls);
        EXPECT_GT(e.state, 1.0f);
        EXPECT_LT(e.state, 2.0f) << "update " << i;
    }
    update_enemies(EYE, balls);
    EXPECT_EQ(e.state, 2.0f);
    update_enemies(EYE, balls);
    EXPECT_EQ(e.state, 0.0f);
}

TEST_F(EnemiesTest, AliveEnemyFiresIntoTheFirstFreeSlot)
{
    park_enemies();
    balls[4].life = 1.0f;
    balls[5].life = 0.5f;
    // Slots 4 and 5 count as taken because their life is above 0. Slot 6 is free although gravity
    // is set, so the shot goes there and gravity is cleared.
    balls[6].gravity = true;
    EnemyState& e = enemies[2];
    e.state = 1.0f;
    e.position = Vec3(0.0f, 3.5f, 10.0f);  // 20 ahead of the eye along +z
    update_enemies(EYE, balls);
    const BallState& shot = balls[6];
    EXPECT_EQ(shot.life, 1.0f);
    EXPECT_EQ(shot.radius, 0.3f);
    EXPECT_EQ(shot.restitution, 1.0f);
    EXPECT_FALSE(shot.gravity);
    // The enemy is at z 10 and the eye at z -10. The shot heads for the eye at speed 30 and starts
    // 2 units from the enemy along that line, at z 8.
    expect_near3(shot.velocity, Vec3(0, 0, -30), 1e-5f);
    expect_near3(shot.position, Vec3(0, 3.5f, 8), 1e-5f);
    EXPECT_EQ(balls[7].life, 0.0f);  // one shot per enemy and update
}

TEST_F(EnemiesTest, NoFreeSlotNoFireUntilOneFrees)
{
    park_enemies();
    fill_shot_slots();
    enemies[0].state = 1.0f;
    BallState before[NR_BALLS];
    std::memcpy(before, balls, sizeof balls);
    update_enemies(EYE, balls);
    // The byte compare with the snapshot shows the whole update wrote nothing into balls while
    // every slot was live.
    EXPECT_EQ(std::memcmp(before, balls, sizeof balls), 0);

    // Freeing slot 9 lets the next update fire into it.
    balls[9].life = 0.0f;
    update_enemies(EYE, balls);
    EXPECT_EQ(balls[9].life, 1.0f);
    EXPECT_EQ(balls[9].radius, 0.3f);
}

TEST_F(EnemiesTest, EnemyShotLivesFiftyOneUpdates)
{
    park_enemies();
    BallState& s = balls[4];
    s.life = 1.0f;
    s.position = Vec3(0, 20, 20);
    // The shot at (0, 20, 20) is far from the eye and every enemy, so only ageing ends it. Life
    // stays positive through 50 calls and reaches 0 on the 51st.
    for (int i = 1; i <= 50; ++i) {
        check_ball_hits(EYE, balls);
        EXPECT_GT(s.life, 0.0f) << "update " << i;
    }
    check_ball_hits(EYE, balls);
    EXPECT_EQ(s.life, 0.0f);
}

TEST_F(EnemiesTest, EnemyShotAtTheEyeCountsOnce)
{
    park_enemies();
    BallState& s = balls[11];
    s.life = 1.0f;
    s.radius = 0.3f;
    // 0.99 from the eye counts as a player hit while exactly 1.0 does not. The hit shot's life and
    // radius are zeroed, so the second call counts nothing.
    s.position = EYE + Vec3(0.0f, 0.0f, 0.99f);
    balls[12].life = 1.0f;
    balls[12].position = EYE + Vec3(0.0f, 1.0f, 0.0f);  // exactly 1 away: a miss
    HitCounts c = check_ball_hits(EYE, balls);
    EXPECT_EQ(c.player_hits, 1);
    EXPECT_EQ(c.kills, 0);
    EXPECT_EQ(s.life, 0.0f);
    EXPECT_EQ(s.radius, 0.0f);
    c = check_ball_hits(EYE, balls);
    EXPECT_EQ(c.player_hits, 0);
}

struct ShotCase {
    const char* what;
    float state;
    float health;
    float want_state;
    float want_health;
    int want_kills;
};

TEST_F(EnemiesTest, PlayerShotAgainstOneEnemy)
{
    // A player shot 2.49 from the enemy's centre hits, and each hit takes 0.8 health. An alive
    // enemy at 0.2 health dies with KILLED_STATE and one kill. Appearing, inactive and dying
    // enemies keep their health, but the shot is used up in every case.
    const ShotCase cases[] = {
        {"alive, first hit", 1.0f, 1.0f, 1.0f, 1.0f - 0.8f, 0},
        {"alive, second hit kills", 1.0f, 0.2f, KILLED_STATE, 0.0f, 1},
        {"appearing keeps its health", 0.5f, 0.0f, 0.5f, 0.0f, 0},
        {"inactive absorbs the shot", 0.0f, 1.0f, 0.0f, 1.0f, 0},
        {"dying is not killed again", 1.5f, 0.0f, 1.5f, 0.0f, 0},
    };
    for (const ShotCase& c : cases) {
        SCOPED_TRACE(c.what);
        game_reset_defaults();
        park_enemies();
        enemies[3].position = Vec3(0, 5, 0);
        enemies[3].state = c.state;
        enemies[3].health = c.health;
        BallState& shot = balls[PLAYER_SHOT_SLOT];
        shot.life = 1.0f;
        shot.radius = 0.5f;
        shot.position = Vec3(2.49f, 5, 0);
        const HitCounts h = check_ball_hits(EYE, balls);
        EXPECT_EQ(enemies[3].state, c.want_state);
        EXPECT_FLOAT_EQ(enemies[3].health, c.want_health);
        EXPECT_EQ(h.kills, c.want_kills);
        EXPECT_EQ(shot.life, 0.0f);
        EXPECT_EQ(shot.radius, 0.0f);
    }
}

TEST_F(EnemiesTest, OneShotHitsTwoEnemies)
{
    park_enemies();
    enemies[1].position = Vec3(0, 5, 0);
    enemies[1].state = 1.0f;
    enemies[6].position = Vec3(2, 5, 0);
    enemies[6].state = 1.0f;
    enemies[6].health = 0.5f;
    balls[PLAYER_SHOT_SLOT].life = 1.0f;
    // The shot is 1 from both enemies, so one call hits both. Enemy 1 drops to 0.2, and enemy 6
    // dies from 0.5 for a single kill.
    balls[PLAYER_SHOT_SLOT].position = Vec3(1, 5, 0);
    const HitCounts h = check_ball_hits(EYE, balls);
    EXPECT_FLOAT_EQ(enemies[1].health, 0.2f);
    EXPECT_EQ(enemies[6].state, KILLED_STATE);
    EXPECT_EQ(h.kills, 1);
}

TEST_F(EnemiesTest, ShotOutsideTheRadiusOrSpentMisses)
{
    park_enemies();
    enemies[0].position = Vec3(0, 5, 0);
    enemies[0].state = 1.0f;
    BallState& shot = balls[PLAYER_SHOT_SLOT];
    shot.life = 1.0f;
    // At exactly 2.5 the shot misses and keeps its life.
    shot.position = Vec3(2.5f, 5, 0);
    check_ball_hits(EYE, balls);
    EXPECT_EQ(enemies[0].health, 1.0f);
    EXPECT_EQ(shot.life, 1.0f);
    shot.position = Vec3(1, 5, 0);
    // A shot with zero life is skipped, even well inside the hit radius.
    shot.life = 0.0f;
    check_ball_hits(EYE, balls);
    EXPECT_EQ(enemies[0].health, 1.0f);
}

TEST_F(EnemiesTest, LaserHitsOnTheLineInFrontAndBehindWithinTwenty)
{
    const Vec3 view(0, 0, 1);
    struct Case { Vec3 at; bool damaged; const char* what; };
    // An enemy is damaged when it is under 20 away along the view line, ahead or behind, and close
    // to that line. At 10 ahead, 1 unit off hits and 3 units off misses. The laser never reports
    // player hits.
    const Case cases[] = {
        {EYE + Vec3(0, 0, 10), true, "10 ahead"},
        {EYE + Vec3(0, 0, -10), true, "10 behind"},
        {EYE + Vec3(0, 0, 21), false, "21 ahead"},
        {EYE + Vec3(0, 0, 19.9f), true, "19.9 ahead"},
        {EYE + Vec3(3, 0, 10), false, "17 degrees off"},
        {EYE + Vec3(1, 0, 10), true, "6 degrees off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        game_reset_defaults();
        park_enemies();
        enemies[0].position = c.at;
        enemies[0].state = 1.0f;
        const HitCounts h = laser_hits(view, EYE);
        EXPECT_EQ(h.player_hits, 0);
        EXPECT_EQ(enemies[0].health < 1.0f, c.damaged);
    }
}

TEST_F(EnemiesTest, LaserKillsInTheTwentiethFrame)
{
    park_enemies();
    enemies[4].position = EYE + Vec3(0, 0, 5);
    enemies[4].state = 1.0f;
    // From full health, 19 laser frames leave the enemy alive and the 20th kills it with health 0.
    for (int frame = 1; frame <= 19; ++frame) {
        EXPECT_EQ(laser_hits(Vec3(0, 0, 1), EYE).kills, 0) << "frame " << frame;
        EXPECT_EQ(enemies[4].state, 1.0f);
    }
    EXPECT_EQ(laser_hits(Vec3(0, 0, 1), EYE).kills, 1);
    EXPECT_EQ(enemies[4].state, KILLED_STATE);
    EXPECT_EQ(enemies[4].health, 0.0f);
    // A dying enemy is not killed twice.
    EXPECT_EQ(laser_hits(Vec3(0, 0, 1), EYE).kills, 0);
}

TEST_F(EnemiesTest, ResetThenUpdateLeavesAllInactiveWhereTheyWere)
{
    park_enemies();
    // After reset_enemies and one update, every enemy is inactive at its old position, whatever
    // its phase was, and every enemy-shot slot is empty.
    const float states[NR_ENEMIES] = {0.0f, 0.3f, 1.0f, 1.5f, 2.0f, 1.0f, 0.01f, 1.99f};
    for (int j = 0; j < NR_ENEMIES; ++j) enemies[j].state = states[j];
    reset_enemies();
    update_enemies(EYE, balls);
    for (int j = 0; j < NR_ENEMIES; ++j) {
        EXPECT_EQ(enemies[j].state, 0.0f);
        EXPECT_EQ(enemies[j].position.x, float(2 * j - 10));
    }
    for (int k = PROJECTILE_OFFSET; k < NR_BALLS; ++k) EXPECT_EQ(balls[k].life, 0.0f);
}

TEST_F(EnemiesTest, SpawnProbabilityZeroNeverSpawns)
{
    for (int frame = 0; frame < 200; ++frame) spawn_enemies(0.0f);
    for (const EnemyState& e : enemies) EXPECT_EQ(e.state, 0.0f);
}

TEST_F(EnemiesTest, SpawnEverythingPlacesOnTheGridFromTheDrawOrder)
{
    enemies[5].state = 1.0f;  // alive: draws nothing and stays
    enemies[5].position = Vec3(1, 2, 3);
    // A probability above 1 spawns every inactive enemy, while the alive enemy 5 draws nothing and
    // stays.
    spawn_enemies(1.01f);

    spawn_rand_restart();
    for (int j = 0; j < NR_ENEMIES; ++j) {
        if (j == 5) {
            EXPECT_EQ(enemies[j].state, 1.0f);
            EXPECT_EQ(enemies[j].position.x, 1.0f);
            continue;
        }
        // Replaying the generator in the same order, each inactive enemy takes one draw for the
        // chance and three for the place: the first sets z, the second y and the third x. For
        // example, r3 % 5 == 3 gives x = 10, and r2 odd gives y = 17.
        spawn_rand();  // the probability draw
        const int r1 = spawn_rand(), r2 = spawn_rand(), r3 = spawn_rand();
        EXPECT_EQ(enemies[j].state, SPAWN_STATE);
        EXPECT_EQ(enemies[j].position.x, float((r3 % 5) * 10 - 20));
        EXPECT_EQ(enemies[j].position.y, float((r2 % 2) * 12 + 5));
        EXPECT_EQ(enemies[j].position.z, float((r1 % 5) * 10 - 20));
    }
}

TEST_F(EnemiesTest, SpawnRateFollowsTheProbability)
{
    // Each inactive enemy spawns with p = 0.05 per frame; put them back at once.
    int spawns = 0;
    for (int frame = 0; frame < 4000; ++frame) {
        spawn_enemies(SPAWN_PROBABILITY);
        for (EnemyState& e : enemies) {
            if (e.state != 0.0f) {
                ++spawns;
                EXPECT_TRUE(e.position.y == 5.0f || e.position.y == 17.0f);
                e.state = 0.0f;
            }
        }
    }
    // 8 enemies over 4000 frames make 32000 trials, so p = 0.05 expects 1600 spawns, within ±192.
    // Resetting each state to 0 keeps every enemy eligible every frame.
    EXPECT_NEAR(spawns / 32000.0, 0.05, 0.006);
}

TEST_F(EnemiesTest, PackWritesPositionStateAndHealth)
{
    for (int j = 0; j < NR_ENEMIES; ++j) {
        enemies[j].position = Vec3(float(j), 1, 2);
        enemies[j].state = 0.1f * float(j);
        enemies[j].health = 1.0f - 0.1f * float(j);
    }
    Enemy block[NR_ENEMIES];
    // Filling the block with 0xff bytes means each float pack_enemies must write differs from the
    // fill, including the three zeros. Each Enemy is read as 8 floats: position, state, three
    // zeros, then health.
    std::memset(static_cast<void*>(block), 0xff, sizeof block);
    pack_enemies(block);
    for (int j = 0; j < NR_ENEMIES; ++j) {
        const float want[8] = {float(j), 1, 2, 0.1f * float(j), 0, 0, 0, 1.0f - 0.1f * float(j)};
        float got[8];
        std::memcpy(got, &block[j], sizeof got);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(got[k], want[k]) << "enemy " << j << " float " << k;
    }
}

TEST(SpawnRandom, RangeRepeatabilityAndSpread)
{
    spawn_rand_restart();
    int first[16];
    for (int& v : first) v = spawn_rand();
    spawn_rand_restart();
    // After a restart the same 16 values come back in the same order.
    for (int v : first) EXPECT_EQ(spawn_rand(), v);

    spawn_rand_restart();
    int buckets[16] = {};
    int lo = SPAWN_RAND_MAX, hi = 0;
    const int n = 1 << 18;
    for (int i = 0; i < n; ++i) {
        const int r = spawn_rand();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, SPAWN_RAND_MAX);
        lo = r < lo ? r : lo;
        hi = r > hi ? r : hi;
        // r >> 11 sorts values into 2048-wide bins, and 16 bins cover values up to 32767. Each bin
        // must hold n / 16 = 16384 within 819.
        ++buckets[r >> 11];
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, SPAWN_RAND_MAX);
    for (int b : buckets) EXPECT_NEAR(b, n / 16, n / 16 / 20);
    // The restart leaves the generator at its start state for any test that runs later.
    spawn_rand_restart();
}

}  // namespace
