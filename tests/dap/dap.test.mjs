// The debug adapter (treevm dap) driven through whole sessions by the Debug Adapter Protocol's
// own test client: breakpoints on lines and functions, stepping both ways, variables and watch
// expressions, a vm error as an exception, the program's output as vm prints it, pause,
// terminate. TREEVM is the front end, TREEVM_BIN the folder of the programs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { DebugClient } from '@vscode/debugadapter-testsupport';

const here = fileURLToPath(new URL('.', import.meta.url));
const root = join(here, '..', '..');
const bin = process.env.TREEVM_BIN;
const program = join(here, 'program.src');

// What compiler and vm print for a source and an input: the bytes the output events must carry.
function vmOutput(source, input) {
  const folder = mkdtempSync(join(tmpdir(), 'treevm-dap-test-'));
  try {
    execFileSync(join(bin, 'compiler'), { cwd: folder, input: execFileSync('cat', [source]) });
    return execFileSync(join(bin, 'vm'), { cwd: folder, input: input ? execFileSync('cat', [input]) : '' }).toString();
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

let dc;
let output;
beforeEach(async () => {
  dc = new DebugClient(process.env.TREEVM, 'dap', 'treevm', { env: process.env });
  dc.defaultTimeout = 20000;
  output = '';
  dc.on('output', (e) => {
    if (e.body.category === 'stdout') output += e.body.output;
  });
  await dc.start();
});
afterEach(() => dc.stop());

async function top() {
  const trace = await dc.stackTraceRequest({ threadId: 1 });
  return trace.body.stackFrames.map((f) => `${f.name}:${f.line}:${f.column}`);
}
async function variables(frameId) {
  const scopes = (await dc.scopesRequest({ frameId })).body.scopes;
  const out = {};
  for (const scope of scopes) {
    const vars = (await dc.variablesRequest({ variablesReference: scope.variablesReference })).body.variables;
    out[scope.name] = Object.fromEntries(vars.map((v) => [v.name, v.value]));
  }
  return out;
}
// Sends a motion request and waits for the stop it leads to.
async function move(request, args = {}) {
  const stop = dc.waitForEvent('stopped');
  await dc[`${request}Request`]({ threadId: 1, ...args });
  return (await stop).body;
}
async function evaluate(expression, frameId = 0) {
  return (await dc.evaluateRequest({ expression, frameId, context: 'watch' })).body.result;
}

test('breakpoints, variables and watches, stepping both ways, the vm error as an exception', async () => {
  await dc.hitBreakpoint({ program }, { path: program, line: 7 });
  assert.deepEqual(await top(), ['square:7:3', 'main:14:33']);
  assert.deepEqual(await variables(0), {
    Locals: { n: '1', s: '0' },
    Globals: { total: '0', squares: (await evaluate('squares')) },
  });
  assert.deepEqual((await variables(1)).Locals, { i: '1' });

  // Over the rest of square, out to main, over a line of two expressions: output arrives.
  assert.equal((await move('next')).reason, 'step');
  assert.deepEqual(await top(), ['square:8:7', 'main:14:33']);
  assert.equal((await variables(0)).Locals.s, '1');
  await move('next');
  assert.deepEqual(await top(), ['main:15:13']);
  assert.equal(await evaluate('total'), '1');
  assert.equal(await evaluate('squares[i]'), '0');
  await move('next');
  assert.equal(await evaluate('squares[1]'), '1');
  await move('next');
  assert.deepEqual(await top(), ['main:17:13']);
  assert.equal(output, '1\n');
  await assert.rejects(dc.evaluateRequest({ expression: 'nothing', frameId: 0 }), /no variable nothing/);
  await assert.rejects(dc.evaluateRequest({ expression: 'squares[', frameId: 0 }));

  // Back line by line, each to the line's start, and into square's breakpoint.
  await move('stepBack');
  assert.deepEqual(await top(), ['main:16:13']);
  await move('stepBack');
  assert.deepEqual(await top(), ['main:15:13']);
  assert.equal(await evaluate('squares[1]'), '0');
  const back = await move('stepBack');
  assert.equal(back.reason, 'breakpoint');
  assert.deepEqual(await top(), ['square:7:3', 'main:14:33']);
  // One evaluation at a time, back and forth.
  await move('stepBack', { granularity: 'instruction' });
  assert.deepEqual(await top(), ['square:6:1', 'main:14:33']);
  await move('stepIn', { granularity: 'instruction' });
  assert.deepEqual(await top(), ['square:7:3', 'main:14:33']);
  // No breakpoint before this one: back to the first line of main.
  await move('reverseContinue');
  assert.deepEqual(await top(), ['main:11:3']);
  assert.equal(await evaluate('total'), '0');
  assert.equal(output, '1\n', 'going back prints nothing again');

  // Forwards through the recording to the line breakpoint, then a function breakpoint instead.
  const hit = await move('continue');
  assert.equal(hit.reason, 'breakpoint');
  assert.equal(await evaluate('n'), '1');
  await dc.setBreakpointsRequest({ source: { path: program }, breakpoints: [] });
  const fb = await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'square' }, { name: 'nosuch' }] });
  assert.deepEqual(fb.body.breakpoints.map((b) => b.verified), [true, false]);
  for (const n of ['2', '3']) {
    const stop = await move('continue');
    assert.deepEqual(stop.hitBreakpointIds, [fb.body.breakpoints[0].id]);
    assert.equal(await evaluate('n'), n);
  }
  assert.equal((await move('stepOut')).reason, 'step');
  assert.deepEqual(await top(), ['main:15:13']);

  // The division by zero stops the run as an exception, where it happened.
  await dc.setFunctionBreakpointsRequest({ breakpoints: [] });
  const error = await move('continue');
  assert.equal(error.reason, 'exception');
  assert.match(error.text, /division by zero/);
  const info = await dc.exceptionInfoRequest({ threadId: 1 });
  assert.equal(info.body.description, error.text);
  assert.deepEqual((await top())[0], 'main:18:14');
  assert.equal(await evaluate('i'), '4');
  assert.equal(output, vmOutput(program));

  // Back from the error and forwards again to it; then on, and the session ends.
  await move('stepBack');
  assert.deepEqual(await top(), ['main:18:7']);
  assert.equal(await evaluate('total'), '14');
  assert.equal((await move('continue')).reason, 'exception');
  const exited = dc.waitForEvent('exited');
  const terminated = dc.waitForEvent('terminated');
  await dc.continueRequest({ threadId: 1 });
  assert.equal((await exited).body.exitCode, 2);
  await terminated;
  assert.equal(output, vmOutput(program), 'the output is vm\'s, once');
});

