// Development stand-in for the Morvane page API: include it with a script tag before the site's own scripts
// to work on the site in any browser. It defines the same window.__MORVANE_* globals as the desktop game
// window and answers as the shell would, with the browser's means:
// - window state from the browser window, full screen through the Fullscreen API;
// - music through one Audio element, its events passed to window.__MORVANE_AUDIO_EVENT;
// - Discord activity and saved display settings printed to the console and kept in localStorage;
// - recording refused.
// Arguments are checked as the shell checks them: a wrong one rejects the call with the same kind of text
// ("invalid args `height` for command `set_window_size`: ..."), left unhandled where the real function
// gives back nothing.
// Inside the desktop app the real API is already defined when this script runs, and it does nothing.
(function () {
  'use strict';

  var names = ['__MORVANE_APP_VERSION', '__MORVANE_EXIT', '__MORVANE_SET_FULLSCREEN', '__MORVANE_SET_SIZE',
    '__MORVANE_GET_STATE', '__MORVANE_SAVE_DISPLAY', '__MORVANE_DISCORD', '__MORVANE_RECORD', '__MORVANE_AUDIO'];
  if (typeof window.__morvaneInvoke === 'function') return;
  for (var n = 0; n < names.length; n++) {
    if (window[names[n]] !== undefined) return;
  }

  var RECORDING_UNAVAILABLE = 'Recording is only available in the Morvane desktop app';
  var DISPLAY_KEY = 'morvane.display';
  var DISCORD_KEY = 'morvane.discord';
  var prefix = '[Morvane stand-in] ';

  // --- Argument checks, as the shell's bridge makes them ------------------------------------------------
  var expected = {
    string: 'a string',
    number: 'a number',
    boolean: 'a boolean (true or false)',
    whole: 'a whole number from 0 to 4294967295',
  };

  function describe(value) {
    if (value === null) return 'null';
    if (typeof value === 'boolean') return 'boolean `' + value + '`';
    if (typeof value === 'number') {
      return (Number.isInteger(value) ? 'integer `' : 'floating point `') + value + '`';
    }
    if (typeof value === 'string') return 'string ' + JSON.stringify(value);
    return Array.isArray(value) ? 'array' : 'object';
  }

  // The first failing argument's error text, or null. The arguments travel as JSON: undefined keys are
  // dropped (so they count as missing) and NaN or Infinity arrive as null.
  function argumentError(command, args, params) {
    var sent = JSON.parse(JSON.stringify(args));
    for (var i = 0; i < params.length; i++) {
      var key = params[i][0];
      var type = params[i][1];
      var head = 'invalid args `' + key + '` for command `' + command + '`: ';
      if (!Object.prototype.hasOwnProperty.call(sent, key)) {
        return head + 'command ' + command + ' missing required key ' + key;
      }
      var value = sent[key];
      var isNumber = typeof value === 'number';
      var ok = type === 'any' || (type === 'whole' ? isNumber : typeof value === type);
      if (!ok) return head + 'invalid type: ' + describe(value) + ', expected ' + expected[type];
      if (type === 'whole' && !(Number.isInteger(value) && value >= 0 && value <= 4294967295)) {
        return head + 'invalid value: ' + describe(value) + ', expected ' + expected[type];
      }
    }
    return null;
  }

  // Runs `body` when the arguments pass; else rejects with the error text. Functions that give back
  // nothing drop the promise, so a failure surfaces as an unhandled rejection, as in the desktop app.
  function call(command, args, params, body) {
    var error = argumentError(command, args, params);
    if (error !== null) return Promise.reject(error);
    try {
      return Promise.resolve(body(JSON.parse(JSON.stringify(args))));
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
  }

  function store(key, value) {
    try {
      window.localStorage.setItem(key, JSON.stringify(value));
    } catch (e) {
      console.warn(prefix + 'localStorage is not available: ' + e);
    }
  }

  // --- Window -----------------------------------------------------------------------------------------
  function physical(logical) {
    var scale = Number(window.devicePixelRatio) || 1;
    return Math.max(0, Math.round((Number(logical) || 0) * scale));
  }

  function windowState() {
    var screen = window.screen || {};
    return {
      fullscreen: !!document.fullscreenElement,
      width: physical(window.innerWidth),
      height: physical(window.innerHeight),
      screenWidth: physical(screen.width),
      screenHeight: physical(screen.height),
    };
  }

  // The Fullscreen API may refuse (no user gesture); the shell drops window failures the same way.
  function setFullscreen(on) {
    var pending = null;
    if (on && !document.fullscreenElement && document.documentElement.requestFullscreen) {
      pending = document.documentElement.requestFullscreen();
    } else if (!on && document.fullscreenElement && document.exitFullscreen) {
      pending = document.exitFullscreen();
    }
    if (pending && pending.then) {
      pending.then(null, function (e) {
        console.warn(prefix + 'full screen ' + (on ? 'on' : 'off') + ' refused by the browser: ' + e);
      });
    }
  }

  window.__MORVANE_APP_VERSION = '1.0.0';

  window.__MORVANE_EXIT = function () {
    call('exit_app', {}, [], function () {
      console.info(prefix + 'exit requested: the desktop app would close now');
    });
  };
  window.__MORVANE_SET_FULLSCREEN = function (e) {
    call('set_fullscreen', { enabled: e }, [['enabled', 'boolean']], function (args) {
      setFullscreen(args.enabled);
      return null;
    });
  };
  // A browser tab cannot size its own window; the stand-in leaves full screen and says what the app does.
  window.__MORVANE_SET_SIZE = function (w, h) {
    call('set_window_size', { width: w, height: h }, [['width', 'whole'], ['height', 'whole']], function (args) {
      setFullscreen(false);
      console.info(prefix + 'window size ' + args.width + 'x' + args.height +
        ' requested (logical pixels; the desktop app maximises a size that does not fit the monitor)');
      return null;
    });
  };
  window.__MORVANE_GET_STATE = function () {
    return call('get_window_state', {}, [], windowState);
  };
  window.__MORVANE_SAVE_DISPLAY = function (mode, res) {
    call('save_display_config', { mode: mode, resolution: res }, [['mode', 'string'], ['resolution', 'string']],
      function (args) {
        var saved = { mode: args.mode, resolution: args.resolution };
        store(DISPLAY_KEY, saved);
        console.info(prefix + 'display settings saved for the next start: ' + JSON.stringify(saved));
        return null;
      });
  };

  // --- Discord ----------------------------------------------------------------------------------------
  // The activity the desktop app would publish: string values only, defaults for the rest, one button
  // only when both its texts are given.
  function activity(data) {
    var given = function (key) {
      return data !== null && typeof data === 'object' && !Array.isArray(data) && typeof data[key] === 'string'
        ? data[key] : undefined;
    };
    var pick = function (key, fallback) {
      var value = given(key);
      return value === undefined ? fallback : value;
    };
    var result = {
      details: pick('details', 'Morvane'),
      state: pick('state', 'In Menus'),
      largeImage: pick('largeImage', 'logo'),
      largeText: pick('largeText', 'Morvane'),
    };
    if (given('smallImage') !== undefined) result.smallImage = given('smallImage');
    if (given('smallText') !== undefined) result.smallText = given('smallText');
    if (given('buttonLabel') !== undefined && given('buttonUrl') !== undefined) {
      result.buttons = [{ label: given('buttonLabel'), url: given('buttonUrl') }];
    }
    return result;
  }

  window.__MORVANE_DISCORD = function (data) {
    call('discord_update', { data: data || {} }, [['data', 'any']], function (args) {
      var shown = activity(args.data);
      store(DISCORD_KEY, shown);
      console.info(prefix + 'Discord activity: ' + JSON.stringify(shown));
      return null;
    });
  };

  // --- Recording --------------------------------------------------------------------------------------
  window.__MORVANE_RECORD = {
    start: function () {
      return Promise.reject(RECORDING_UNAVAILABLE);
    },
    stop: function () {
      return Promise.reject(RECORDING_UNAVAILABLE);
    },
    status: function () {
      return Promise.resolve(false);
    },
  };

  // --- Music ------------------------------------------------------------------------------------------
  // One track at a time, as the desktop app's hidden music window plays it: a new track starts silent and
  // rises to the target volume once it plays; pause and skip fade out in 50 ms steps, then pause.
  var audio = null;
  var volume = 0.35;
  var fadeTimer = null;

  function report(event, time, duration) {
    if (window.__MORVANE_AUDIO_EVENT) window.__MORVANE_AUDIO_EVENT(event, time, duration);
  }

  function stopFade() {
    if (fadeTimer !== null) {
      clearInterval(fadeTimer);
      fadeTimer = null;
    }
  }

  // The media element refuses volumes outside 0..1; the target volume stays as given.
  function applyVolume(element, v) {
    v = Number(v);
    element.volume = v > 1 ? 1 : (v >= 0 ? v : 0);
  }

  function fadeOut(seconds) {
    if (!audio) return;
    var ticks = seconds * 20;
    var start = audio.volume || 0.01;
    var step = ticks > 0 ? start / ticks : start;
    // What repeated subtraction leaves after the last planned tick counts as silence.
    var residue = step / 1000;
    stopFade();
    fadeTimer = setInterval(function () {
      if (!audio) {
        stopFade();
      } else if (audio.volume - step <= residue) {
        audio.volume = 0;
        audio.pause();
        stopFade();
      } else {
        audio.volume -= step;
      }
    }, 50);
  }

  function play(url, startTime) {
    if (!/^[a-z][a-z0-9+.-]*:/i.test(url)) {
      console.warn(prefix + 'relative music address ' + JSON.stringify(url) + ': the desktop app plays music in ' +
        'a page that is not on this site; pass a full address such as location.origin + path');
    }
    stopFade();
    if (audio) audio.pause();
    var track = new Audio(url);
    audio = track;
    track.volume = 0;
    if (startTime > 0) track.currentTime = startTime;
    track.addEventListener('ended', function () {
      report('ended', 0, 0);
    });
    track.addEventListener('error', function () {
      report('error', 0, 0);
    });
    track.addEventListener('timeupdate', function () {
      if (!audio) return;
      var duration = audio.duration;
      report('timeupdate', audio.currentTime, isNaN(duration) || !duration ? 0 : duration);
    });
    var started = track.play();
    if (started && started.then) {
      started.then(function () {
        if (audio) applyVolume(audio, volume);
      }, function (e) {
        console.warn(prefix + 'the browser refused to play ' + url + ': ' + e);
      });
    }
  }

  function relay(command, args, params, body) {
    call(command, args, params, function (sent) {
      body(sent);
      return null;
    });
  }

  window.__MORVANE_AUDIO = {
    play: function (url, t) {
      relay('audio_play', { url: url, startTime: t || 0 }, [['url', 'string'], ['startTime', 'number']],
        function (args) {
          play(args.url, args.startTime);
        });
    },
    pause: function () {
      relay('audio_pause', {}, [], function () {
        if (audio && !audio.paused) fadeOut(1);
      });
    },
    resume: function () {
      relay('audio_resume', {}, [], function () {
        if (audio && audio.paused && audio.currentTime > 0) {
          var resumed = audio.play();
          if (resumed && resumed.then) resumed.then(null, function () {});
          applyVolume(audio, volume);
        }
      });
    },
    stop: function () {
      relay('audio_stop', {}, [], function () {
        stopFade();
        if (audio) {
          audio.pause();
          audio = null;
        }
      });
    },
    setVolume: function (v) {
      relay('audio_set_volume', { volume: v }, [['volume', 'number']], function (args) {
        volume = args.volume;
        if (audio && !audio.paused) applyVolume(audio, volume);
      });
    },
    skip: function () {
      relay('audio_skip', {}, [], function () {
        fadeOut(0.5);
      });
    },
  };

  console.info(prefix + 'page API ' + window.__MORVANE_APP_VERSION + ' stands in for the desktop app');
})();
