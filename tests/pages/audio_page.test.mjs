// The audio page's player (window.audioPlayer) against a fake media element and a manual clock.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ManualClock, inlineScript, makeContext, readPage, runScript, settle } from './fake_env.mjs';

const html = readPage('audio.html');
const script = inlineScript(html);

// Stands in for HTMLAudioElement: volume checked and stored like the real one, play() as a promise the test
// settles.
class FakeAudio {
  constructor(src) {
    this.src = src;
    this.paused = true;
    this.ended = false;
    this.currentTime = 0;
    this.duration = NaN;
    this.listeners = {};
    this.playRequests = [];
    this.volumeValue = 1;
    FakeAudio.created.push(this);
  }

  get volume() {
    return this.volumeValue;
  }

  set volume(v) {
    if (!Number.isFinite(v)) throw new TypeError('volume is not finite');
    if (v < 0 || v > 1) throw new RangeError('IndexSizeError: volume outside 0..1');
    // WebKit keeps the volume as a single-precision float: 0.35 reads back as 0.3499999940395355.
    this.volumeValue = Math.fround(v);
  }

  addEventListener(type, fn) {
    (this.listeners[type] ||= []).push(fn);
  }

  dispatch(type) {
    for (const fn of this.listeners[type] || []) fn({ type, target: this });
  }

  play() {
    if (this.ended) {
      this.currentTime = 0;
      this.ended = false;
    }
    this.paused = false;
    return new Promise((resolve, reject) => this.playRequests.push({ resolve, reject }));
  }

  pause() {
    this.paused = true;
  }

  // The media pipeline started: the pending play() promise resolves.
  async start() {
    this.playRequests.shift().resolve();
    await settle();
  }

  // The engine refuses to play: paused again, the promise rejects.
  async refuse() {
    this.paused = true;
    this.playRequests.shift().reject(new Error('NotAllowedError'));
    await settle();
  }

  finish() {
    this.currentTime = this.duration;
    this.paused = true;
    this.ended = true;
    this.dispatch('ended');
  }
}

// A volume as the element reads it back.
const f = Math.fround;

let clock;
let page;
let calls;
let invokeAnswer;
let unhandled;

function onUnhandled(reason) {
  unhandled.push(reason);
}

beforeEach(() => {
  FakeAudio.created = [];
  clock = new ManualClock();
  calls = [];
  unhandled = [];
  invokeAnswer = () => Promise.resolve(null);
  page = makeContext({
    Audio: FakeAudio,
    __morvaneInvoke: (command, args) => {
      calls.push([command, JSON.parse(JSON.stringify(args))]);
      return invokeAnswer();
    },
  });
  clock.install(page);
  runScript(page, script, 'audio.html');
  process.removeListener('unhandledRejection', onUnhandled);
  process.on('unhandledRejection', onUnhandled);
});

const player = () => page.audioPlayer;
const last = () => FakeAudio.created[FakeAudio.created.length - 1];

async function playing(url = 'a.ogg', startTime = 0) {
  player().play(url, startTime);
  const el = last();
  await el.start();
  return el;
}

function ticksUntilPaused(el, limit = 1000) {
  for (let n = 1; n <= limit; n++) {
    clock.advance(50);
    if (el.paused) return n;
  }
  return -1;
}

test('the page is the bare audio document with one inline script', () => {
  assert.match(html, /<meta charset="UTF-8">/);
  assert.match(html, /<title>Morvane Audio<\/title>/);
  assert.match(html, /<body><\/body>/);
  assert.equal(html.split('<script').length - 1, 1);
});

test('audioPlayer has its seven members in order', () => {
  assert.deepEqual(Object.keys(player()), ['play', 'pause', 'resume', 'stop', 'setVolume', 'getTime', 'fadeOut']);
  for (const key of Object.keys(player())) assert.equal(typeof player()[key], 'function');
});

test('play starts silent and rises to 0.35 when playback starts', async () => {
  player().play('music/a.ogg', 0);
  const el = last();
  assert.equal(el.src, 'music/a.ogg');
  assert.equal(el.volume, f(0));
  assert.equal(el.playRequests.length, 1);
  await settle();
  assert.equal(el.volume, f(0), 'still silent until playback starts');
  await el.start();
  assert.equal(el.volume, f(0.35));
});

