// The page API script in a script engine: a fresh context per test with a fake invoke function and a
// minimal fake document.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(process.env.PAGE_API_JS, 'utf8');

// Runs the script in a new context. `invoke` (optional) is installed before the script runs.
function load({ invoke, body = 'default', before = {} } = {}) {
  const events = [];
  const listeners = [];
  const page = {
    attributes: {},
    setAttribute(name, value) {
      events.push(['setAttribute', name, value]);
      this.attributes[name] = String(value);
    },
    focus() {
      events.push(['focus']);
    },
  };
  const sandbox = { ...before };
  sandbox.window = sandbox;
  sandbox.document = {
    body: body === 'default' ? page : body,
    addEventListener(type, fn) {
      listeners.push({ type, fn, globalsSoFar: Object.keys(sandbox).filter((k) => k.startsWith('__MORVANE_')) });
    },
  };
  const calls = [];
  const results = [];
  if (invoke !== false) {
    sandbox.__morvaneInvoke = invoke ?? function (...args) {
      calls.push(args);
      const promise = Promise.resolve({ answer: args[0] });
      results.push(promise);
      return promise;
    };
  }
  const keysBefore = new Set(Object.keys(sandbox));
  vm.createContext(sandbox);
  vm.runInContext(source, sandbox);
  const added = Object.keys(sandbox).filter((k) => !keysBefore.has(k));
  return { w: sandbox, calls, results, events, listeners, added, page };
}

// JSON form of an argument object, as the bridge would receive it.
const sent = (call) => (call.length > 1 ? JSON.parse(JSON.stringify(call[1])) : 'no argument object');

test('defines exactly the globals, in order, with the listener between SAVE_DISPLAY and DISCORD', () => {
  const { w, added, listeners } = load();
  assert.deepEqual(added, [
    '__MORVANE_APP_VERSION',
    '__MORVANE_EXIT',
    '__MORVANE_SET_FULLSCREEN',
    '__MORVANE_SET_SIZE',
    '__MORVANE_GET_STATE',
    '__MORVANE_SAVE_DISPLAY',
    '__MORVANE_DISCORD',
    '__MORVANE_RECORD',
    '__MORVANE_AUDIO',
  ]);
  assert.equal(listeners.length, 1);
  assert.equal(listeners[0].type, 'DOMContentLoaded');
  assert.deepEqual(listeners[0].globalsSoFar.slice(-1), ['__MORVANE_SAVE_DISPLAY']);
  assert.equal(listeners[0].globalsSoFar.length, 6);
  assert.equal(w.__MORVANE_APP_VERSION, '1.0.0');
  assert.deepEqual(Object.keys(w.__MORVANE_RECORD), ['start', 'stop', 'status']);
  assert.deepEqual(Object.keys(w.__MORVANE_AUDIO), ['play', 'pause', 'resume', 'stop', 'setVolume', 'skip']);
  for (const name of added) {
    const d = Object.getOwnPropertyDescriptor(w, name);
    assert.ok(d.writable && d.enumerable && d.configurable, name);
  }
  assert.equal(w.__MORVANE_AUDIO_EVENT, undefined);
});

test('keeps a hook the page defined itself', () => {
  const hook = () => {};
  const { w } = load({ before: { __MORVANE_AUDIO_EVENT: hook } });
  assert.equal(w.__MORVANE_AUDIO_EVENT, hook);
});

test('each function sends one command with its argument object', () => {
  const big = { details: 'Playing', nested: { a: [1, 2] } };
  const cases = [
    [(w) => w.__MORVANE_EXIT(), 'exit_app', 'no argument object'],
    [(w) => w.__MORVANE_SET_FULLSCREEN(true), 'set_fullscreen', { enabled: true }],
    [(w) => w.__MORVANE_SET_FULLSCREEN(false), 'set_fullscreen', { enabled: false }],
    [(w) => w.__MORVANE_SET_FULLSCREEN(), 'set_fullscreen', {}],
    [(w) => w.__MORVANE_SET_SIZE(1280, 720), 'set_window_size', { width: 1280, height: 720 }],
    [(w) => w.__MORVANE_SET_SIZE('1280', '720'), 'set_window_size', { width: '1280', height: '720' }],
    [(w) => w.__MORVANE_SET_SIZE(1280), 'set_window_size', { width: 1280 }],
    [(w) => w.__MORVANE_GET_STATE(), 'get_window_state', 'no argument object'],
    [(w) => w.__MORVANE_SAVE_DISPLAY('windowed', '1280x720'), 'save_display_config', { mode: 'windowed', resolution: '1280x720' }],
    [(w) => w.__MORVANE_DISCORD(), 'discord_update', { data: {} }],
    [(w) => w.__MORVANE_DISCORD(null), 'discord_update', { data: {} }],
    [(w) => w.__MORVANE_DISCORD(false), 'discord_update', { data: {} }],
    [(w) => w.__MORVANE_DISCORD(0), 'discord_update', { data: {} }],
    [(w) => w.__MORVANE_DISCORD(''), 'discord_update', { data: {} }],
    [(w) => w.__MORVANE_DISCORD(NaN), 'discord_update', { data: {} }],
    [(w) => w.__MORVANE_DISCORD(big), 'discord_update', { data: big }],
    [(w) => w.__MORVANE_DISCORD('text'), 'discord_update', { data: 'text' }],
    [(w) => w.__MORVANE_RECORD.start(), 'recording_start', 'no argument object'],
    [(w) => w.__MORVANE_RECORD.stop(), 'recording_stop', 'no argument object'],
    [(w) => w.__MORVANE_RECORD.status(), 'recording_status', 'no argument object'],
    [(w) => w.__MORVANE_AUDIO.play('a.mp3'), 'audio_play', { url: 'a.mp3', startTime: 0 }],
    [(w) => w.__MORVANE_AUDIO.play('a.mp3', null), 'audio_play', { url: 'a.mp3', startTime: 0 }],
    [(w) => w.__MORVANE_AUDIO.play('a.mp3', 0), 'audio_play', { url: 'a.mp3', startTime: 0 }],
    [(w) => w.__MORVANE_AUDIO.play('a.mp3', NaN), 'audio_play', { url: 'a.mp3', startTime: 0 }],
    [(w) => w.__MORVANE_AUDIO.play('a.mp3', ''), 'audio_play', { url: 'a.mp3', startTime: 0 }],
    [(w) => w.__MORVANE_AUDIO.play('a.mp3', 12.5), 'audio_play', { url: 'a.mp3', startTime: 12.5 }],
    [(w) => w.__MORVANE_AUDIO.play('a.mp3', '12'), 'audio_play', { url: 'a.mp3', startTime: '12' }],
    [(w) => w.__MORVANE_AUDIO.pause(), 'audio_pause', 'no argument object'],
    [(w) => w.__MORVANE_AUDIO.resume(), 'audio_resume', 'no argument object'],
    [(w) => w.__MORVANE_AUDIO.stop(), 'audio_stop', 'no argument object'],
    [(w) => w.__MORVANE_AUDIO.setVolume(0.5), 'audio_set_volume', { volume: 0.5 }],
    [(w) => w.__MORVANE_AUDIO.skip(), 'audio_skip', 'no argument object'],
  ];
  for (const [run, command, args] of cases) {
    const { w, calls } = load();
    run(w);
    assert.equal(calls.length, 1, command);
    assert.equal(calls[0][0], command);
    assert.deepEqual(sent(calls[0]), args, `${command} ${run}`);
  }
});

