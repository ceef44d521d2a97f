// The start page's script against a fake document, canvas and clock: input guards, canvas size, the grid
// drawn per frame, the fade-out and navigation timers.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ManualClock, htmlElement, inlineScript, makeContext, readPage, runScript } from './fake_env.mjs';

const html = readPage('index.html');
const script = inlineScript(html);
const origin = process.env.MORVANE_SITE_ORIGIN;

class FakeContext2D {
  constructor() {
    this.ops = [];
    this.strokeStyle = '#000';
    this.lineWidth = 0;
    this.path = [];
  }
  clearRect(x, y, w, h) {
    this.ops.push({ op: 'clear', x, y, w, h });
  }
  beginPath() {
    this.path = [];
  }
  moveTo(x, y) {
    this.path.push([x, y]);
  }
  lineTo(x, y) {
    this.path.push([x, y]);
  }
  stroke() {
    this.ops.push({ op: 'stroke', style: this.strokeStyle, width: this.lineWidth, points: this.path.slice() });
  }
}

class FakeElement {
  constructor() {
    this.classes = new Set();
    this.classList = { add: (c) => this.classes.add(c), contains: (c) => this.classes.has(c) };
  }
}

let clock;
let page;
let ctx;
let canvas;
let splash;
let docListeners;
let winListeners;
let focused;
let navigations;

beforeEach(() => {
  clock = new ManualClock();
  ctx = new FakeContext2D();
  canvas = Object.assign(new FakeElement(), { width: 300, height: 150, getContext: (kind) => (kind === '2d' ? ctx : null) });
  splash = new FakeElement();
  docListeners = {};
  winListeners = {};
  focused = 0;
  navigations = [];
  const location = {};
  Object.defineProperty(location, 'href', {
    get: () => 'morvane://app/index.html',
    set: (v) => navigations.push(v),
  });
  page = makeContext({
    innerWidth: 1280,
    innerHeight: 720,
    location,
    addEventListener: (type, fn) => (winListeners[type] ||= []).push(fn),
    document: {
      addEventListener: (type, fn) => (docListeners[type] ||= []).push(fn),
      getElementById: (id) => ({ grid: canvas, splash })[id] ?? null,
      body: { focus: () => focused++ },
      documentElement: htmlElement(html),
    },
  });
  clock.install(page);
  runScript(page, script, 'index.html');
});

function frame() {
  ctx.ops = [];
  assert.equal(clock.frame(), 1, 'exactly one drawGrid is scheduled per frame');
  return ctx.ops;
}

function horizontalYs(ops) {
  return ops.filter((o) => o.op === 'stroke' && o.points[0][0] === 0).map((o) => o.points[0][1]);
}

test('the page holds the splash elements in order', () => {
  const body = html.slice(html.indexOf('<body>'));
  const order = ['<canvas id="grid">', 'class="top-fade"', 'class="horizon"', 'id="splash" class="splash"',
    'class="splash-logo">Mor<span>vane</span>', 'class="splash-line-wrap"><div class="splash-line">',
    'class="splash-sub">', 'class="splash-version">v1.0.0<', '<script>'];
  let at = 0;
  for (const part of order) {
    const found = body.indexOf(part, at);
    assert.ok(found >= at, `${part} in order`);
    at = found;
  }
  const tagline = body.match(/class="splash-sub">([^<]*)</)[1];
  assert.match(tagline, /^[A-Z][a-z]+\. [A-Z][a-z]+\. [A-Z][a-z]+\.$/);
  assert.match(html, /<html lang="en" data-site-origin="[^"]+">/);
  assert.match(html, /<meta name="viewport" content="width=device-width,initial-scale=1.0">/);
  assert.match(html, /<title>Morvane<\/title>/);
});

// The style sheet's rules, each looked up as "selector {" and checked for its declarations.
const css = html.slice(html.indexOf('<style'), html.indexOf('</style>'));
function ruleBody(selector) {
  const start = css.indexOf(`\n${selector} {`);
  assert.ok(start >= 0, `rule ${selector}`);
  return css.slice(start, css.indexOf('}', start)).replace(/\s+/g, ' ');
}
const glow = (a) => `rgba(0,229,255,${a})`;

