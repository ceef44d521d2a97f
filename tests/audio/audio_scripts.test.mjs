// Evaluates the relay and event scripts built for hostile texts in a fresh script context and checks
// that each makes exactly one call, with exactly the text and numbers it was built from.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import vm from 'node:vm';

const tool = process.env.SCRIPT_SAMPLES;
assert.ok(tool, 'SCRIPT_SAMPLES names the sample tool');
const samples = JSON.parse(execFileSync(tool, { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 }));

function context() {
  const calls = [];
  const record = (name) => (...args) => calls.push([name, ...args]);
  const audioPlayer = {};
  for (const name of ['play', 'pause', 'resume', 'stop', 'setVolume', 'fadeOut']) audioPlayer[name] = record(name);
  const sandbox = { audioPlayer, calls, record };
  sandbox.window = sandbox;
  return vm.createContext(sandbox);
}

test('play scripts call audioPlayer.play once with the same text', () => {
  const plays = samples.filter((s) => s.kind === 'play');
  assert.ok(plays.length >= 10);
  for (const s of plays) {
    const ctx = context();
    vm.runInContext(s.script, ctx);
    assert.deepEqual(ctx.calls, [['play', s.text, s.number]], s.script.slice(0, 120));
    assert.equal(ctx.__pwned, undefined);
  }
});

test('event scripts call the hook once with the same text, and do nothing without it', () => {
  const events = samples.filter((s) => s.kind === 'event');
  assert.ok(events.length >= 10);
  for (const s of events) {
    const ctx = context();
    ctx.__MORVANE_AUDIO_EVENT = ctx.record('hook');
    vm.runInContext(s.script, ctx);
    assert.deepEqual(ctx.calls, [['hook', s.text, s.number, s.number + 1]], s.script.slice(0, 120));
    assert.equal(ctx.__pwned, undefined);

    const bare = context();
    assert.doesNotThrow(() => vm.runInContext(s.script, bare));
    assert.deepEqual(bare.calls, []);
    assert.equal(bare.__pwned, undefined);
  }
});
