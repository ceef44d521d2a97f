// The bridge scripts of both shells, guarded as the shells inject them, in a script engine: a stand-in
// transport (WebKit's message handler with reply; WebView2's chrome.webview messages) and location.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import vm from 'node:vm';

const scripts = JSON.parse(execFileSync(process.env.BRIDGE_SCRIPTS_DUMP, { encoding: 'utf8' }));

function place(href) {
  const url = new URL(href);
  return { href, origin: url.origin, protocol: url.protocol, host: url.host, pathname: url.pathname };
}

// WebView2: chrome.webview with postMessage and 'message' listeners; `top` false for a frame.
function webview2(source, href, { top = true } = {}) {
  const posted = [];
  const listeners = [];
  const sandbox = {
    location: place(href),
    chrome: {
      webview: {
        postMessage(message) { posted.push(JSON.parse(JSON.stringify(message))); },
        addEventListener(type, fn) { if (type === 'message') listeners.push(fn); },
      },
    },
  };
  sandbox.window = sandbox;
  sandbox.top = top ? sandbox : {};
  vm.createContext(sandbox);
  vm.runInContext(source, sandbox);
  const deliver = (data) => listeners.forEach((fn) => fn({ data }));
  return { w: sandbox, posted, deliver };
}

// WebKit: a message handler whose postMessage returns a promise the test settles.
function webkit(source, href) {
  const posted = [];
  const sandbox = {
    location: place(href),
    webkit: {
      messageHandlers: {
        morvane: {
          postMessage(message) {
            return new Promise((resolve, reject) => posted.push({ message, resolve, reject }));
          },
        },
      },
    },
  };
  sandbox.window = sandbox;
  vm.createContext(sandbox);
  vm.runInContext(source, sandbox);
  return { w: sandbox, posted };
}

// Each shell's main bridge script, loaded on a site page.
const bothShells = [
  ['webview2', () => webview2(scripts.webview2Main, 'https://game.example/')],
  ['webkit', () => webkit(scripts.webkitMain, 'https://game.example/')],
];

const settle = (promise) => promise.then((value) => ['ok', value], (error) => ['error', error]);

test('WebView2: a call is posted with the token and an id, and its answer settles it', async () => {
  const { w, posted, deliver } = webview2(scripts.webview2Main, 'https://game.example/play');
  const first = settle(w.__morvaneInvoke('get_window_state'));
  const second = settle(w.__morvaneInvoke('debug_log', { msg: 'x' }));
  assert.deepEqual(posted, [
    { token: scripts.token, id: 1, command: 'get_window_state', args: {} },
    { token: scripts.token, id: 2, command: 'debug_log', args: { msg: 'x' } },
  ]);
  // Replies to ids that are not pending, or that are not replies at all, are ignored.
  deliver({ morvaneReply: 7, ok: true, value: 'stray' });
  deliver({ something: 'else' });
  deliver('text');
  const refusal = 'Command debug_log refused: the call did not come from the top frame of an allowed page';
  deliver({ morvaneReply: 2, ok: false, error: refusal });
  deliver({ morvaneReply: 1, ok: true, value: { screenWidth: 1920 } });
  deliver({ morvaneReply: 1, ok: true, value: 'answered twice' });
  assert.deepEqual(await first, ['ok', { screenWidth: 1920 }]);
  assert.deepEqual(await second, ['error', refusal]);
});

