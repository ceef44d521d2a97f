// The browser stand-in of the page API under node:vm, with small fakes for the browser window, the document's
// Fullscreen API, localStorage, Audio and the console, and a manual clock for the fades.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { ManualClock, settle } from '../pages/fake_env.mjs';
import { shapeOf } from './shape.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const standin = readFileSync(join(root, 'web-sdk', 'dev-standin.js'), 'utf8');
const pageApi = readFileSync(process.env.PAGE_API_JS ?? join(root, 'src', 'bridge', 'page_api.js'), 'utf8');

// A media element that plays when asked (or refuses), and fires the events the test raises.
class FakeAudio {
  constructor(src) {
    this.src = src;
    this.volume = 1;
    this.currentTime = 0;
    this.duration = NaN;
    this.paused = true;
    this.listeners = {};
    this.refuse = false;
    FakeAudio.created.push(this);
  }
  addEventListener(type, fn) {
    (this.listeners[type] ||= []).push(fn);
  }
  fire(type) {
    for (const fn of this.listeners[type] || []) fn({ type });
  }
  play() {
    if (this.refuse) return Promise.reject(new Error('NotAllowedError'));
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
}

function load({ before = {}, script = standin, refusePlay = false } = {}) {
  FakeAudio.created = [];
  const stored = new Map();
  const consoleLines = [];
  const fullscreenCalls = [];
  const clock = new ManualClock();
  const document = {
    fullscreenElement: null,
    documentElement: {
      requestFullscreen() {
        fullscreenCalls.push('request');
        document.fullscreenElement = document.documentElement;
        return Promise.resolve();
      },
    },
    exitFullscreen() {
      fullscreenCalls.push('exit');
      document.fullscreenElement = null;
      return Promise.resolve();
    },
    addEventListener() {},
  };
  const record = (level) => (text) => consoleLines.push([level, String(text)]);
  // The stand-in makes its answers with Promise.resolve and Promise.reject. Rejections are recorded here
  // and marked handled, so a test sees the errors that a page would see as unhandled rejections.
  const rejections = [];
  const promises = {
    resolve: (value) => Promise.resolve(value),
    reject: (reason) => {
      rejections.push(reason);
      const rejected = Promise.reject(reason);
      rejected.catch(() => {});
      return rejected;
    },
  };
  const sandbox = {
    ...before,
    document,
    innerWidth: 1280,
    innerHeight: 720,
    devicePixelRatio: 1.5,
    screen: { width: 2560, height: 1440 },
    localStorage: {
      getItem: (k) => (stored.has(k) ? stored.get(k) : null),
      setItem: (k, v) => stored.set(k, String(v)),
    },
    Audio: class extends FakeAudio {
      constructor(src) {
        super(src);
        this.refuse = refusePlay;
      }
    },
    Promise: promises,
    console: { info: record('info'), warn: record('warn'), error: record('error'), log: record('log') },
  };
  sandbox.window = sandbox;
  clock.install(sandbox);
  vm.createContext(sandbox);
  const keysBefore = Object.keys(sandbox);
  vm.runInContext(script, sandbox);
  const added = Object.keys(sandbox).filter((k) => !keysBefore.includes(k));
  return { w: sandbox, stored, consoleLines, fullscreenCalls, clock, added, document, rejections };
}

test('does nothing where the desktop app has defined the page API', () => {
  const hook = () => {};
  const cases = [
    { __MORVANE_APP_VERSION: '1.0.0' },
    { __MORVANE_AUDIO: { play() {} } },
    { __morvaneInvoke: () => Promise.resolve(null) },
  ];
  for (const before of cases) {
    const { w, added, consoleLines } = load({ before: { ...before, __MORVANE_AUDIO_EVENT: hook } });
    assert.deepEqual(added, [], JSON.stringify(Object.keys(before)));
    assert.deepEqual(consoleLines, []);
    assert.equal(w.__MORVANE_AUDIO_EVENT, hook);
  }
  // The page's own hook is no sign of the app: the stand-in defines the API and keeps the hook.
  const { w, added } = load({ before: { __MORVANE_AUDIO_EVENT: hook } });
  assert.equal(added[0], '__MORVANE_APP_VERSION');
  assert.equal(w.__MORVANE_AUDIO_EVENT, hook);
});

test('defines the same globals as the desktop app, with the same arities and the same kinds of answer', () => {
  const { w } = load();
  const shape = shapeOf(w); // calls each function once, some with arguments that the checks refuse
  const real = { document: { addEventListener() {} }, __morvaneInvoke: () => Promise.resolve(null) };
  real.window = real;
  vm.createContext(real);
  vm.runInContext(pageApi, real);
  assert.deepEqual(shape, shapeOf(real));
  assert.equal(w.__MORVANE_APP_VERSION, real.__MORVANE_APP_VERSION);
  assert.equal(w.__morvaneInvoke, undefined);
});

test('answers the window state from the browser window, in physical pixels', async () => {
  const { w, document } = load();
  assert.deepEqual(JSON.parse(JSON.stringify(await w.__MORVANE_GET_STATE())), {
    fullscreen: false, width: 1920, height: 1080, screenWidth: 3840, screenHeight: 2160,
  });
  document.fullscreenElement = document.documentElement;
  w.devicePixelRatio = undefined;
  assert.deepEqual(JSON.parse(JSON.stringify(await w.__MORVANE_GET_STATE())), {
    fullscreen: true, width: 1280, height: 720, screenWidth: 2560, screenHeight: 1440,
  });
});

test('switches full screen through the Fullscreen API; a size request leaves full screen', async () => {
  const { w, fullscreenCalls, consoleLines } = load();
  assert.equal(w.__MORVANE_SET_FULLSCREEN(true), undefined);
  assert.equal(w.__MORVANE_SET_FULLSCREEN(true), undefined); // already full screen: nothing more
  await settle();
  assert.equal((await w.__MORVANE_GET_STATE()).fullscreen, true);
  w.__MORVANE_SET_SIZE(1280, 720);
  await settle();
  assert.deepEqual(fullscreenCalls, ['request', 'exit']);
  assert.match(consoleLines.at(-1)[1], /window size 1280x720 requested/);
});

test('keeps saved display settings in localStorage, in the settings file\'s form', async () => {
  const { w, stored, consoleLines } = load();
  assert.equal(w.__MORVANE_SAVE_DISPLAY('windowed', '1280x720'), undefined);
  await settle();
  assert.equal(stored.get('morvane.display'), '{"mode":"windowed","resolution":"1280x720"}');
  assert.match(consoleLines.at(-1)[1], /display settings saved for the next start/);
});

test('refuses wrong arguments with the desktop app\'s argument errors, unseen by the caller', async () => {
  const cases = [
    ['__MORVANE_SET_SIZE', [1280], 'invalid args `height` for command `set_window_size`: command set_window_size missing required key height'],
    ['__MORVANE_SET_SIZE', ['1280', '720'], 'invalid args `width` for command `set_window_size`: invalid type: string "1280", expected a whole number from 0 to 4294967295'],
    ['__MORVANE_SET_SIZE', [1280.5, 720], 'invalid args `width` for command `set_window_size`: invalid value: floating point `1280.5`, expected a whole number from 0 to 4294967295'],
    ['__MORVANE_SET_FULLSCREEN', [], 'invalid args `enabled` for command `set_fullscreen`: command set_fullscreen missing required key enabled'],
    ['__MORVANE_SET_FULLSCREEN', ['true'], 'invalid args `enabled` for command `set_fullscreen`: invalid type: string "true", expected a boolean (true or false)'],
    ['__MORVANE_SAVE_DISPLAY', ['windowed', null], 'invalid args `resolution` for command `save_display_config`: invalid type: null, expected a string'],
  ];
  for (const [name, args, error] of cases) {
    const { w, stored, fullscreenCalls, rejections } = load();
    assert.equal(w[name](...args), undefined);
    await settle();
    assert.deepEqual(rejections, [error], name);
    assert.equal(stored.size, 0);
    assert.deepEqual(fullscreenCalls, []);
  }
  const { w, rejections } = load();
  w.__MORVANE_AUDIO.play('/a.ogg', '12');
  assert.deepEqual(rejections, ['invalid args `startTime` for command `audio_play`: invalid type: string "12", expected a number']);
  assert.equal(FakeAudio.created.length, 0);
});

test('keeps the Discord activity the desktop app would publish, with its defaults', async () => {
  const cases = [
    [undefined, { details: 'Morvane', state: 'In Menus', largeImage: 'logo', largeText: 'Morvane' }],
    [{ details: 5, state: '', buttonLabel: 'Play' }, { details: 'Morvane', state: '', largeImage: 'logo', largeText: 'Morvane' }],
    [{ details: 'Level 3', smallImage: 'boss', buttonLabel: 'Play', buttonUrl: 'https://x.test/' },
      { details: 'Level 3', state: 'In Menus', largeImage: 'logo', largeText: 'Morvane', smallImage: 'boss',
        buttons: [{ label: 'Play', url: 'https://x.test/' }] }],
  ];
  for (const [data, activity] of cases) {
    const { w, stored, consoleLines } = load();
    assert.equal(w.__MORVANE_DISCORD(data), undefined);
    await settle();
    assert.deepEqual(JSON.parse(stored.get('morvane.discord')), activity);
    assert.equal(consoleLines.at(-1)[1], '[Morvane stand-in] Discord activity: ' + JSON.stringify(activity));
  }
});

test('refuses recording with a clear text, and reports no recording', async () => {
  const { w } = load();
  for (const action of ['start', 'stop']) {
    await assert.rejects(w.__MORVANE_RECORD[action](), (e) => e === 'Recording is only available in the Morvane desktop app');
  }
  assert.equal(await w.__MORVANE_RECORD.status(), false);
});

test('plays music through one Audio element and passes its events to the page\'s hook', async () => {
  const { w, consoleLines } = load();
  const events = [];
  w.__MORVANE_AUDIO_EVENT = (...args) => events.push(args);
  assert.equal(w.__MORVANE_AUDIO.play('https://site.test/music/a.ogg', 12.5), undefined);
  await settle();
  const [track] = FakeAudio.created;
  assert.equal(track.src, 'https://site.test/music/a.ogg');
  assert.deepEqual(consoleLines.filter(([level]) => level === 'warn'), []);
  assert.equal(track.currentTime, 12.5);
  assert.equal(track.volume, 0.35); // silent until it plays, then the target volume
  track.currentTime = 13;
  track.fire('timeupdate');
  track.duration = 180;
  track.fire('timeupdate');
  track.fire('ended');
  track.fire('error');
  assert.deepEqual(events, [['timeupdate', 13, 0], ['timeupdate', 13, 180], ['ended', 0, 0], ['error', 0, 0]]);

  // Without a hook the events go nowhere, and nothing fails.
  delete w.__MORVANE_AUDIO_EVENT;
  track.fire('timeupdate');
  assert.equal(events.length, 4);
});

test('fades out on pause and skip, resumes at the set volume, and replaces or stops the track', async () => {
  const { w, clock, consoleLines } = load();
  w.__MORVANE_AUDIO.play('/music/a.ogg');
  await settle();
  // The app's music page is not on the site: a relative address is played here but flagged.
  assert.match(consoleLines.find(([level]) => level === 'warn')[1], /relative music address "\/music\/a\.ogg"/);
  const [first] = FakeAudio.created;
  assert.equal(first.currentTime, 0);
  w.__MORVANE_AUDIO.setVolume(2);
  await settle();
  assert.equal(first.volume, 1); // held to the media element's range
  w.__MORVANE_AUDIO.setVolume(0.5);
  await settle();
  assert.equal(first.volume, 0.5);

  w.__MORVANE_AUDIO.pause();
  await settle();
  clock.advance(500);
  assert.ok(first.volume > 0 && first.volume < 0.5 && !first.paused, 'half way through the 1 s fade');
  clock.advance(550);
  assert.equal(first.volume, 0);
  assert.equal(first.paused, true);

  first.currentTime = 30;
  w.__MORVANE_AUDIO.resume();
  await settle();
  assert.equal(first.paused, false);
  assert.equal(first.volume, 0.5);

  w.__MORVANE_AUDIO.skip();
  await settle();
  clock.advance(550);
  assert.equal(first.paused, true);
  assert.equal(clock.pendingTimers(), 0);

  w.__MORVANE_AUDIO.play('/music/b.ogg', 0);
  await settle();
  const second = FakeAudio.created[1];
  assert.equal(second.volume, 0.5);
  const late = [];
  w.__MORVANE_AUDIO_EVENT = (...args) => late.push(args);
  w.__MORVANE_AUDIO.stop();
  await settle();
  assert.equal(second.paused, true);
  second.fire('timeupdate');
  assert.deepEqual(late, []); // a stopped track reports nothing
});

test('a play the browser refuses stays silent and says why', async () => {
  const { w, consoleLines } = load({ refusePlay: true });
  w.__MORVANE_AUDIO.play('/music/a.ogg', 0);
  await settle();
  assert.equal(FakeAudio.created[0].volume, 0);
  assert.match(consoleLines.at(-1)[1], /the browser refused to play \/music\/a\.ogg/);
});
