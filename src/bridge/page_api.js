// Morvane page API: the window.__MORVANE_* functions of the game window. Each one forwards to one native
// command through the shell's invoke function, looked up at the moment of the call.
(function () {
  'use strict';

  function invoke(command, args) {
    var send = window.__morvaneInvoke;
    return args === undefined ? send(command) : send(command, args);
  }

  window.__MORVANE_APP_VERSION = '1.0.0';

  window.__MORVANE_EXIT = function () {
    invoke('exit_app');
  };
  window.__MORVANE_SET_FULLSCREEN = function (e) {
    invoke('set_fullscreen', { enabled: e });
  };
  window.__MORVANE_SET_SIZE = function (w, h) {
    invoke('set_window_size', { width: w, height: h });
  };
  window.__MORVANE_GET_STATE = function () {
    return invoke('get_window_state');
  };
  window.__MORVANE_SAVE_DISPLAY = function (mode, res) {
    invoke('save_display_config', { mode: mode, resolution: res });
  };

  // Keyboard input reaches the game at once: the body becomes focusable by script and takes the focus.
  document.addEventListener('DOMContentLoaded', function () {
    var body = document.body;
    if (!body) return;
    body.setAttribute('tabindex', '-1');
    body.focus();
  });

  window.__MORVANE_DISCORD = function (data) {
    invoke('discord_update', { data: data || {} });
  };

  window.__MORVANE_RECORD = {
    start: function () {
      return invoke('recording_start');
    },
    stop: function () {
      return invoke('recording_stop');
    },
    status: function () {
      return invoke('recording_status');
    },
  };

  window.__MORVANE_AUDIO = {
    play: function (url, t) {
      invoke('audio_play', { url: url, startTime: t || 0 });
    },
    pause: function () {
      invoke('audio_pause');
    },
    resume: function () {
      invoke('audio_resume');
    },
    stop: function () {
      invoke('audio_stop');
    },
    setVolume: function (v) {
      invoke('audio_set_volume', { volume: v });
    },
    skip: function () {
      invoke('audio_skip');
    },
  };
})();
