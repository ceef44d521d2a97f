// Test support for the packaged pages' scripts: read a built page, take its inline script, and run it in a
// node:vm context whose global stands in for the page's window, with a manual clock.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';

export function pagesDist() {
  const dist = process.env.MORVANE_PAGES_DIST;
  if (!dist) throw new Error('MORVANE_PAGES_DIST is not set (the folder of the built pages)');
  return dist;
}

export function readPage(name) {
  return readFileSync(join(pagesDist(), name), 'utf8');
}

export function inlineScript(html) {
  const open = html.indexOf('<script>');
  const close = html.indexOf('</script>');
  if (open < 0 || close < 0) throw new Error('page has no inline script');
  return html.slice(open + '<script>'.length, close);
}

// The page's <html> element as far as its scripts read it: its attributes (the site origin is one, kept
// out of the scripts so that their hashes do not depend on it).
export function htmlElement(html) {
  const tag = /<html\b([^>]*)>/.exec(html);
  if (!tag) throw new Error('page has no <html> tag');
  const attributes = {};
  for (const [, name, value] of tag[1].matchAll(/([\w-]+)="([^"]*)"/g)) attributes[name] = value;
  return { getAttribute: (name) => (name in attributes ? attributes[name] : null) };
}

// Timers and animation frames that move only when the test says so.
export class ManualClock {
  constructor() {
    this.now = 0;
    this.nextId = 1;
    this.timers = new Map(); // id -> { due, period, fn }
    this.frames = new Map(); // id -> fn
  }

  install(target) {
    target.setTimeout = (fn, ms = 0) => this.add(fn, ms, null);
    target.setInterval = (fn, ms = 0) => this.add(fn, ms, Math.max(1, ms));
    target.clearTimeout = (id) => this.timers.delete(id);
    target.clearInterval = (id) => this.timers.delete(id);
    target.requestAnimationFrame = (fn) => {
      const id = this.nextId++;
      this.frames.set(id, fn);
      return id;
    };
    target.cancelAnimationFrame = (id) => this.frames.delete(id);
  }

  add(fn, ms, period) {
    const id = this.nextId++;
    this.timers.set(id, { due: this.now + Math.max(0, ms), period, fn });
    return id;
  }

  pendingTimers() {
    return this.timers.size;
  }

  // Runs every timer that falls due up to now + ms, in time order, then sets the clock to now + ms.
  advance(ms) {
    const end = this.now + ms;
    for (;;) {
      let nextId = null;
      let next = null;
      for (const [id, t] of this.timers) {
        if (t.due <= end && (next === null || t.due < next.due)) {
          nextId = id;
          next = t;
        }
      }
      if (next === null) break;
      this.now = next.due;
      if (next.period === null) this.timers.delete(nextId);
      else next.due += next.period;
      next.fn();
    }
    this.now = end;
  }

  // Runs the callbacks of one animation frame (those requested before it began).
  frame() {
    const due = [...this.frames.values()];
    this.frames.clear();
    for (const fn of due) fn(this.now);
    return due.length;
  }
}

// A context whose global object is also `window`.
export function makeContext(globals) {
  const context = vm.createContext({ ...globals });
  context.window = context;
  return context;
}

export function runScript(context, source, filename) {
  vm.runInContext(source, context, { filename });
}

// Lets promise callbacks settle.
export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}