test('the discord default is a new object each time and a given object is passed as it is', () => {
  const { w, calls } = load();
  const data = { details: 'x' };
  w.__MORVANE_DISCORD();
  w.__MORVANE_DISCORD();
  w.__MORVANE_DISCORD(data);
  assert.notEqual(calls[0][1].data, calls[1][1].data);
  assert.equal(calls[2][1].data, data);
});

test('only GET_STATE and RECORD give the promise back; the rest give undefined', () => {
  const givers = [
    (w) => w.__MORVANE_GET_STATE(),
    (w) => w.__MORVANE_RECORD.start(),
    (w) => w.__MORVANE_RECORD.stop(),
    (w) => w.__MORVANE_RECORD.status(),
  ];
  for (const run of givers) {
    const { w, results } = load();
    const value = run(w);
    assert.equal(value, results[0], String(run));
  }
  const silent = [
    (w) => w.__MORVANE_EXIT(),
    (w) => w.__MORVANE_SET_FULLSCREEN(true),
    (w) => w.__MORVANE_SET_SIZE(1, 2),
    (w) => w.__MORVANE_SAVE_DISPLAY('a', 'b'),
    (w) => w.__MORVANE_DISCORD({}),
    (w) => w.__MORVANE_AUDIO.play('a', 1),
    (w) => w.__MORVANE_AUDIO.pause(),
    (w) => w.__MORVANE_AUDIO.resume(),
    (w) => w.__MORVANE_AUDIO.stop(),
    (w) => w.__MORVANE_AUDIO.setVolume(1),
    (w) => w.__MORVANE_AUDIO.skip(),
  ];
  for (const run of silent) {
    const { w, calls } = load();
    assert.equal(run(w), undefined, String(run));
    assert.equal(calls.length, 1);
  }
});

test('recorder errors reach the caller as rejections', async () => {
  const { w } = load({ invoke: () => Promise.reject('Already recording') });
  await assert.rejects(w.__MORVANE_RECORD.start(), (e) => e === 'Already recording');
});

test('the invoke function is looked up at each call', () => {
  const { w } = load({ invoke: false });
  const first = [];
  const second = [];
  w.__morvaneInvoke = (...a) => first.push(a);
  w.__MORVANE_AUDIO.pause();
  w.__morvaneInvoke = (...a) => second.push(a);
  w.__MORVANE_AUDIO.pause();
  w.__MORVANE_SET_SIZE(1, 2);
  assert.deepEqual(first, [['audio_pause']]);
  // Objects made inside the context have that context's prototypes; compare their JSON form.
  assert.deepEqual(JSON.parse(JSON.stringify(second)), [['audio_pause'], ['set_window_size', { width: 1, height: 2 }]]);
});

test('on DOMContentLoaded the body gets tabindex -1 and then the focus', () => {
  const { events, listeners, page } = load();
  assert.deepEqual(events, []);
  listeners[0].fn();
  assert.deepEqual(events, [['setAttribute', 'tabindex', '-1'], ['focus']]);
  assert.equal(page.attributes.tabindex, '-1');
});

test('a document without a body does not make the listener throw', () => {
  const { listeners, calls } = load({ body: null });
  assert.doesNotThrow(() => listeners[0].fn());
  assert.equal(calls.length, 0);
});

test('globals are plain properties that a page may replace', () => {
  const { w } = load();
  w.__MORVANE_EXIT = 'replaced';
  assert.equal(w.__MORVANE_EXIT, 'replaced');
});
