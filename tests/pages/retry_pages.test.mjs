// The crash page's and the offline page's scripts against a fake document: the retry button holds the
// keyboard focus from the start, after the page API has focused the body, once the page has loaded and
// when the window comes back with nothing focused; Quit ends the application through __MORVANE_EXIT.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ManualClock, htmlElement, inlineScript, makeContext, readPage, runScript } from './fake_env.mjs';

const origin = process.env.MORVANE_SITE_ORIGIN;

class FakeElement {
  constructor(doc, id) {
    this.doc = doc;
    this.id = id;
    this.disabled = false;
    this.textContent = '';
    this.listeners = {};
  }
  addEventListener(type, fn) {
    (this.listeners[type] ||= []).push(fn);
  }
  focus() {
    // As in a browser: a disabled button cannot take the focus.
    if (!this.disabled) this.doc.activeElement = this;
  }
  click() {
    for (const fn of this.listeners.click || []) fn({ type: 'click' });
  }
}

// Loads `name` in a fake window. A listener registered before the page's own script gives the body the focus
// on DOMContentLoaded, as the page API injected at document start does on the packaged pages that get it.
// `exit`: the window's __MORVANE_EXIT, as the shell injects it (undefined: a page without it).
function load(name, search = '', exit = undefined) {
  const docListeners = {};
  const winListeners = {};
  const navigations = [];
  const doc = {
    activeElement: null,
    addEventListener: (type, fn) => (docListeners[type] ||= []).push(fn),
  };
  doc.body = new FakeElement(doc, 'body');
  doc.activeElement = doc.body;
  const elements = {};
  doc.getElementById = (id) => (elements[id] ||= new FakeElement(doc, id));
  doc.addEventListener('DOMContentLoaded', () => doc.body.focus());
  const location = { search };
  Object.defineProperty(location, 'href', {
    get: () => 'morvane://app/' + name,
    set: (v) => navigations.push(v),
  });
  const html = readPage(name);
  doc.documentElement = htmlElement(html);
  const page = makeContext({ document: doc, location, URL, URLSearchParams });
  if (exit) page.__MORVANE_EXIT = exit;
  page.addEventListener = (type, fn) => (winListeners[type] ||= []).push(fn);
  new ManualClock().install(page);
  runScript(page, inlineScript(html), name);
  const fire = (listeners, type) => {
    for (const fn of listeners[type] || []) fn({ type });
  };
  return {
    html,
    doc,
    retry: doc.getElementById('retry'),
    quit: doc.getElementById('quit'),
    navigations,
    domContentLoaded: () => fire(docListeners, 'DOMContentLoaded'),
    loaded: () => fire(winListeners, 'load'),
    windowFocus: () => fire(winListeners, 'focus'),
  };
}

const pages = [
  { name: 'crashed.html', label: 'Try again', target: `${origin}/?app&v=1.0.0` },
  { name: 'offline.html', label: 'Retry', target: `${origin}/?app&v=1.0.0`, search: '?reason=refused&retry=2' },
];

for (const { name, label, target, search } of pages) {
  test(`${name}: the ${label} button is marked autofocus`, () => {
    const { html } = load(name, search);
    assert.ok(html.includes(`<button id="retry" type="button" autofocus>${label}</button>`));
  });

  test(`${name}: the ${label} button holds the focus through the page's start`, () => {
    const page = load(name, search);
    const steps = [
      ['while parsing', () => {}],
      ['after DOMContentLoaded, when the page API focused the body first', page.domContentLoaded],
      ['after load', page.loaded],
    ];
    for (const [when, step] of steps) {
      step();
      assert.equal(page.doc.activeElement, page.retry, when);
    }
  });

  test(`${name}: the window coming back gives the focus back to ${label} only when nothing holds it`, () => {
    const page = load(name, search);
    page.domContentLoaded();
    page.loaded();
    page.doc.body.focus(); // a click on the background
    page.windowFocus();
    assert.equal(page.doc.activeElement, page.retry);
    const other = page.doc.getElementById('quit');
    page.doc.activeElement = other; // another control the player chose
    page.windowFocus();
    assert.equal(page.doc.activeElement, other);
  });

  test(`${name}: activating ${label} goes to the game's site`, () => {
    const page = load(name, search);
    page.retry.click();
    assert.deepEqual(page.navigations, [target]);
  });
}

for (const { name, search } of pages) {
  test(`${name}: Quit looks like the other button and ends the application, leaving the page`, () => {
    let exits = 0;
    const page = load(name, search, () => { exits += 1; });
    assert.ok(page.html.includes('<button id="quit" type="button">Quit</button>'));
    assert.ok(page.html.includes('margin: 0 0.5em;'), 'the buttons stand apart');
    page.quit.click();
    assert.equal(exits, 1);
    assert.deepEqual(page.navigations, []);
    assert.equal(page.doc.activeElement, page.retry, 'Return still retries');
  });

  test(`${name}: Quit without the exit function does nothing and throws nothing`, () => {
    const page = load(name, search);
    page.quit.click();
    assert.deepEqual(page.navigations, []);
  });
}

test('offline.html: a disabled Retry is not focused again', () => {
  const page = load('offline.html', '?reason=refused');
  page.retry.click();
  assert.equal(page.retry.disabled, true);
  page.doc.activeElement = page.doc.body; // a disabled button loses the focus
  page.windowFocus();
  page.loaded();
  assert.equal(page.doc.activeElement, page.doc.body);
});