test('the style rules carry their values', () => {
  const rules = [
    ['*', ['margin: 0;', 'padding: 0;', 'box-sizing: border-box;']],
    ['body', ['background: #0B0C10;', 'display: flex;', 'align-items: center;', 'justify-content: center;',
      'height: 100vh;', 'overflow: hidden;', "font-family: 'Chakra Petch', system-ui, sans-serif;",
      'cursor: none;', 'user-select: none;']],
    ['canvas', ['position: fixed;', 'inset: 0;', 'z-index: 1;']],
    ['.top-fade', ['position: fixed;', 'top: 0;', 'width: 100%;', 'height: 55%;',
      'background: linear-gradient(to bottom, #0B0C10 40%, transparent);', 'z-index: 2;', 'pointer-events: none;']],
    ['.horizon', ['position: fixed;', 'bottom: 38%;', 'width: 100%;', 'height: 4px;',
      `background: linear-gradient(90deg, transparent 10%, ${glow(0.15)} 30%, ${glow(0.3)} 50%, ${glow(0.15)} 70%, transparent 90%);`,
      'z-index: 3;', 'pointer-events: none;', 'opacity: 0;', 'animation: fadeIn 1s ease 0.3s forwards;']],
    ['.horizon::after', ['position: absolute;', 'left: 10%;', 'right: 10%;', 'top: -20px;', 'bottom: -20px;',
      `background: ${glow(0.04)};`, 'filter: blur(20px);']],
    ['.splash', ['text-align: center;', 'position: relative;', 'z-index: 10;', 'margin-top: -8vh;']],
    ['.splash-logo', ['font-size: 92px;', 'font-weight: 700;', 'letter-spacing: 8px;', 'color: #E8E8E8;',
      'text-transform: uppercase;', 'position: relative;', `text-shadow: 0 0 20px ${glow(0.3)}, 0 0 60px ${glow(0.1)};`,
      'opacity: 0;', 'animation: neonIn 0.8s ease 0.6s forwards;']],
    ['.splash-logo span', ['color: #00E5FF;',
      `text-shadow: 0 0 20px ${glow(0.6)}, 0 0 40px ${glow(0.3)}, 0 0 80px ${glow(0.15)};`]],
    ['.splash-line-wrap', ['position: relative;', 'margin: 24px auto 0;', 'width: 380px;', 'height: 6px;']],
    ['.splash-line', ['width: 0;', 'height: 2px;', 'background: #00E5FF;', 'margin: 0 auto;', 'position: relative;',
      'animation: lineExpand 0.8s ease 1.2s forwards;']],
    ['.splash-line::after', ["content: '';", 'position: absolute;', 'top: -4px;', 'bottom: -4px;', 'left: -10px;',
      'right: -10px;', 'background: #00E5FF;', 'filter: blur(10px);', 'opacity: 0.5;']],
    ['.splash-sub', ['font-size: 14px;', 'color: #667;', 'letter-spacing: 12px;', 'text-transform: uppercase;',
      'margin-top: 22px;', 'opacity: 0;', 'animation: subReveal 0.6s ease 1.8s forwards;']],
    ['.splash-version', ['font-size: 11px;', 'color: #333;', 'margin-top: 44px;', 'opacity: 0;',
      'animation: fadeIn 0.4s ease 2.4s forwards;']],
    ['.splash.fade-out', ['animation: fadeOut 0.6s ease forwards;']],
  ];
  for (const [selector, declarations] of rules) {
    const body = ruleBody(selector);
    for (const d of declarations) assert.ok(body.includes(d), `${selector}: ${d} in "${body}"`);
  }
  const flat = css.replace(/\s+/g, ' ');
  for (const frames of [
    `@keyframes neonIn { 0% { opacity: 0; transform: translateY(-20px) scale(0.95); filter: blur(4px); } 60% { opacity: 1; filter: blur(0); } 80% { text-shadow: 0 0 40px ${glow(0.8)}, 0 0 100px ${glow(0.4)}; } 100% { opacity: 1; transform: translateY(0) scale(1); } }`,
    '@keyframes lineExpand { to { width: 380px; } }',
    '@keyframes subReveal { from { opacity: 0; letter-spacing: 24px; } to { opacity: 1; letter-spacing: 12px; } }',
    '@keyframes fadeIn { from { opacity: 0; } to { opacity: 1; } }',
    '@keyframes fadeOut { to { opacity: 0; transform: scale(1.03); } }',
    `@font-face { font-family: 'Chakra Petch'; font-style: normal; font-weight: 700; src: url('${origin}/fonts/chakra-petch-700-latin.woff2') format('woff2'); }`,
  ]) {
    assert.ok(flat.includes(frames), frames);
  }
});

test('context menu and text selection are cancelled', () => {
  for (const type of ['contextmenu', 'selectstart']) {
    assert.equal(docListeners[type]?.length, 1, type);
    let prevented = 0;
    docListeners[type][0]({ type, preventDefault: () => prevented++ });
    assert.equal(prevented, 1, type);
  }
});

