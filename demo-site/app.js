// The demo game site: every page API call behind a visible control, answers shown next to it.
// Every answer is also posted to /report (the test server may record it; the answer is ignored).
(function () {
  'use strict';

  /** @type {(id: string) => any} The page's own elements, used as inputs, selects and lists. */
  var $ = function (id) { return document.getElementById(id); };

  function report(kind, value) {
    try {
      fetch('/report', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ kind: kind, value: value })
      }).catch(function () {});
    } catch (e) { /* no fetch: nothing to report to */ }
  }

  function show(id, text, isError) {
    var el = $(id);
    el.textContent = text;
    el.classList.toggle('error', !!isError);
  }

  function describe(value) {
    return value === undefined ? 'undefined' : JSON.stringify(value);
  }

  // Calls a page API function by its path; a missing API is shown instead of thrown.
  function api(path) {
    /** @type {any} */
    var target = window;
    var parts = path.split('.');
    for (var i = 0; i < parts.length; i++) {
      target = target == null ? undefined : target[parts[i]];
    }
    if (typeof target !== 'function') throw new Error(path + ' is not available');
    var owner = parts.length > 1 ? window[parts[0]] : window;
    return target.apply(owner, Array.prototype.slice.call(arguments, 1));
  }

  function guarded(answerId, fn) {
    return function () {
      try {
        fn();
      } catch (e) {
        show(answerId, String(e.message || e), true);
      }
    };
  }

  function on(id, handler) {
    $(id).addEventListener('click', handler);
  }

  // --- API presence -------------------------------------------------------------------------------------
  var version = window.__MORVANE_APP_VERSION;
  if (typeof version === 'string') {
    show('api-status', 'page API ' + version);
  } else {
    show('api-status', 'page API missing: open this site in the Morvane game window', true);
    $('api-status').classList.add('missing');
  }
  report('loaded', { version: version === undefined ? null : version, search: location.search });

  // --- Display ------------------------------------------------------------------------------------------
  function resolution() {
    var parts = $('resolution').value.split('x');
    return { text: $('resolution').value, width: Number(parts[0]), height: Number(parts[1]) };
  }

  on('fullscreen-on', guarded('display-answer', function () {
    api('__MORVANE_SET_FULLSCREEN', true);
    show('display-answer', 'full screen on requested');
    report('fullscreen', true);
  }));
  on('fullscreen-off', guarded('display-answer', function () {
    api('__MORVANE_SET_FULLSCREEN', false);
    show('display-answer', 'full screen off requested');
    report('fullscreen', false);
  }));
  on('apply-size', guarded('display-answer', function () {
    var r = resolution();
    api('__MORVANE_SET_SIZE', r.width, r.height);
    show('display-answer', 'size ' + r.width + ' x ' + r.height + ' requested');
    report('size', r);
  }));
  on('save-display', guarded('display-answer', function () {
    var mode = $('mode').value;
    api('__MORVANE_SAVE_DISPLAY', mode, resolution().text);
    show('display-answer', 'saved ' + mode + ' ' + resolution().text + ' for the next start');
    report('save_display', { mode: mode, resolution: resolution().text });
  }));

  // --- Window -------------------------------------------------------------------------------------------
  function refreshState() {
    try {
      api('__MORVANE_GET_STATE').then(function (state) {
        show('state-answer', JSON.stringify(state, null, 1));
        report('state', state);
      }, function (err) {
        show('state-answer', 'error: ' + err, true);
        report('state_error', String(err));
      });
    } catch (e) {
      show('state-answer', String(e.message || e), true);
    }
  }
  on('get-state', refreshState);
  window.addEventListener('resize', refreshState);
  on('exit', guarded('state-answer', function () {
    report('exit', null);
    api('__MORVANE_EXIT');
  }));

  // --- Music --------------------------------------------------------------------------------------------
  var trackSelect = $('track');
  // The app plays music in its hidden window, whose page is not on this site: a relative address would
  // resolve against that page, so tracks go out as full addresses on this site.
  function playTrack(path, startTime) {
    var url = location.origin + path;
    api('__MORVANE_AUDIO.play', url, startTime);
    show('music-position', 'play ' + url + ' from ' + startTime + ' s requested');
    report('audio_play', { url: url, startTime: startTime });
  }
  on('play', guarded('music-position', function () {
    playTrack(trackSelect.value, Number($('start-time').value) || 0);
  }));
  ['pause', 'resume', 'stop'].forEach(function (name) {
    on(name, guarded('music-position', function () {
      api('__MORVANE_AUDIO.' + name);
      show('music-position', name + ' requested');
      report('audio_' + name, null);
    }));
  });
  // Skip fades the current track out over half a second; the game then picks the next one.
  on('skip', guarded('music-position', function () {
    api('__MORVANE_AUDIO.skip');
    report('audio_skip', null);
    trackSelect.selectedIndex = (trackSelect.selectedIndex + 1) % trackSelect.options.length;
    var next = trackSelect.value;
    show('music-position', 'skipping to ' + next);
    setTimeout(guarded('music-position', function () { playTrack(next, 0); }), 600);
  }));
  $('volume').addEventListener('input', guarded('music-position', function () {
    var v = Number($('volume').value);
    $('volume-value').textContent = v.toFixed(2);
    api('__MORVANE_AUDIO.setVolume', v);
    report('audio_set_volume', v);
  }));

  // The hook the shell calls with the audio page's reports.
  var eventList = $('audio-events');
  var timeupdates = 0;
  window.__MORVANE_AUDIO_EVENT = function (event, time, duration) {
    if (event === 'timeupdate') {
      timeupdates += 1;
      show('music-position', time.toFixed(2) + ' / ' + duration.toFixed(2) + ' s (' + timeupdates + ' updates)');
    }
    var item = document.createElement('li');
    item.textContent = event + ' ' + time + ' ' + duration;
    eventList.insertBefore(item, eventList.firstChild);
    while (eventList.children.length > 200) eventList.removeChild(eventList.lastChild);
    report('audio_event', { event: event, time: time, duration: duration });
  };

  // --- Discord ------------------------------------------------------------------------------------------
  var discordKeys = ['details', 'state', 'largeImage', 'largeText', 'smallImage', 'smallText', 'buttonLabel',
    'buttonUrl'];
  if (!$('d-buttonUrl').value) $('d-buttonUrl').value = location.origin + '/';
  on('discord-update', guarded('discord-answer', function () {
    var data = {};
    discordKeys.forEach(function (key) {
      var value = $('d-' + key).value;
      if (value !== '') data[key] = value;
    });
    api('__MORVANE_DISCORD', data);
    show('discord-answer', 'sent ' + JSON.stringify(data));
    report('discord', data);
  }));

  // --- Recording ----------------------------------------------------------------------------------------
  function recordAnswer(action, ok, value) {
    var item = document.createElement('li');
    item.textContent = action + (ok ? ' -> ' + describe(value) : ' failed: ' + value);
    if (!ok) item.classList.add('error');
    $('record-answers').insertBefore(item, $('record-answers').firstChild);
    report('record_' + action, { ok: ok, value: value });
  }
  ['start', 'stop', 'status'].forEach(function (action) {
    on('record-' + action, function () {
      try {
        api('__MORVANE_RECORD.' + action).then(function (value) {
          recordAnswer(action, true, value);
        }, function (err) {
          recordAnswer(action, false, String(err));
        });
      } catch (e) {
        recordAnswer(action, false, String(e.message || e));
      }
    });
  });

  // --- Log ----------------------------------------------------------------------------------------------
  function sendLogLine() {
    var msg = $('log-line').value;
    if (typeof window.__morvaneInvoke !== 'function') {
      show('log-answer', 'no bridge in this page', true);
      return;
    }
    window.__morvaneInvoke('debug_log', { msg: msg }).then(function () {
      show('log-answer', 'logged: ' + msg);
      report('debug_log', msg);
    }, function (err) {
      show('log-answer', 'error: ' + err, true);
    });
  }
  on('log-send', sendLogLine);
  $('log-line').addEventListener('keydown', function (e) {
    if (e.key === 'Enter') sendLogLine();
  });

  refreshState();
})();
