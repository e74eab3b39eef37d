// Kolvane's sound in the browser: the AudioWorklet processor. This file is
// appended (--post-js) to the Emscripten output of platform/audio_worklet.cpp
// (the song player, the synthesizer and the speech voice, with the wasm
// embedded, compiled synchronously: an AudioWorkletGlobalScope cannot
// fetch), and the whole is loaded with audioWorklet.addModule as
// kolvane-audio-worklet.js.
//
// Its own instance of the synthesizer renders 128 frames per process()
// call at the context's sample rate (8000 to 96000 Hz), float stereo, with
// the volume applied as kolvane-song render --float --block 128 applies it.
// Messages through the port (web/audio/kolvane-audio.js sends them):
//   {type: 'music', on: true, from: ms}  the song from `from` (default 0);
//                                        sent again it restarts the song
//   {type: 'music', on: false, fade: ms} stop, at once or over the fade
//   {type: 'volume', value: v}           output volume, 0.2 by default
//   {type: 'mute', value: bool}
// processorOptions {music, volume, muted} give the first state (music on,
// 0.2, not muted unless said). The processor answers once with
// {type: 'ready', ok, sampleRate}; ok is false at a rate the synthesizer
// cannot take (it then stays silent).
/* global Module, HEAPF32, sampleRate, registerProcessor, AudioWorkletProcessor */

class KolvaneProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = (options && options.processorOptions) || {};
    this.ok = Module['_kv_audio_open'](sampleRate) === 1;
    // One view onto the module's output buffer, made once: the memory
    // never grows, and process() allocates nothing.
    const at = Module['_kv_audio_samples']() >> 2;
    this.samples = HEAPF32.subarray(at, at + 2 * 4096);
    this.render = Module['_kv_audio_render'];
    this.apply({type: 'volume', value: o.volume === undefined ? 0.2 : o.volume});
    this.apply({type: 'mute', value: !!o.muted});
    if (o.music !== false) this.apply({type: 'music', on: true, from: o.from || 0});
    this.port.onmessage = (e) => this.apply(e.data);
    this.port.postMessage({type: 'ready', ok: this.ok, sampleRate});
  }

  apply(m) {
    if (!m || !this.ok) return;
    switch (m.type) {
      case 'music':
        if (m.on) Module['_kv_audio_play'](m.from | 0);
        else Module['_kv_audio_stop'](m.fade | 0);
        break;
      case 'volume': {
        const v = Number(m.value);
        Module['_kv_audio_set_volume'](Number.isFinite(v) && v > 0 ? v : 0);
        break;
      }
      case 'mute':
        Module['_kv_audio_set_muted'](m.value ? 1 : 0);
        break;
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    if (!this.ok || !out || out.length === 0) return true;
    const left = out[0], right = out.length > 1 ? out[1] : null;
    const n = this.render(left.length);
    const s = this.samples;
    for (let i = 0; i < n; ++i) {
      left[i] = s[2 * i];
      if (right) right[i] = s[2 * i + 1];
    }
    return true;
  }
}

registerProcessor('kolvane-audio', KolvaneProcessor);
