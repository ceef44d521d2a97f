// The kit's declarations against the real page API script: the same globals and members, the same number of
// parameters, and a promise declared exactly where the script gives the call's promise back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { shapeOf } from './shape.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const ts = createRequire(join(root, 'web-sdk', 'package.json'))('typescript');
const pageApiSource = readFileSync(process.env.PAGE_API_JS ?? join(root, 'src', 'bridge', 'page_api.js'), 'utf8');

function realShape() {
  const sandbox = { document: { addEventListener() {} } };
  sandbox.window = sandbox;
  sandbox.__morvaneInvoke = () => Promise.resolve(null);
  vm.createContext(sandbox);
  vm.runInContext(pageApiSource, sandbox);
  return shapeOf(sandbox);
}

// The declared shape, read from morvane.d.ts with the TypeScript parser.
function declaredShape() {
  const file = join(root, 'web-sdk', 'morvane.d.ts');
  const source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true);
  const interfaces = new Map();
  for (const statement of source.statements) {
    if (ts.isInterfaceDeclaration(statement)) interfaces.set(statement.name.text, statement);
  }
  const returns = (typeNode) => {
    if (typeNode.kind === ts.SyntaxKind.VoidKeyword) return 'nothing';
    if (ts.isTypeReferenceNode(typeNode) && typeNode.typeName.getText(source) === 'Promise') return 'promise';
    return typeNode.getText(source);
  };
  const fnShape = (params, type) => ({ params: params.length, returns: returns(type) });
  const memberShape = (member) => {
    if (ts.isMethodSignature(member)) return fnShape(member.parameters, member.type);
    const type = member.type;
    if (ts.isFunctionTypeNode(type)) return fnShape(type.parameters, type.type);
    if (type.kind === ts.SyntaxKind.StringKeyword) return 'string';
    if (ts.isTypeReferenceNode(type) && interfaces.has(type.typeName.getText(source))) {
      const nested = {};
      for (const m of interfaces.get(type.typeName.getText(source)).members) {
        nested[m.name.getText(source)] = memberShape(m);
      }
      return nested;
    }
    return type.getText(source);
  };
  const shape = {};
  for (const member of interfaces.get('MorvanePageApi').members) {
    shape[member.name.getText(source)] = memberShape(member);
  }
  const windowMembers = {};
  for (const member of interfaces.get('Window').members) windowMembers[member.name.getText(source)] = member;
  return { shape, windowMembers, interfaces, source };
}

test('the declarations list exactly the real globals and members, in order, with their arities and answers', () => {
  const real = realShape();
  const { shape } = declaredShape();
  assert.deepEqual(Object.keys(shape), Object.keys(real));
  assert.deepEqual(shape, real);
  // The comparison covers what matters: some calls give promises back, others nothing.
  assert.equal(real.__MORVANE_GET_STATE.returns, 'promise');
  assert.equal(real.__MORVANE_SET_SIZE.params, 2);
  assert.equal(real.__MORVANE_AUDIO.play.returns, 'nothing');
});

test('the audio hook is declared on window for the page, with three parameters, and the script leaves it alone', () => {
  const { windowMembers, interfaces, source } = declaredShape();
  const hook = windowMembers.__MORVANE_AUDIO_EVENT;
  assert.ok(hook?.questionToken, 'declared as an optional member of Window');
  assert.equal(hook.type.getText(source), 'MorvaneAudioEventHook');
  assert.ok(!interfaces.get('MorvanePageApi').members.some((m) => m.name.getText(source) === '__MORVANE_AUDIO_EVENT'));
  const alias = source.statements.find((s) => ts.isTypeAliasDeclaration(s) && s.name.text === 'MorvaneAudioEventHook');
  assert.deepEqual(alias.type.parameters.map((p) => p.type.getText(source)),
    ['MorvaneAudioEventName', 'number', 'number']);
  assert.equal(realShape().__MORVANE_AUDIO_EVENT, undefined);
});

test('the command map names the shell command behind every page API function', () => {
  const { interfaces, source } = declaredShape();
  const commands = interfaces.get('MorvaneCommands').members.map((m) => m.name.getText(source));
  const sent = [...pageApiSource.matchAll(/invoke\('([a-z_]+)'/g)].map((m) => m[1]);
  assert.equal(sent.length, 15);
  for (const command of sent) assert.ok(commands.includes(command), command);
  assert.deepEqual(commands.filter((c) => !sent.includes(c)), ['debug_log', 'audio_event']);
});