test('a late play start sets the volume of the element current at that moment', async () => {
  player().play('a.ogg', 0);
  const a = last();
  player().stop();
  await a.start();
  assert.equal(a.volume, f(0), 'no current element: nothing');
  player().play('b.ogg', 0);
  const b = last();
  player().play('c.ogg', 0);
  const c = last();
  await b.start();
  assert.equal(b.volume, f(0));
  assert.equal(c.volume, f(0.35));
});

test('play sets the start position only when it is above 0', () => {
  for (const [startTime, expected] of [[0, 0], [-3, 0], [42.5, 42.5], [0.001, 0.001]]) {
    player().play('a.ogg', startTime);
    assert.equal(last().currentTime, expected, `startTime ${startTime}`);
  }
});

test('play replaces the current track without a fade', async () => {
  const first = await playing('a.ogg');
  player().play('b.ogg', 0);
  const second = last();
  assert.notEqual(first, second);
  assert.equal(first.paused, true);
  assert.equal(first.volume, f(0.35), 'the old track is paused, not faded');
  assert.equal(player().getTime(), 0);
  second.currentTime = 3;
  assert.equal(player().getTime(), 3);
});

test('a refused play leaves the track silent and sends nothing', async () => {
  player().play('a.ogg', 0);
  await last().refuse();
  assert.equal(last().volume, 0);
  assert.equal(last().paused, true);
  assert.deepEqual(calls, []);
  assert.deepEqual(unhandled, []);
});

test('play during a fade ends the fade; the new track rises and stays playing', async () => {
  const old = await playing('a.ogg');
  player().pause();
  clock.advance(200);
  player().play('b.ogg', 0);
  const fresh = last();
  assert.equal(clock.pendingTimers(), 0, 'the fade timer is cancelled');
  await fresh.start();
  clock.advance(2000);
  assert.equal(fresh.paused, false);
  assert.equal(fresh.volume, f(0.35));
  assert.equal(old.paused, true);
});

test('pause fades a playing track over 1 s in 20 ticks of 50 ms, then pauses it', async () => {
  const el = await playing();
  player().pause();
  clock.advance(950);
  assert.equal(el.paused, false);
  assert.ok(Math.abs(el.volume - 0.0175) < 1e-6, `volume after 19 ticks: ${el.volume}`);
  clock.advance(50);
  assert.equal(el.paused, true);
  assert.equal(el.volume, f(0));
  assert.equal(clock.pendingTimers(), 0);
});

test('fades end on their planned tick for every starting volume', async () => {
  // Stepping a float volume down leaves rounding residue; the fade must still take dur x 20 ticks.
  for (let percent = 1; percent <= 100; percent++) {
    for (const dur of [1, 0.5, 2]) {
      player().setVolume(percent / 100);
      const el = await playing();
      player().fadeOut(dur);
      assert.equal(ticksUntilPaused(el), dur * 20, `volume ${percent / 100}, ${dur} s`);
      assert.equal(el.volume, 0);
    }
  }
});

test('pause does nothing without a playing track', async () => {
  player().pause();
  assert.equal(clock.pendingTimers(), 0);
  const el = await playing();
  el.pause();
  player().pause();
  assert.equal(clock.pendingTimers(), 0);
  assert.equal(el.volume, f(0.35));
});

test('resume within the pause fade does nothing; the fade still ends paused at 0', async () => {
  const el = await playing();
  el.currentTime = 10;
  player().pause();
  clock.advance(500);
  player().resume();
  assert.equal(el.playRequests.length, 0);
  clock.advance(500);
  assert.equal(el.paused, true);
  assert.equal(el.volume, f(0));
});

test('resume plays a paused track at the target volume at once', async () => {
  const el = await playing();
  el.currentTime = 12;
  player().pause();
  clock.advance(1000);
  player().resume();
  assert.equal(el.paused, false);
  assert.equal(el.volume, f(0.35), 'no fade in, no wait for the play promise');
  assert.equal(el.playRequests.length, 1);
});

test('resume ignores a track at position 0, no track, and a refusal', async () => {
  player().resume();
  const el = await playing();
  el.pause();
  el.volume = 0;
  player().resume();
  assert.equal(el.playRequests.length, 0, 'position 0');
  el.currentTime = 5;
  player().resume();
  await el.refuse();
  assert.deepEqual(unhandled, []);
});

test('resume after the end plays the track again from the start', async () => {
  const el = await playing();
  el.duration = 30;
  el.finish();
  player().resume();
  assert.equal(el.paused, false);
  assert.equal(el.currentTime, 0);
  assert.equal(el.volume, f(0.35));
});