test('WebKit: plain arguments go as JSON text; answers and refusals settle the call', async () => {
  const { w, posted } = webkit(scripts.webkitMain, 'https://game.example/');
  // The page's own objects (of its realm) are what the script tells plain from not.
  const ok = settle(vm.runInContext("__morvaneInvoke('set_window_size', { width: 800, height: 600 })", w));
  const failed = settle(w.__morvaneInvoke('recording_start'));
  const refused = settle(w.__morvaneInvoke('exit_app'));
  assert.equal(typeof posted[0].message, 'string');
  assert.deepEqual(JSON.parse(posted[0].message),
                   { token: scripts.token, command: 'set_window_size', args: { width: 800, height: 600 } });
  posted[0].resolve('[true,null]');
  posted[1].resolve('[false,"Recorder failed to start"]');
  posted[2].reject(new Error('Command exit_app refused: origin (none) is not allowed'));
  assert.deepEqual(await ok, ['ok', null]);
  assert.deepEqual(await failed, ['error', 'Recorder failed to start']);
  assert.deepEqual(await refused, ['error', 'Command exit_app refused: origin (none) is not allowed']);
});

test('WebView2: calls waiting long, many at once and answered out of order each settle once', async () => {
  const { w, posted, deliver } = webview2(scripts.webview2Main, 'https://game.example/');
  // The first call waits while 300 more come and go, 150 of them waiting together; their numbers share
  // the low bits of the first call's number many times over.
  const first = settle(w.__morvaneInvoke('recording_start'));
  for (let round = 0; round < 2; round++) {
    const calls = [];
    for (let i = 0; i < 150; i++) calls.push(settle(w.__morvaneInvoke('get_window_state')));
    const ids = posted.slice(-150).map((m) => m.id);
    for (const id of [...ids].reverse()) deliver({ morvaneReply: id, ok: true, value: id });
    deliver({ morvaneReply: ids[0], ok: true, value: 'twice' });
    assert.deepEqual(await Promise.all(calls), ids.map((id) => ['ok', id]));
  }
  deliver({ morvaneReply: posted[0].id, ok: false, error: 'Recorder failed to start' });
  assert.deepEqual(await first, ['error', 'Recorder failed to start']);
  assert.equal(new Set(posted.map((m) => m.id)).size, 301);
});

test('both: a page that replaces JSON, Promise or structuredClone after the start changes no call', async () => {
  for (const [name, load] of bothShells) {
    const { w, posted, deliver } = load();
    vm.runInContext(`JSON.stringify = () => '{}'; JSON.parse = () => [false, 'forged'];
                     Promise.reject = () => 'forged'; structuredClone = () => { throw new Error('forged'); };`, w);
    const call = settle(vm.runInContext("__morvaneInvoke('set_window_size', { width: 800, height: 600 })", w));
    const refused = settle(w.__morvaneInvoke('discord_update', { data: { count: 1n } }));
    const sent = name === 'webkit' ? JSON.parse(posted[0].message) : posted[0];
    assert.deepEqual(sent.args, { width: 800, height: 600 }, name);
    if (name === 'webkit') posted[0].resolve('[true,{"w":800}]');
    else deliver({ morvaneReply: posted[0].id, ok: true, value: { w: 800 } });
    // The answer is an object of the page's realm: compared by its JSON text.
    assert.equal(JSON.stringify(await call), '["ok",{"w":800}]', name);
    assert.equal((await refused)[0], 'error', name);
  }
});

test('WebKit: a call without arguments sends one envelope made once per command', async () => {
  const { w, posted } = webkit(scripts.webkitMain, 'https://game.example/');
  w.__morvaneInvoke('recording_status');
  w.__morvaneInvoke('recording_status');
  w.__morvaneInvoke('a "quoted" name');
  assert.equal(posted[0].message, posted[1].message);
  assert.deepEqual(JSON.parse(posted[0].message), { token: scripts.token, command: 'recording_status', args: {} });
  assert.deepEqual(JSON.parse(posted[2].message), { token: scripts.token, command: 'a "quoted" name', args: {} });
  // Past the names it keeps, a page's made-up names still go out whole.
  for (let i = 0; i < 100; i++) w.__morvaneInvoke(`made_up_${i}`, i % 2 ? undefined : vm.runInContext(`({ n: ${i} })`, w));
  assert.deepEqual(JSON.parse(posted.at(-1).message), { token: scripts.token, command: 'made_up_99', args: {} });
  assert.deepEqual(JSON.parse(posted.at(-2).message), { token: scripts.token, command: 'made_up_98', args: { n: 98 } });
});