test('the canvas takes the inner size at once and on every resize', () => {
  assert.deepEqual([canvas.width, canvas.height], [1280, 720]);
  page.innerWidth = 800;
  page.innerHeight = 600;
  for (const fn of winListeners.resize) fn({ type: 'resize' });
  assert.deepEqual([canvas.width, canvas.height], [800, 600]);
  const ops = frame();
  assert.deepEqual(ops[0], { op: 'clear', x: 0, y: 0, w: 800, h: 600 });
  for (const o of ops.filter((o) => o.op === 'stroke' && o.points[0][0] === 0)) assert.equal(o.points[1][0], 800);
});

test('each frame clears once and strokes 31 converging and 20 horizontal lines', () => {
  for (let n = 0; n < 3; n++) {
    const ops = frame();
    assert.deepEqual(ops[0], { op: 'clear', x: 0, y: 0, w: 1280, h: 720 });
    const strokes = ops.slice(1);
    assert.equal(strokes.length, 51);
    assert.ok(strokes.every((o) => o.op === 'stroke' && o.width === 1));
    assert.equal(strokes.slice(0, 31).filter((o) => o.style === 'rgba(0,229,255,0.12)').length, 31);
    assert.equal(horizontalYs(strokes.slice(31)).length, 20);
  }
});

test('converging lines run from the bottom edge to the horizon', () => {
  const ops = frame();
  const W = 1280, H = 720, hY = 720 * 0.62, cx = 640;
  const close = (a, b) => Math.abs(a - b) < 1e-9;
  for (const [k, i] of [[0, -15], [15, 0], [20, 5], [30, 15]]) {
    const spacing = (i / 15) * W * 1.5;
    const [[x1, y1], [x2, y2]] = ops[1 + k].points;
    assert.ok(close(x1, cx + spacing) && y1 === H && close(x2, cx + spacing * 0.01) && close(y2, hY), `line ${i}`);
  }
});

test('horizontal lines follow raw^1.8 for y and raw^0.5 x 0.2 for alpha', () => {
  const ops = frame(); // offset 1.5 after the first advance
  const H = 720, hY = 720 * 0.62;
  const horizontal = ops.slice(32);
  for (const j of [0, 7, 19]) {
    const raw = (j * 100 + 1.5) / 2000;
    assert.ok(Math.abs(horizontal[j].points[0][1] - (hY + raw ** 1.8 * (H - hY))) < 1e-9, `y of line ${j}`);
    const alpha = Number(horizontal[j].style.match(/^rgba\(0,229,255,([0-9.]+)\)$/)[1]);
    assert.ok(Math.abs(alpha - raw ** 0.5 * 0.2) < 1e-12, `alpha of line ${j}`);
  }
});

test('the scroll offset wraps below 100 and the lines move without a jump', () => {
  const hY = 720 * 0.62;
  let previous = null;
  for (let n = 1; n <= 250; n++) {
    const ys = horizontalYs(frame());
    assert.ok(page.offset >= 0 && page.offset < 100, `offset ${page.offset}`);
    if (n === 66) assert.equal(page.offset, 99);
    if (n === 67) assert.equal(page.offset, 0.5, '100.5 wraps to 0.5');
    if (previous) {
      // Every line lies a little below a line of the previous frame, or just below the horizon.
      for (const y of ys) {
        const moved = Math.min(...previous.map((p) => y - p).filter((d) => d >= -1e-9), y - hY);
        assert.ok(moved < 15, `frame ${n}: line at ${y} jumped`);
      }
    }
    previous = ys;
  }
});

test('the splash fades out at 4300 ms and the window navigates at 4900 ms', () => {
  clock.advance(4299);
  assert.equal(splash.classList.contains('fade-out'), false);
  clock.advance(1);
  assert.equal(splash.classList.contains('fade-out'), true);
  clock.advance(599);
  assert.deepEqual(navigations, []);
  clock.advance(1);
  assert.deepEqual(navigations, [`${origin}/?app&v=1.0.0`]);
  clock.advance(60000);
  assert.equal(navigations.length, 1);
});

test('a resize during the splash does not move the navigation', () => {
  clock.advance(2000);
  page.innerWidth = 640;
  for (const fn of winListeners.resize) fn({ type: 'resize' });
  clock.advance(2899);
  assert.deepEqual(navigations, []);
  clock.advance(1);
  assert.equal(navigations.length, 1);
});

test('the body is asked for focus once at start', () => {
  assert.equal(focused, 1);
});
