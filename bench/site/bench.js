// The in-page half of the bench, the same script in the app's game window and in the bare window. It times
// bridge round trips (many calls in a row per batch, because the engine's clock is coarse), watches a
// requestAnimationFrame heartbeat while the native side works, and posts everything to /report/results.
(function () {
  'use strict';

  var inApp = typeof window.__morvaneInvoke === 'function';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var bare = !inApp && handlers && handlers.bench;

  function report(name, data) {
    return fetch('/report/' + name, { method: 'POST', body: JSON.stringify(data) });
  }
  function sleep(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }
  function params() {
    var out = {};
    new URLSearchParams(location.search).forEach(function (v, k) { out[k] = v; });
    return out;
  }

  // While a heartbeat runs, a small moving bar is drawn each frame, so that every beat is a painted frame.
  // No frames are requested while round trips are timed: they measure the bridge alone.
  var canvas = document.getElementById('frames');
  var ctx = canvas.getContext('2d');
  var beat = null;

  function startBeat() {
    var b = { last: null, max: 0, frames: 0, started: performance.now() };
    beat = b;
    function frame() {
      if (beat !== b) return;
      var t = performance.now();
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      ctx.fillStyle = '#00e5ff';
      ctx.fillRect((t / 4) % canvas.width, 0, 8, canvas.height);
      if (b.last !== null) b.max = Math.max(b.max, t - b.last);
      b.last = t;
      b.frames++;
      requestAnimationFrame(frame);
    }
    requestAnimationFrame(frame);
  }
  function stopBeat() {
    var b = beat;
    beat = null;
    var span = performance.now() - b.started;
    if (b.last !== null) b.max = Math.max(b.max, performance.now() - b.last);
    return { maxGapMs: b.max, frames: b.frames, spanMs: span };
  }

  // Microseconds per call for each batch of `size` calls made one after another.
  async function roundTrips(call, batches, size) {
    for (var w = 0; w < 300; w++) await call();
    var out = [];
    for (var b = 0; b < batches; b++) {
      var t0 = performance.now();
      for (var i = 0; i < size; i++) await call();
      out.push((performance.now() - t0) / size * 1000);
    }
    return out;
  }

  async function appRun(p) {
    var result = { side: 'app' };
    var invoke = window.__morvaneInvoke;
    result.roundTrip = await roundTrips(function () { return invoke('audio_pause', {}); }, +p.batches, +p.size);
    result.roundTripDebugLog =
        await roundTrips(function () { return invoke('debug_log', { msg: 'bench' }); }, +p.batches, +p.size);
    // A name the table does not hold: the bridge's own path, answered before any body.
    result.roundTripUnknown = await roundTrips(function () {
      return invoke('bench_no_such_command', {}).then(null, function () { return null; });
    }, 10, 100);
    result.roundTripState = await roundTrips(function () { return window.__MORVANE_GET_STATE(); }, 10, 50);
    result.roundTripRecordingStatus =
        await roundTrips(function () { return window.__MORVANE_RECORD.status(); }, 10, 50);

    startBeat();
    await sleep(1000);
    result.idle = stopBeat();

    // Four resizes queue on the window lane, each with its pause; the state read answers after the last.
    startBeat();
    var t0 = performance.now();
    [[1280, 720], [1024, 640], [1366, 768], [1100, 700]].forEach(function (s) {
      window.__MORVANE_SET_SIZE(s[0], s[1]);
    });
    await window.__MORVANE_GET_STATE();
    result.resizeCallsMs = performance.now() - t0;
    await sleep(200);
    result.resize = stopBeat();

    if (p.record !== '0') {
      try {
        await window.__MORVANE_RECORD.start();
        await sleep(1500);
        startBeat();
        var s0 = performance.now();
        await window.__MORVANE_RECORD.stop();
        result.recordingStopMs = performance.now() - s0;
        await sleep(100);
        result.recordingStop = stopBeat();
      } catch (e) {
        if (beat) stopBeat();
        result.recordingError = String(e);
      }
    }
    return result;
  }

  async function bareRun(p) {
    var result = { side: 'bare' };
    var post = bare.postMessage.bind(bare);
    result.roundTrip = await roundTrips(function () { return post({ command: 'noop', args: {} }); },
                                        +p.batches, +p.size);
    startBeat();
    await sleep(1000);
    result.idle = stopBeat();

    // The same four sizes, 150 ms apart like the app's paced resizes.
    startBeat();
    var sizes = [[1280, 720], [1024, 640], [1366, 768], [1100, 700]];
    for (var i = 0; i < sizes.length; i++) {
      await post({ command: 'resize', width: sizes[i][0], height: sizes[i][1] });
      await sleep(150);
    }
    await sleep(200);
    result.resize = stopBeat();
    return result;
  }

  async function main() {
    var p = params();
    if (!p.batches) p.batches = '30';
    if (!p.size) p.size = '100';
    // Let the page's first frames and loads pass before timing.
    await sleep(500);
    try {
      var result = inApp ? await appRun(p) : bare ? await bareRun(p) : { error: 'no bridge in this page' };
      await report('results', result);
    } catch (e) {
      await report('results', { error: String(e && e.message ? e.message : e) });
    }
  }
  if (document.readyState === 'complete') main(); else window.addEventListener('load', main);
})();