test('both: values the engine cannot carry are refused before sending, naming the key', async () => {
  const cases = [
    [{ data: { count: 10n } }, 'data', 'a BigInt'],
    [{ msg: 'x', other: () => 1 }, 'other', 'a function'],
    [{ tag: [1, [Symbol('s')]] }, 'tag', 'a symbol'],
  ];
  for (const [name, load] of bothShells) {
    const { w, posted } = load();
    for (const [args, key, kind] of cases) {
      assert.deepEqual(await settle(w.__morvaneInvoke('discord_update', args)),
                       ['error', `invalid args \`${key}\` for command \`discord_update\`: the value holds ${kind}, ` +
                                 'which cannot be sent'], name);
    }
    assert.equal(posted.length, 0, name);
  }
});

test('the guards: only the pages that may call get the bridge', () => {
  const cases = [
    // [script, address, top frame, has the bridge]
    ['webview2Main', 'https://morvane-app.example/index.html', true, true],
    ['webview2Main', 'https://game.example/any/page', true, true],
    ['webview2Main', 'https://game.example:8443/', true, false],
    ['webview2Main', 'https://elsewhere.example/', true, false],
    ['webview2Main', 'https://morvane-app.example/offline.html', true, false],
    ['webview2Main', 'https://game.example/', false, false],
    ['webview2Audio', 'https://morvane-app.example/audio.html', true, true],
    ['webview2Audio', 'https://game.example/', true, false],
    ['webkitMain', 'morvane://app/index.html', true, true],
    ['webkitMain', 'https://game.example/', true, true],
    ['webkitMain', 'https://game.example:8443/', true, false],
    ['webkitMain', 'morvane://app/offline.html', true, false],
    ['webkitAudio', 'morvane://app/audio.html', true, true],
    ['webkitAudio', 'https://game.example/', true, false],
  ];
  for (const [script, href, top, expected] of cases) {
    const { w } = script.startsWith('webview2') ? webview2(scripts[script], href, { top })
                                                : webkit(scripts[script], href);
    assert.equal(typeof w.__morvaneInvoke === 'function', expected, `${script} at ${href}`);
  }
});

test('the offline page: only it gets __MORVANE_EXIT, which posts exit_app with the exit token', async () => {
  const cases = [
    // [script, address, top frame, has the exit]
    ['webkitOffline', 'morvane://app/offline.html?reason=refused&retry=2', true, true],
    ['webkitOffline', 'morvane://app/index.html', true, false],
    ['webkitOffline', 'https://game.example/offline.html', true, false],
    ['webview2Offline', 'https://morvane-app.example/offline.html?reason=refused', true, true],
    ['webview2Offline', 'https://morvane-app.example/offline.html', false, false],
    ['webview2Offline', 'https://morvane-app.example/crashed.html', true, false],
    ['webview2Offline', 'https://game.example/offline.html', true, false],
  ];
  for (const [script, href, top, expected] of cases) {
    const webkitScript = script.startsWith('webkit');
    const { w, posted } = webkitScript ? webkit(scripts[script], href) : webview2(scripts[script], href, { top });
    assert.equal(typeof w.__MORVANE_EXIT === 'function', expected, `${script} at ${href}`);
    if (!expected) continue;
    w.__MORVANE_EXIT();
    const sent = webkitScript ? JSON.parse(posted[0].message) : posted[0];
    assert.equal(sent.token, scripts.exitToken, script);
    assert.equal(sent.command, 'exit_app', script);
    assert.deepEqual(sent.args, {}, script);
    // A refusal or a lost answer stays inside the page's exit; nothing reaches the page as unhandled.
    if (webkitScript) posted[0].reject(new Error('refused'));
    // A page cannot replace the exit with its own function.
    assert.throws(() => { w.__MORVANE_EXIT = () => 'replaced'; }, TypeError, script);
  }
});
