// The page around the game's module (kolvane.js / kolvane.wasm): the title
// screen and its "click to play", messages in the page (WebGL2 missing, a
// shader that failed, a bad option), the game's options from the URL
// (?scale=0.5&sensitivity=2&volume=0.3&invert-y ..., the names and ranges of
// the command line) and the test modes that scripts/test-web drives:
//   ?test=frame0  draw the first frame and publish it in window.kolvaneTest
//   ?test=trace   offer window.kolvaneTest.trace(script, frames, step)
//   ?test=badshader  start with a scene shader that does not compile
// The sound (web/audio/, when built) is reached through window.KolvaneAudio.
"use strict";

(function () {
  const params = new URLSearchParams(location.search);
  const testMode = params.get("test");
  const canvas = document.getElementById("canvas");
  const title = document.getElementById("title");
  const play = document.getElementById("play");
  const resume = document.getElementById("resume");
  let stopped = false;        // a message ended the start
  let started = false;        // the loop runs (or ran)
  let fullscreenWanted = false;

  // Test results and the test hook, read through WebDriver.
  window.kolvaneTest = { status: "loading", messages: [] };

  function showMessage(caption, text) {
    const box = document.getElementById("message");
    const captionNode = document.getElementById("message-caption");
    const textNode = document.getElementById("message-text");
    if (box.hidden) {
      captionNode.textContent = caption;
      textNode.textContent = text;
    } else {
      textNode.textContent += "\n\n" + caption + (text ? ": " + text : "");
    }
    box.hidden = false;
    window.kolvaneTest.messages.push({ caption: caption, text: text });
  }

  function stop(caption, text) {
    stopped = true;
    play.textContent = "";
    showMessage(caption, text);
    window.kolvaneTest.status = "failed";
  }

  function webgl2Available() {
    try {
      const probe = document.createElement("canvas");
      return !!(window.WebGL2RenderingContext && probe.getContext("webgl2"));
    } catch (e) {
      return false;
    }
  }

  function webgl2Missing() {
    stop("WebGL2 missing",
         "This browser offers no WebGL2, which Kolvane draws with. Use a current " +
         "Firefox, Chrome, Edge or Safari (15 or later) and make sure hardware " +
         "acceleration (WebGL) is turned on in its settings.");
  }

  // The page's options as "name=value" lines for the module; a name without
  // a value ("?invert-y") switches the option on.
  function optionLines() {
    let lines = "";
    for (const [name, value] of params) lines += name + "=" + value + "\n";
    return lines;
  }

  function base64(bytes) {
    let text = "";
    const chunk = 0x8000;
    for (let i = 0; i < bytes.length; i += chunk)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk));
    return btoa(text);
  }

  function fnv1a(bytes) {
    let h = 0x811c9dc5;
    for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 0x01000193) >>> 0;
    return ("0000000" + h.toString(16)).slice(-8);
  }

  function runFrame0() {
    const ptr = Module._kv_test_frame0();
    if (!ptr) {
      window.kolvaneTest.status = "failed";
      return;
    }
    const width = 1080, height = 720;
    const pixels = Module.HEAPU8.subarray(ptr, ptr + width * height * 3);
    window.kolvaneTest.width = width;
    window.kolvaneTest.height = height;
    window.kolvaneTest.hash = fnv1a(pixels);
    window.kolvaneTest.pixels = base64(pixels);
    window.kolvaneTest.status = "done";
  }

  function offerTrace() {
    window.kolvaneTest.trace = function (script, frames, step) {
      const out = Module.ccall("kv_test_trace", "number", ["string", "number", "number"],
                               [script, frames, step]);
      const text = Module.UTF8ToString(out);
      Module._free(out);
      return text;
    };
    window.kolvaneTest.status = "ready";
  }

  // Newer browsers answer with a promise that fails when the lock is refused
  // (a page without focus, a headless browser): the game runs on without it.
  function lockPointer() {
    const answer = canvas.requestPointerLock();
    if (answer && answer.catch) answer.catch(function () {});
  }

  function startGame() {
    title.addEventListener("click", function () {
      if (stopped || started) return;
      // Browsers start sound and lock the pointer only in a click.
      if (window.KolvaneAudio) window.KolvaneAudio.start();
      if (fullscreenWanted) document.getElementById("stage").requestFullscreen().catch(function () {});
      lockPointer();
      title.hidden = true;
      started = true;
      Module._kv_web_play();
      canvas.focus();
    });
    play.textContent = "Click to play";
    window.kolvaneTest.passes = function () { return Module._kv_web_passes(); };
    window.kolvaneTest.state = function () {
      const out = Module._kv_test_state();
      const text = Module.UTF8ToString(out);
      Module._free(out);
      return JSON.parse(text);
    };
    window.kolvaneTest.status = "ready";
  }

  function onReady() {
    if (stopped) return;
    if (testMode === "trace") {
      offerTrace();
      return;
    }
    if (Module.ccall("kv_web_options", "number", ["string"], [optionLines()]) !== 0) {
      stopped = true;
      play.textContent = "";
      window.kolvaneTest.status = "failed";
      return;
    }
    if (testMode === "frame0") {
      runFrame0();
      return;
    }
    if (testMode === "badshader") {
      window.kolvaneTest.status = Module._kv_test_bad_shader() === 0 ? "done" : "failed";
      return;
    }
    if (Module._kv_web_init() !== 0) {
      stopped = true;
      play.textContent = "";
      window.kolvaneTest.status = "failed";
      return;
    }
    startGame();
  }

  window.Module = {
    canvas: canvas,
    print: function (text) { console.log(text); },
    printErr: function (text) { console.warn(text); },
    onRuntimeInitialized: onReady,
    // Called by the module (platform/platform_web.cpp, web/main.cpp).
    kolvaneMessage: function (caption, text) {
      showMessage(caption, text);
      // A failed start-up ("window_init()!", "intro_init()!") or a bad option.
      if (caption === "error" || caption === "options") {
        stopped = true;
        play.textContent = "";
        window.kolvaneTest.status = "failed";
      }
    },
    kolvaneWebGLMissing: function () { if (!stopped) webgl2Missing(); },
    kolvaneLockPointer: lockPointer,
    kolvanePointerLock: function (locked) { resume.hidden = locked || !started; },
    kolvaneFullscreen: function (on) {
      if (!on) {
        if (document.fullscreenElement) document.exitFullscreen();
        return;
      }
      fullscreenWanted = true;  // granted only in a click: requested at the play click
    },
    kolvaneQuit: function () {
      started = false;
      resume.hidden = true;
      title.hidden = false;
      play.textContent = "Click to play";
    },
  };

  // Without WebGL2 nothing can be drawn: say so before the module loads
  // (the trace test needs no drawing).
  if (testMode !== "trace" && !webgl2Available()) webgl2Missing();
})();