test('a program with input runs to its end: its output is vm\'s byte for byte', async () => {
  const source = join(root, 'examples', 'echo', 'echo.src');
  const input = join(root, 'examples', 'echo', 'input');
  const entry = dc.waitForEvent('stopped');
  await Promise.all([dc.configurationSequence(), dc.launch({ program: source, input, stopOnEntry: true })]);
  assert.equal((await entry).body.reason, 'entry');
  const threads = await dc.threadsRequest();
  assert.deepEqual(threads.body.threads.map((t) => t.id), [1]);
  const exited = dc.waitForEvent('exited');
  const terminated = dc.waitForEvent('terminated');
  await dc.continueRequest({ threadId: 1 });
  assert.equal((await exited).body.exitCode, 0);
  await terminated;
  assert.equal(output, vmOutput(source, input));
});

test('a pause stops a long run between two steps; terminate ends it', async () => {
  const source = join(here, 'loop.src');
  await Promise.all([dc.configurationSequence(), dc.launch({ program: source })]);
  // A loaded machine may not have begun the loop 200 ms after the launch: pause again
  // until the run has made progress, so the pause is seen to land inside a running loop.
  let progress = 0;
  for (let attempt = 0; attempt < 25 && progress === 0; attempt++) {
    if (attempt > 0) await dc.continueRequest({ threadId: 1 });
    await new Promise((resolve) => setTimeout(resolve, 200));
    const paused = await move('pause');
    assert.equal(paused.reason, 'pause');
    // Before main is entered there is no i to read yet: that is no progress either.
    progress = Number(await evaluate('i').catch(() => 0));
  }
  assert.ok(progress > 0);
  assert.equal((await top()).length, 1);
  await assert.rejects(dc.scopesRequest({ frameId: 9 }), /no frame 9/);
  const terminated = dc.waitForEvent('terminated');
  await dc.terminateRequest();
  await terminated;
  await assert.rejects(dc.nextRequest({ threadId: 1 }), /over/);
});

test('a launch that cannot run is refused with the reason', async () => {
  await dc.initializeRequest();
  await assert.rejects(dc.launchRequest({ program: join(here, 'missing.src') }), /cannot be read/);
  await assert.rejects(dc.launchRequest({}), /needs program/);
  const folder = mkdtempSync(join(tmpdir(), 'treevm-dap-test-'));
  try {
    const broken = join(folder, 'broken.src');
    execFileSync('sh', ['-c', `printf '(def main () ()\\n  (sys 1 x' > ${broken}`]);
    await assert.rejects(dc.launchRequest({ program: broken }), /^Error: error: .* at line \d+$/);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
