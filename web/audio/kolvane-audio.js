// Kolvane's sound in the browser, main-thread side: window.KolvaneAudio.
// The page loads this file with a <script> tag (kolvane-audio-worklet.js
// beside it) and calls KolvaneAudio.start() on the first click or key
// (browsers only let a page start sound after a gesture). The game, through
// its music hooks, calls music(on), volume(v) and mute(m); those may come
// before start() and are kept until the worklet runs.
//
//   KolvaneAudio.start(options)  creates the AudioContext (44100 Hz, the
//                                game's rate, where the browser allows it,
//                                else the device's), loads the worklet and
//                                connects it; returns a promise of the
//                                context. Calling it again returns the same.
//   KolvaneAudio.music(on)       true: the song from its start (again: a
//                                restart, as the game's minute restart);
//                                false: stop.
//   KolvaneAudio.volume(v)       output volume, 0.2 by default (0 to 1).
//   KolvaneAudio.mute(m)         mute or unmute; the volume is kept.
//   KolvaneAudio.context, .node  the AudioContext and AudioWorkletNode once
//                                started.
(function () {
  'use strict';
  const here = document.currentScript && document.currentScript.src ? document.currentScript.src : location.href;
  const workletUrl = new URL('kolvane-audio-worklet.js', here).href;
  const state = {music: true, volume: 0.2, muted: false};
  let starting = null;
  let context = null;
  let node = null;

  function send(message) {
    if (node) node.port.postMessage(message);
  }

  function makeContext(rate) {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context || !window.AudioWorkletNode) throw new Error('this browser has no AudioWorklet');
    try {
      return new Context({sampleRate: rate, latencyHint: 'interactive'});
    } catch (e) {
      return new Context({latencyHint: 'interactive'}); // the device's rate
    }
  }

  function start(options) {
    if (starting) return starting;
    const rate = (options && options.sampleRate) || 44100;
    starting = (async () => {
      const ctx = makeContext(rate);
      await ctx.audioWorklet.addModule(workletUrl);
      const n = new AudioWorkletNode(ctx, 'kolvane-audio', {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [2],
        processorOptions: {music: state.music, volume: state.volume, muted: state.muted},
      });
      n.connect(ctx.destination);
      context = ctx;
      node = n;
      if (ctx.state !== 'running') await ctx.resume();
      return ctx;
    })();
    starting.catch((e) => {
      // The game goes on silently, as the desktop game does without a sound device.
      console.warn('Kolvane: no sound:', e && e.message ? e.message : e);
      starting = null;
    });
    return starting;
  }

  window.KolvaneAudio = {
    start,
    music(on) {
      state.music = !!on;
      send({type: 'music', on: state.music, from: 0});
    },
    volume(v) {
      const x = Number(v);
      state.volume = Number.isFinite(x) && x > 0 ? x : 0;
      send({type: 'volume', value: state.volume});
    },
    mute(m) {
      state.muted = !!m;
      send({type: 'mute', value: state.muted});
    },
    get context() { return context; },
    get node() { return node; },
    workletUrl,
  };
})();