test('stop during a fade drops the track and ends the timer without a report', async () => {
  const el = await playing();
  el.currentTime = 7;
  player().pause();
  clock.advance(300);
  const volumeAtStop = el.volume;
  player().stop();
  assert.equal(clock.pendingTimers(), 0);
  assert.equal(el.paused, true);
  assert.equal(player().getTime(), 0);
  clock.advance(2000);
  assert.equal(el.volume, volumeAtStop);
  el.dispatch('timeupdate');
  assert.deepEqual(calls, []);
});

test('setVolume during a fade jumps and the fade goes on with its old step', async () => {
  const el = await playing();
  player().pause(); // step 0.35 / 20 = 0.0175
  clock.advance(500);
  player().setVolume(0.8);
  assert.equal(el.volume, f(0.8));
  clock.advance(50);
  assert.ok(Math.abs(el.volume - 0.7825) < 1e-6, `${el.volume}`);
  // 0.7825 left at 0.0175 per tick: 45 more ticks, not 19.
  assert.equal(ticksUntilPaused(el), 45);
});

test('setVolume on a paused track is kept for the next resume and play', async () => {
  const el = await playing();
  el.currentTime = 4;
  player().pause();
  clock.advance(1000);
  player().setVolume(0.6);
  assert.equal(el.volume, f(0));
  player().resume();
  assert.equal(el.volume, f(0.6));
  player().stop();
  player().setVolume(0.2);
  const next = await playing('c.ogg');
  assert.equal(next.volume, f(0.2));
});

test('setVolume outside 0..1 is stored and applied within the element range', async () => {
  const el = await playing();
  assert.doesNotThrow(() => player().setVolume(1.5));
  assert.equal(el.volume, f(1));
  assert.doesNotThrow(() => player().setVolume(-2));
  assert.equal(el.volume, f(0));
});

test('fadeOut with no track does nothing; a silent track pauses at the first tick', async () => {
  player().fadeOut(0.5);
  assert.equal(clock.pendingTimers(), 0);
  player().play('a.ogg', 0); // still silent: playback has not started
  const el = last();
  el.paused = false;
  player().fadeOut(0.5);
  clock.advance(49);
  assert.equal(el.paused, false);
  clock.advance(1);
  assert.equal(el.paused, true);
  assert.equal(clock.pendingTimers(), 0);
});

test('a second fade replaces the first timer', async () => {
  const el = await playing();
  player().fadeOut(1);
  player().fadeOut(0.5);
  assert.equal(clock.pendingTimers(), 1);
  assert.equal(ticksUntilPaused(el), 10);
});

test('media events are sent as audio_event with their argument objects', async () => {
  const el = await playing();
  el.currentTime = 12.5;
  el.duration = 180;
  el.dispatch('timeupdate');
  el.duration = NaN;
  el.dispatch('timeupdate');
  el.duration = 0;
  el.dispatch('timeupdate');
  el.dispatch('error');
  el.dispatch('ended');
  assert.deepEqual(calls, [
    ['audio_event', { event: 'timeupdate', time: 12.5, duration: 180 }],
    ['audio_event', { event: 'timeupdate', time: 12.5, duration: 0 }],
    ['audio_event', { event: 'timeupdate', time: 12.5, duration: 0 }],
    ['audio_event', { event: 'error' }],
    ['audio_event', { event: 'ended' }],
  ]);
});

test('timeupdate of an old element reports the current element', async () => {
  const old = await playing('a.ogg');
  const current = await playing('b.ogg', 42.5);
  current.duration = 60;
  old.currentTime = 99;
  old.dispatch('timeupdate');
  assert.deepEqual(calls, [['audio_event', { event: 'timeupdate', time: 42.5, duration: 60 }]]);
});

test('failed or missing bridge calls are ignored', async () => {
  invokeAnswer = () => Promise.reject('Command audio_event not found');
  const el = await playing();
  el.dispatch('ended');
  await settle();
  assert.equal(calls.length, 1);
  assert.deepEqual(unhandled, []);
  page.__morvaneInvoke = undefined;
  assert.doesNotThrow(() => el.dispatch('error'));
  invokeAnswer = () => {
    throw new Error('bridge gone');
  };
  page.__morvaneInvoke = () => invokeAnswer();
  assert.doesNotThrow(() => el.dispatch('ended'));
});
