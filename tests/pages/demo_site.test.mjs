// The demo game site's script against a fake DOM built from its own index.html: every control makes its
// page API call, and answers and audio events are shown.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ManualClock, makeContext, runScript, settle } from './fake_env.mjs';

const site = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'demo-site');
const html = readFileSync(join(site, 'index.html'), 'utf8');
const appJs = readFileSync(join(site, 'app.js'), 'utf8');

class FakeElement {
  constructor(id = null, tag = 'div') {
    this.id = id;
    this.tag = tag;
    this.value = '';
    this.textContent = '';
    this.children = [];
    this.listeners = {};
    this.classSet = new Set();
    this.classList = {
      add: (c) => this.classSet.add(c),
      toggle: (c, on) => (on ? this.classSet.add(c) : this.classSet.delete(c)),
      contains: (c) => this.classSet.has(c),
    };
  }
  addEventListener(type, fn) {
    (this.listeners[type] ||= []).push(fn);
  }
  fire(type, extra = {}) {
    for (const fn of this.listeners[type] || []) fn({ type, target: this, ...extra });
  }
  get firstChild() {
    return this.children[0] ?? null;
  }
  get lastChild() {
    return this.children[this.children.length - 1] ?? null;
  }
  insertBefore(node, ref) {
    const at = ref ? this.children.indexOf(ref) : this.children.length;
    this.children.splice(at, 0, node);
  }
  removeChild(node) {
    this.children.splice(this.children.indexOf(node), 1);
  }
}

class FakeSelect extends FakeElement {
  constructor(id, options, selectedIndex) {
    super(id, 'select');
    this.options = options;
    this.selectedIndex = selectedIndex;
  }
  get value() {
    return this.options[this.selectedIndex].value;
  }
  set value(v) {
    if (!this.options) return; // the base constructor's blank value
    this.selectedIndex = this.options.findIndex((o) => o.value === v);
  }
}

