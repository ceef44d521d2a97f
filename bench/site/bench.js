// The in-page half of the bench, the same script in the app's game window and in the bare window. It times
// every bridge call on its own (the site is cross-origin isolated, so the engine's clock ticks in 20 us
// steps), marks bursts of calls for the harness to read the UI process's CPU time around them, lets the page
// animate while the harness reads the process tree's CPU (without and with music), watches a
// requestAnimationFrame heartbeat while the native side resizes the window, and posts everything to
// /report/results.
(function () {
  'use strict';

  var inApp = typeof window.__morvaneInvoke === 'function';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var bare = !inApp && handlers && handlers.bench;

  function report(name, data) {
    return fetch('/report/' + name, { method: 'POST', body: JSON.stringify(data || {}) });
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
    var b = { last: null, max: 0, long: 0, frames: 0, started: performance.now() };
    beat = b;
    function frame() {
      if (beat !== b) return;
      var t = performance.now();
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      ctx.fillStyle = '#00e5ff';
      ctx.fillRect((t / 4) % canvas.width, 0, 8, canvas.height);
      if (b.last !== null) {
        b.max = Math.max(b.max, t - b.last);
        if (t - b.last > 50) b.long++;
      }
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
    return { maxGapMs: b.max, longFrames: b.long, frames: b.frames, spanMs: span };
  }

  // Microseconds of each of `count` calls made one after another (after a warm-up), and the calls per
  // second of the whole series.
  async function roundTrips(call, count, warmUp) {
    for (var w = 0; w < (warmUp === undefined ? 200 : warmUp); w++) await call();
    var out = new Array(count);
    var start = performance.now();
    for (var i = 0; i < count; i++) {
      var t0 = performance.now();
      await call();
      out[i] = Math.round((performance.now() - t0) * 1000);
    }
    return { us: out, perSecond: count / ((performance.now() - start) / 1000) };
  }

  // A burst of `count` calls between two marks; the harness reads the UI process's CPU time at each mark.
  async function cpuBurst(name, call, count) {
    await report('mark', { name: name, phase: 'start' });
    for (var i = 0; i < count; i++) await call();
    await report('mark', { name: name, phase: 'end', calls: count });
  }

  // A game page's music hook: the app (and the bare relay with --events) calls it for each event of the
  // track playing in the hidden view, several times a second.
  var audioEvents = 0;
  window.__MORVANE_AUDIO_EVENT = function () {
    audioEvents++;
  };

  // The page animates (a heartbeat) between two marks; the harness reads the tree's CPU time at each. The
  // frames are counted from the first mark: the first frames of an animation are slow on both sides.
  async function idleWindow(name, ms) {
    startBeat();
    await sleep(300);
    beat.max = beat.long = beat.frames = 0;
    beat.started = performance.now();
    var events = audioEvents;
    await report('mark', { name: name, phase: 'start' });
    await sleep(ms);
    await report('mark', { name: name, phase: 'end' });
    var result = stopBeat();
    result.audioEvents = audioEvents - events;
    return result;
  }

  // The bare window's counterparts: its handler's null answer, and (bare relay) the null answer followed by
  // audio_pause's script evaluated in its second view.
  var bareCalls = bare && {
    noop: function () { return bare.postMessage({ command: 'noop', args: {} }); },
    relay: function () { return bare.postMessage({ command: 'relay', script: 'audioPlayer.pause()' }); },
  };

  var app = {
    audioPause: function () { return window.__morvaneInvoke('audio_pause'); },
    recordingStatus: function () { return window.__MORVANE_RECORD.status(); },
    state: function () { return window.__MORVANE_GET_STATE(); },
    debugLog: function () { return window.__morvaneInvoke('debug_log', { msg: 'bench' }); },
    unknown: function () {
      return window.__morvaneInvoke('bench_no_such_command', {}).then(null, function () { return null; });
    },
  };

  async function idleFigures(result, p, playMusic, stopMusic) {
    result.idle = await idleWindow('idle', +p.idleMs);
    if (p.music) {
      playMusic(p.music);
      await sleep(700);  // the track has started and reached its volume
      result.music = await idleWindow('music', +p.musicMs);
      stopMusic();
    }
  }

  async function appRun(p) {
    var result = { side: 'app' };
    var n = +p.calls;
    result.audioPause = await roundTrips(app.audioPause, n);
    result.recordingStatus = await roundTrips(app.recordingStatus, n);
    result.state = await roundTrips(app.state, n);
    result.debugLog = await roundTrips(app.debugLog, n);
    result.unknown = await roundTrips(app.unknown, n);
    await cpuBurst('cpu', app.audioPause, n);
    await cpuBurst('cpu_status', app.recordingStatus, n);
    await cpuBurst('cpu_state', app.state, n);

    await idleFigures(result, p, function (url) { window.__MORVANE_AUDIO.play(url, 0); },
                      function () { window.__MORVANE_AUDIO.stop(); });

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

  // The bare window's counterpart of the app's audio commands: its handler answers null and then evaluates
  // the same script the app relays (audio_pause's) in its second, never-shown view on the built audio page.
  async function bareRelayRun(p) {
    var post = bare.postMessage.bind(bare);
    var relay = bareCalls.relay, noop = bareCalls.noop;
    var result = { side: 'bare relay' };
    if (!p.musicOnly && !p.viaSplash) {
      result.roundTrip = await roundTrips(relay, +p.calls);
      await cpuBurst('cpu', relay, +p.calls);
    }
    if (!p.musicOnly) {
      // The window pair answering null and relaying nothing: the app's promise calls against a bare stack
      // that also holds a second view, in a web process of its own.
      result.noopRoundTrip = await roundTrips(noop, +p.calls);
      await cpuBurst('cpu_noop', noop, +p.calls);
    }
    // The music plays in the second view, started and stopped by the scripts the app relays for
    // __MORVANE_AUDIO.play and .stop; the audio page has no bridge there, so nothing comes back.
    await idleFigures(result, p, function (url) {
      post({ command: 'relay', script: 'audioPlayer.play(' + JSON.stringify(url) + ', 0)' });
    }, function () { post({ command: 'relay', script: 'audioPlayer.stop()' }); });
    return result;
  }

  async function bareRun(p) {
    var result = { side: 'bare' };
    var post = bare.postMessage.bind(bare);
    var noop = bareCalls.noop;
    result.roundTrip = await roundTrips(noop, +p.calls);
    await cpuBurst('cpu', noop, +p.calls);

    var music = null;
    await idleFigures(result, p, function (url) {
      music = new Audio(url);
      music.volume = 0.35;
      music.play();
    }, function () { if (music) music.pause(); });

    // Driven like the app's: four resizes sent at once, which the native side carries out 150 ms apart
    // off the page's way, and a state read that answers after the last.
    startBeat();
    var t0 = performance.now();
    [[1280, 720], [1024, 640], [1366, 768], [1100, 700]].forEach(function (s) {
      post({ command: 'resize', width: s[0], height: s[1] });
    });
    await post({ command: 'state' });
    result.resizeCallsMs = performance.now() - t0;
    await sleep(200);
    result.resize = stopBeat();
    return result;
  }

  // Turns: the app and the bare windows run at the same time, and the harness hands each page its turns in
  // alternation (a series of round trips or a burst of calls of one kind), so that a slow spell of the
  // shared machine falls on both sides alike.
  async function turnsRun(p) {
    var side = inApp ? 'app' : p.relay ? 'relay' : 'bare';
    var calls = inApp ? app : bareCalls;
    for (;;) {
      var turn = await (await fetch('/turn?side=' + side, { method: 'POST', body: '{}' })).json();
      if (turn.done) return;
      try {
        var call = calls[turn.kind];
        if (!call) throw new Error('no call ' + turn.kind + ' on the ' + side + ' side');
        if (turn.burst) {
          await cpuBurst(turn.burst, call, turn.calls);
          await report('turn', {});
        } else {
          await report('turn', await roundTrips(call, turn.calls, turn.warmUp));
        }
      } catch (e) {
        await report('turn', { error: String(e && e.message ? e.message : e) });
      }
    }
  }

  async function main() {
    var p = params();
    var config = await (await fetch('/config', { cache: 'no-store' })).json();
    if (config.turns && (inApp || bare)) return turnsRun(p);
    // The bare window pair that started on the app's splash page arrives here by the splash's own
    // navigation (to /?app&v=...): it answers null to a series and a burst of calls, and measures the
    // frames of the pair, with and without music.
    if (!inApp && bare && p.app !== undefined) {
      p.relay = '1';
      p.viaSplash = '1';
    }
    if (!p.calls) p.calls = '1500';
    if (!p.idleMs) p.idleMs = '2500';
    if (!p.musicMs) p.musicMs = '4000';
    if (p.music === undefined) p.music = location.origin + '/music.wav';
    if (p.music === '0') p.music = '';
    // Let the page's first frames and loads pass before timing.
    await sleep(500);
    try {
      var result = inApp ? await appRun(p) : !bare ? { error: 'no bridge in this page' } :
          p.relay ? await bareRelayRun(p) : await bareRun(p);
      result.isolated = self.crossOriginIsolated === true;
      await report('results', result);
    } catch (e) {
      await report('results', { error: String(e && e.message ? e.message : e) });
    }
  }
  if (document.readyState === 'complete') main(); else window.addEventListener('load', main);
})();
