// The scene pass's GPU time in a web page: WebGL2 has timer queries only
// through the EXT_disjoint_timer_query_webgl2 extension, which the page's
// script reaches directly (Emscripten's GL layer does not wrap it). The same
// ring as on the desktop: a query is read back QUERIES - 1 frames later, and
// results come only between frames, so the page never waits for one. A
// reading taken while the GPU was "disjoint" (its clock jumped) is dropped.
#include "render/scene_timer.h"

#include <emscripten/emscripten.h>

namespace {

EM_JS(int, js_timer_load, (), {
    if (Module.kvSceneTimer) return 1;
    var ext = GLctx && GLctx.getExtension('EXT_disjoint_timer_query_webgl2');
    if (!ext) return 0;
    var t = {ext : ext, queries : [], pending : [], next : 0, begun : false};
    for (var i = 0; i < 4; i++) {
        t.queries.push(GLctx.createQuery());
        t.pending.push(false);
    }
    Module.kvSceneTimer = t;
    return 1;
});

// Begins the query of this frame; returns the time of the query that came
// due in nanoseconds, -1 when none did (or it was dropped), -2 when it is
// still busy (then this frame goes unmeasured).
EM_JS(double, js_timer_begin, (), {
    var t = Module.kvSceneTimer;
    var q = t.queries[t.next];
    var ns = -1;
    if (t.pending[t.next]) {
        if (!GLctx.getQueryParameter(q, GLctx.QUERY_RESULT_AVAILABLE)) return -2;
        var result = GLctx.getQueryParameter(q, GLctx.QUERY_RESULT);
        if (!GLctx.getParameter(t.ext.GPU_DISJOINT_EXT)) ns = result;
        t.pending[t.next] = false;
    }
    GLctx.beginQuery(t.ext.TIME_ELAPSED_EXT, q);
    t.begun = true;
    return ns;
});

EM_JS(void, js_timer_end, (), {
    var t = Module.kvSceneTimer;
    if (!t.begun) return;
    GLctx.endQuery(t.ext.TIME_ELAPSED_EXT);
    t.begun = false;
    t.pending[t.next] = true;
    t.next = (t.next + 1) % 4;
});

constexpr double MAX_READING_NS = 1.0e10;  // ten seconds is no scene pass

bool on = false;
float last_ms = -1.0f;
bool fresh = false;

}  // namespace

bool scene_timer_enable(bool enable)
{
    on = enable && js_timer_load();
    return on || !enable;
}

void scene_timer_begin()
{
    if (!on) return;
    const double ns = js_timer_begin();
    if (ns >= 0.0 && ns < MAX_READING_NS) {
        last_ms = static_cast<float>(ns / 1.0e6);
        fresh = true;
    }
}

void scene_timer_end()
{
    if (on) js_timer_end();
}

float scene_timer_ms() { return last_ms; }

bool scene_timer_take(float* ms)
{
    if (!fresh) return false;
    fresh = false;
    *ms = last_ms;
    return true;
}