// One fake element per id in the page, with the values the markup gives them.
function elementsFromMarkup() {
  const elements = {};
  for (const m of html.matchAll(/<(\w+)((?:\s+[\w-]+(?:="[^"]*")?)*)>/g)) {
    const [, tag, attributes] = m;
    const id = attributes.match(/\sid="([^"]+)"/)?.[1];
    if (!id) continue;
    const rest = attributes;
    if (tag === 'select') {
      const body = html.slice(m.index, html.indexOf('</select>', m.index));
      const options = [...body.matchAll(/<option(?: value="([^"]*)")?( selected)?>([^<]*)<\/option>/g)].map(
        (o) => ({ value: o[1] ?? o[3], selected: !!o[2] }));
      elements[id] = new FakeSelect(id, options, Math.max(0, options.findIndex((o) => o.selected)));
    } else {
      const el = new FakeElement(id, tag);
      const value = rest.match(/value="([^"]*)"/);
      if (value) el.value = value[1];
      elements[id] = el;
    }
  }
  return elements;
}

let clock;
let page;
let dom;
let calls;
let reports;
let answers;

function apiFunction(name, answer) {
  return (...args) => {
    // Plain copies: objects made in the page's realm have another Object prototype.
    calls.push([name, ...args.map((a) => (typeof a === 'object' && a !== null ? JSON.parse(JSON.stringify(a)) : a))]);
    return answer ? answer() : undefined;
  };
}

beforeEach(() => {
  clock = new ManualClock();
  dom = elementsFromMarkup();
  calls = [];
  reports = [];
  answers = {
    state: () => Promise.resolve({ fullscreen: false, width: 1280, height: 720, screenWidth: 1920, screenHeight: 1080 }),
    start: () => Promise.resolve('/app/recordings/Morvane_x.mp4'),
    stop: () => Promise.reject('Not recording'),
    status: () => Promise.resolve(true),
  };
  page = makeContext({
    location: { origin: 'http://127.0.0.1:47831', search: '?app&v=1.0.0' },
    addEventListener: () => {},
    fetch: (url, init) => {
      reports.push([url, JSON.parse(init.body)]);
      return Promise.resolve({ status: 204 });
    },
    document: {
      getElementById: (id) => dom[id] ?? null,
      createElement: (tag) => new FakeElement(null, tag),
    },
    __MORVANE_APP_VERSION: '1.0.0',
    __MORVANE_EXIT: apiFunction('__MORVANE_EXIT'),
    __MORVANE_SET_FULLSCREEN: apiFunction('__MORVANE_SET_FULLSCREEN'),
    __MORVANE_SET_SIZE: apiFunction('__MORVANE_SET_SIZE'),
    __MORVANE_GET_STATE: apiFunction('__MORVANE_GET_STATE', () => answers.state()),
    __MORVANE_SAVE_DISPLAY: apiFunction('__MORVANE_SAVE_DISPLAY'),
    __MORVANE_DISCORD: apiFunction('__MORVANE_DISCORD'),
    __MORVANE_RECORD: {
      start: apiFunction('__MORVANE_RECORD.start', () => answers.start()),
      stop: apiFunction('__MORVANE_RECORD.stop', () => answers.stop()),
      status: apiFunction('__MORVANE_RECORD.status', () => answers.status()),
    },
    __MORVANE_AUDIO: Object.fromEntries(['play', 'pause', 'resume', 'stop', 'setVolume', 'skip'].map(
      (name) => [name, apiFunction(`__MORVANE_AUDIO.${name}`)])),
    __morvaneInvoke: apiFunction('__morvaneInvoke', () => Promise.resolve(null)),
  });
  clock.install(page);
  runScript(page, appJs, 'app.js');
  calls = [];
});

function click(id) {
  assert.ok(dom[id], `control ${id} exists`);
  dom[id].fire('click');
}

test('each control makes its page API call', () => {
  const cases = [
    ['fullscreen-on', ['__MORVANE_SET_FULLSCREEN', true]],
    ['fullscreen-off', ['__MORVANE_SET_FULLSCREEN', false]],
    ['apply-size', ['__MORVANE_SET_SIZE', 1280, 720]],
    ['save-display', ['__MORVANE_SAVE_DISPLAY', 'windowed', '1280x720']],
    ['get-state', ['__MORVANE_GET_STATE']],
    ['play', ['__MORVANE_AUDIO.play', 'http://127.0.0.1:47831/music/demo-a.ogg', 0]],
    ['pause', ['__MORVANE_AUDIO.pause']],
    ['resume', ['__MORVANE_AUDIO.resume']],
    ['stop', ['__MORVANE_AUDIO.stop']],
    ['record-start', ['__MORVANE_RECORD.start']],
    ['record-stop', ['__MORVANE_RECORD.stop']],
    ['record-status', ['__MORVANE_RECORD.status']],
    ['exit', ['__MORVANE_EXIT']],
  ];
  for (const [id, call] of cases) {
    calls = [];
    click(id);
    assert.deepEqual(calls, [call], id);
  }
});

test('the chosen resolution, mode, start time and volume are sent', () => {
  dom.resolution.value = '1920x1080';
  dom.mode.value = 'fullscreen';
  click('apply-size');
  click('save-display');
  dom['start-time'].value = '42.5';
  dom.track.value = '/music/demo-b.ogg';
  click('play');
  dom.volume.value = '0.8';
  dom.volume.fire('input');
  assert.deepEqual(calls, [
    ['__MORVANE_SET_SIZE', 1920, 1080],
    ['__MORVANE_SAVE_DISPLAY', 'fullscreen', '1920x1080'],
    ['__MORVANE_AUDIO.play', 'http://127.0.0.1:47831/music/demo-b.ogg', 42.5],
    ['__MORVANE_AUDIO.setVolume', 0.8],
  ]);
});

test('skip fades out and then plays the next track', () => {
  click('skip');
  assert.deepEqual(calls, [['__MORVANE_AUDIO.skip']]);
  clock.advance(600);
  assert.deepEqual(calls[1], ['__MORVANE_AUDIO.play', 'http://127.0.0.1:47831/music/demo-b.ogg', 0]);
});

test('discord update sends the filled fields only', () => {
  dom['d-smallText'].value = '';
  click('discord-update');
  assert.deepEqual(calls, [['__MORVANE_DISCORD', {
    details: 'Exploring the demo', state: 'In the test lab', largeImage: 'logo', largeText: 'Morvane',
    buttonLabel: 'Play Morvane', buttonUrl: 'http://127.0.0.1:47831/',
  }]]);
});

test('answers are shown: window state, recorder results and failures', async () => {
  click('get-state');
  click('record-start');
  click('record-stop');
  click('record-status');
  await settle();
  assert.match(dom['state-answer'].textContent, /"screenWidth": 1920/);
  const shown = dom['record-answers'].children.map((li) => li.textContent).reverse();
  assert.deepEqual(shown, ['start -> "/app/recordings/Morvane_x.mp4"', 'stop failed: Not recording', 'status -> true']);
});

test('a log line goes to debug_log through the bridge', async () => {
  dom['log-line'].value = 'hello from the demo';
  click('log-send');
  assert.deepEqual(calls, [['__morvaneInvoke', 'debug_log', { msg: 'hello from the demo' }]]);
  await settle();
  assert.equal(dom['log-answer'].textContent, 'logged: hello from the demo');
});

test('audio events are listed as they arrive', () => {
  page.__MORVANE_AUDIO_EVENT('timeupdate', 3.25, 20);
  page.__MORVANE_AUDIO_EVENT('ended', 0, 0);
  assert.deepEqual(dom['audio-events'].children.map((li) => li.textContent), ['ended 0 0', 'timeupdate 3.25 20']);
  assert.match(dom['music-position'].textContent, /^3\.25 \/ 20\.00 s/);
  assert.ok(reports.some(([url, body]) => url === '/report' && body.kind === 'audio_event' && body.value.event === 'ended'));
});

test('the tracks offered are the ones the server generates', () => {
  const serve = readFileSync(join(site, 'serve.py'), 'utf8');
  for (const option of dom.track.options) {
    const name = option.value.replace('/music/', '');
    assert.ok(serve.includes(`"${name}"`), name);
  }
});
