#include "render/scene_timer.h"

#include "platform/platform.h"

#include <GL/gl.h>
#include <GL/glext.h>

namespace {

constexpr int QUERIES = 4;  // a ring: a query is read back QUERIES - 1 frames later
constexpr GLuint64 MAX_READING_NS = 10000000000ull;

struct SceneTimer {
    bool on;
    bool loaded;
    PFNGLGENQUERIESPROC gen_queries;
    PFNGLBEGINQUERYPROC begin_query;
    PFNGLENDQUERYPROC end_query;
    PFNGLGETQUERYOBJECTIVPROC get_query_int;
    PFNGLGETQUERYOBJECTUI64VPROC get_query_u64;
    GLuint queries[QUERIES];
    bool pending[QUERIES];
    int next;
    bool begun;  // a query runs around the current scene pass
    float last_ms;
    bool fresh;  // last_ms not yet taken
};

SceneTimer timer{false, false, nullptr, nullptr, nullptr, nullptr, nullptr, {}, {}, 0, false, -1.0f, false};

bool load()
{
    if (timer.loaded) return true;
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    GLint minor = 0;
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (major < 3 || (major == 3 && minor < 3)) return false;  // timer queries are core from 3.3
    timer.gen_queries = reinterpret_cast<PFNGLGENQUERIESPROC>(platform_gl_proc("glGenQueries"));
    timer.begin_query = reinterpret_cast<PFNGLBEGINQUERYPROC>(platform_gl_proc("glBeginQuery"));
    timer.end_query = reinterpret_cast<PFNGLENDQUERYPROC>(platform_gl_proc("glEndQuery"));
    timer.get_query_int = reinterpret_cast<PFNGLGETQUERYOBJECTIVPROC>(platform_gl_proc("glGetQueryObjectiv"));
    timer.get_query_u64 = reinterpret_cast<PFNGLGETQUERYOBJECTUI64VPROC>(platform_gl_proc("glGetQueryObjectui64v"));
    if (!timer.gen_queries || !timer.begin_query || !timer.end_query || !timer.get_query_int || !timer.get_query_u64)
        return false;
    timer.gen_queries(QUERIES, timer.queries);
    timer.loaded = true;
    return true;
}

}  // namespace

bool scene_timer_enable(bool on)
{
    if (on && !load()) {
        timer.on = false;
        return false;
    }
    timer.on = on;
    return true;
}

void scene_timer_begin()
{
    if (!timer.on) return;
    // The oldest query comes due again: read it if it has finished.
    const int slot = timer.next;
    if (timer.pending[slot]) {
        GLint available = 0;
        timer.get_query_int(timer.queries[slot], GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available) return;  // still busy: this frame goes unmeasured
        GLuint64 ns = 0;
        timer.get_query_u64(timer.queries[slot], GL_QUERY_RESULT, &ns);
        // Mesa's llvmpipe answers the very first query with its clock since
        // boot; ten seconds is no scene pass, so such a reading is dropped.
        if (ns < MAX_READING_NS) {
            timer.last_ms = static_cast<float>(static_cast<double>(ns) / 1.0e6);
            timer.fresh = true;
        }
        timer.pending[slot] = false;
    }
    timer.begin_query(GL_TIME_ELAPSED, timer.queries[slot]);
    timer.begun = true;
}

void scene_timer_end()
{
    if (!timer.begun) return;
    timer.end_query(GL_TIME_ELAPSED);
    timer.begun = false;
    timer.pending[timer.next] = true;
    timer.next = (timer.next + 1) % QUERIES;
}

float scene_timer_ms() { return timer.last_ms; }

bool scene_timer_take(float* ms)
{
    if (!timer.fresh) return false;
    timer.fresh = false;
    *ms = timer.last_ms;
    return true;
}
