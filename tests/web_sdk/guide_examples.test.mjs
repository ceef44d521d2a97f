// The guide's own examples (web-sdk/README.md, every ```js and ```ts block) type-checked under strict
// TypeScript against the declarations, as a web developer would paste them into a page of the site. Each
// block becomes the body of its own async function whose `window` is the app's window after the version
// test (as the guide says); the few names the examples take from the surrounding page are declared here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const sdk = process.env.WEB_SDK_DIR;
const tsc = join(sdk, 'node_modules', 'typescript', 'bin', 'tsc');

const PAGE_NAMES = `
declare function showMessage(text: string): void;
declare function playNext(): void;
declare const progress: HTMLProgressElement;
declare const ms: number;
`;

test('every example of the guide type-checks under strict settings', () => {
  const guide = readFileSync(join(sdk, 'README.md'), 'utf8');
  const blocks = [...guide.matchAll(/```(?:js|ts)\n([\s\S]*?)```/g)].map((m) => m[1]);
  assert.ok(blocks.length >= 9, `only ${blocks.length} examples found: the extraction no longer matches`);
  const source =
    'export {};\n' +
    PAGE_NAMES +
    blocks
      .map((body, i) => `async function example${i + 1}(window: Window & MorvanePageApi) {\n${body}}\n`)
      .join('\n');
  const folder = mkdtempSync(join(tmpdir(), 'guide-examples-'));
  try {
    writeFileSync(join(folder, 'examples.ts'), source);
    writeFileSync(
      join(folder, 'tsconfig.json'),
      JSON.stringify({
        compilerOptions: {
          noEmit: true, strict: true, noUnusedLocals: false, target: 'es2020', lib: ['es2020', 'dom'], types: [],
        },
        files: [join(sdk, 'morvane.d.ts'), 'examples.ts'],
      }),
    );
    try {
      execFileSync(process.execPath, [tsc, '-p', join(folder, 'tsconfig.json')], { encoding: 'utf8' });
    } catch (error) {
      assert.fail(`tsc refused the guide's examples:\n${error.stdout}\n--- examples.ts ---\n${source}`);
    }
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
