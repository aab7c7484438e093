// The run replayed in the playground, in headless Chromium (playwright-core), against the
// native tools on the same programs: vm-debug's trace (the place of every step's evaluation)
// and vm-step's transcript (the frame, its variables by name and the value returned last at a
// chosen step, the backtrace at a vm error, the step a breakpoint stops at). The native
// programs come from the default build (TREEVM_NATIVE_BIN, default build/bin), which
// tools/web/test makes first. Screenshots go to TREEVM_WEB_ARTIFACTS.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { serve } from './static_server.mjs';

const REPO = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const SITE = process.env.TREEVM_SITE ?? join(REPO, 'build-web/tools/web/site');
const NATIVE = process.env.TREEVM_NATIVE_BIN ?? join(REPO, 'build/bin');
const ARTIFACTS = process.env.TREEVM_WEB_ARTIFACTS ?? join(tmpdir(), 'treevm-web-artifacts');
const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';

// Recursion down to 1, then a division by zero after the output.
const FACT = `(def fact (n) () (if (< n 2) 1 (* n (fact (- n 1)))))
(def main () (r) (do (set r (fact 3)) (sys 1 r) (sys 2 10) (sys 1 (/ r 0))))
`;
// Three distinct frames at the vm error, with parameters, locals and a global.
const NESTED = `(let total)
(def g (b c) (t u) (do (set t (* b 2)) (set u c) (set total (+ total t)) (/ t (- b 1))))
(def f (a) () (+ (g a 5) (g (- a 1) 6)))
(def main () () (do (sys 1 (f 2)) (sys 2 10)))
`;

let server;
let browser;
let page;
const pageErrors = [];
const scratch = mkdtempSync(join(tmpdir(), 'treevm-replay-test-'));

before(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  server = await serve(SITE, 0);
  const args = process.getuid() === 0 ? ['--no-sandbox'] : [];
  browser = await chromium.launch({ executablePath: CHROMIUM, args });
  page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => window.playground?.ready, null, { timeout: 30000 });
});

after(async () => {
  await browser?.close();
  server?.close();
});

// Puts source in the editor, runs it and replays the run; returns the fast run's fields.
async function runAndReplay(source, input = '') {
  const runs = await page.evaluate(([s, i]) => (window.playground.load(s, i), window.playground.runs), [source, input]);
  await page.click('#run');
  await page.waitForFunction((n) => window.playground.runs > n, runs, { timeout: 120000 });
  const ran = await page.evaluate(() => ({ steps: window.playground.steps, output: window.playground.output }));
  await page.evaluate(() => window.playground.walk.replay(window.playground.source(), window.playground.input()));
  return ran;
}

const stateAt = (step) => page.evaluate((s) => window.playground.walk.goto(s).then((a) => a.state), step);
const shownState = () => page.evaluate(() => window.playground.walk.state());

// A native tool of the build on source, compiled first in a folder of its own; script is its
// standard input. Returns { stdout, stderr }.
function native(tool, args, source, script = '') {
  const dir = mkdtempSync(join(scratch, 'run-'));
  writeFileSync(join(dir, 'prog.src'), source);
  spawnSync(join(NATIVE, 'compiler'), { cwd: dir, input: source });
  const run = spawnSync(join(NATIVE, tool), args, { cwd: dir, input: script, encoding: 'utf8' });
  assert.equal(run.error, undefined, `${tool} ran`);
  return run;
}

// vm-debug --trace: the place ("LINE:COL") and the function of each step's evaluation, by step.
function traceOf(source, steps) {
  const { stderr } = native('vm-debug', ['--trace', String(steps), '--source', 'prog.src'], source);
  const places = new Map();
  for (const line of stderr.split('\n')) {
    const m = line.match(/^\s+(\d+)\s+\d+\s+prog\.src:(\d+):(\d+)\s+(\S+): (\S+)/);
    if (m) places.set(Number(m[1]), { place: `${m[2]}:${m[3]}`, function: m[4], word: m[5] });
  }
  return places;
}

// vm-step after "run", "goto STEP": the line "step N: prog.src:L:C in f(a=1) with t=2, last
// value V" (or "entering f" in place of the frame), as { place, frame, lastValue }.
function steppedAt(source, step) {
  const { stdout } = native('vm-step', ['prog.src'], source, `run\ngoto ${step}\n`);
  const line = stdout.split('\n').find((l) => l.startsWith(`step ${step}: `));
  assert.ok(line, `vm-step reached step ${step}:\n${stdout}`);
  const m = line.match(/^step \d+: prog\.src:(\d+:\d+) (?:in|entering) (.*), last value (-?\d+)$/);
  return { place: m[1], frame: m[2], lastValue: Number(m[3]) };
}

// The place of a byte offset of source, as the tools print it: "LINE:COL", the column in bytes.
function placeOf(source, offset) {
  const before = Buffer.from(source).subarray(0, offset).toString('latin1');
  return `${before.split('\n').length}:${offset - before.lastIndexOf('\n')}`;
}

// A frame as vm-step writes it: "f(a=1, b=2) with t=3, u=4".
function frameText(f) {
  const params = f.variables.filter((v) => v.parameter).map((v) => `${v.name}=${v.value}`);
  const locals = f.variables.filter((v) => !v.parameter).map((v) => `${v.name}=${v.value}`);
  return `${f.function}(${params.join(', ')})${locals.length ? ` with ${locals.join(', ')}` : ''}`;
}

// The mnemonic of the car of the lit Cell in the tree picture, and its Cell.
const litCell = () =>
  page.evaluate(() => {
    const g = document.querySelector('#tree-picture g.walk-lit');
    return g ? { cell: Number(g.dataset.cell), text: g.querySelector('.atom-text')?.textContent ?? null } : null;
  });
const mnemonic = (word) => word.replace(/^\(/, '').split('.')[0].trim();

describe('the walk replayed on the tree', () => {
  test('every step lights the Cell that the native trace evaluates, at its place', async () => {
    const ran = await runAndReplay(FACT);
    const trace = traceOf(FACT, ran.steps);
    assert.equal(trace.size, ran.steps, 'the trace has every step');
    for (let step = 1; step <= ran.steps; ++step) {
      const state = await stateAt(step);
      const expected = trace.get(step);
      assert.equal(state.step, step);
      assert.equal(placeOf(FACT, state.span[0]), expected.place, `step ${step}: place`);
      const lit = await litCell();
      assert.equal(lit?.cell, state.cell, `step ${step}: the lit Cell is the step's`);
      // A list's Word is its first Cell, whose car is the list's head; a leaf's Cell holds it.
      assert.equal(mnemonic(lit.text ?? ''), mnemonic(expected.word), `step ${step}: ${expected.word}`);
      // A fun just begun is its function's first step, as the trace counts it.
      assert.equal(state.frames[0]?.function, expected.function, `step ${step}: function`);
    }
  });

  test('the frame, its variables by name and the value returned last match vm-step at chosen steps', async () => {
    await runAndReplay(NESTED);
    for (const step of [5, 6, 12, 20, 33, 48]) {
      const expected = steppedAt(NESTED, step);
      const state = await stateAt(step);
      assert.equal(placeOf(NESTED, state.span[0]), expected.place, `step ${step}: place`);
      assert.equal(state.lastValue, expected.lastValue, `step ${step}: last value`);
      const inner = state.frames[0];
      assert.equal(inner.built ? frameText(inner) : inner.function, expected.frame, `step ${step}: frame`);
    }
  });

  test('the values returned since the step before stand on their Cells', async () => {
    await runAndReplay(NESTED);
    // Step 19 begins (set total ...) in g(b=2, c=5), right after c and then (set u c) returned 5.
    const state = await stateAt(19);
    assert.deepEqual(
      state.ended.map(([, , value]) => value),
      [5, 5],
    );
    const notes = await page.$$eval('#tree-picture .walk-returned .walk-note', (ts) => ts.map((t) => t.textContent));
    assert.deepEqual(notes.sort(), ['→ 5', '→ 5']);
    const beside = await page.$eval('#tree-picture g.cell.fun .walk-note', (t) => t.textContent);
    assert.equal(beside, 'b=2 c=5 t=4 u=5');
  });

  test('back and forward, the buttons and the slider, give the states that goto gives', async () => {
    await runAndReplay(FACT);
    const at = async (step) => JSON.stringify(await stateAt(step));
    const expected = { 11: await at(11), 12: await at(12), 13: await at(13) };
    await stateAt(12);
    const shown = async () => JSON.stringify(await shownState());
    const settle = (step) => page.waitForFunction((s) => window.playground.walk.state().step === s, step);
    await page.click('#walk-back');
    await settle(11);
    assert.equal(await shown(), expected[11]);
    await page.click('#walk-forward');
    await settle(12);
    await page.click('#walk-forward');
    await settle(13);
    assert.equal(await shown(), expected[13]);
    await page.fill('#walk-slider', '12');
    await settle(12);
    assert.equal(await shown(), expected[12]);
    await page.click('#walk-start');
    await settle(0);
    assert.equal((await shownState()).frames.length, 0);
  });

  test('a breakpoint set in the gutter stops where vm-step stops', async () => {
    await runAndReplay(NESTED);
    await stateAt(0);
    const gutterLine = (n) => page.locator('.cm-walk-breakpoints .cm-gutterElement').nth(n); // 0: the spacer
    await gutterLine(3).click();
    assert.deepEqual(await page.evaluate(() => window.playground.walk.breakpoints()), [3]);
    const { stdout } = native('vm-step', ['prog.src'], NESTED, 'break 3\nrun\n');
    const expected = Number(stdout.match(/\nstep (\d+): prog\.src:3:/)[1]);
    await page.click('#walk-continue');
    await page.waitForFunction(() => window.playground.walk.state().reason.startsWith('breakpoint'));
    assert.equal((await shownState()).step, expected);
    await gutterLine(3).click();
    assert.deepEqual(await page.evaluate(() => window.playground.walk.breakpoints()), []);
    // F9 in the editor sets one on the cursor's line, and clears it again.
    await page.click('.cm-content .cm-line >> nth=1');
    await page.keyboard.press('F9');
    assert.deepEqual(await page.evaluate(() => window.playground.walk.breakpoints()), [2]);
    await page.keyboard.press('F9');
    assert.deepEqual(await page.evaluate(() => window.playground.walk.breakpoints()), []);
  });

  test('the heap blocks are the blocks of new, each from the step that took it', async () => {
    // Prints the heap top, takes 3 Words, stores two, prints the top, takes 5, stores one,
    // prints where both blocks begin.
    const source = `(let a b)
(def main () ()
  (do (sys 1 (sys 9)) (sys 2 32)
      (set a (new 3)) (setv a 0 7) (setv a 2 9)
      (sys 1 (sys 9)) (sys 2 32)
      (set b (new 5)) (setv b 4 (- 0 1))
      (sys 1 a) (sys 2 32) (sys 1 b)))
`;
    const ran = await runAndReplay(source);
    const [top0, top1, a, b] = Buffer.from(ran.output, 'base64').toString().split(' ').map(Number);
    assert.equal(a, top0);
    assert.equal(b, top1);
    const end = await stateAt(ran.steps + 1);
    assert.deepEqual(end.heapBlocks, [
      [a, 3, [7, 0, 9]],
      [b, 5, [0, 0, 0, 0, -1]],
    ]);
    assert.deepEqual((await stateAt(0)).heapBlocks, []);
    // The first step with both blocks is the one just after the second new.
    let step = 1;
    while ((await stateAt(step)).heapBlocks.length < 2) ++step;
    const before = await stateAt(step - 1);
    assert.equal(before.heapBlocks.length, 1);
    assert.equal(before.heapTop, b);
    assert.equal((await stateAt(step)).heapTop, b + 5);
    assert.match(await page.textContent('#walk-heap'), new RegExp(`^${b}: 5 Words  0 0 0 0 0$`, 'm'));
  });

  test('a run longer than the recording says how far back it reaches, as vm-step does', async () => {
    const loop = '(def main () (i) (while 1 (set i (+ i 1))))\n';
    await runAndReplay(loop);
    const { stdout } = native('vm-step', ['prog.src'], loop, 'run\ngoto 0\n');
    const reach = stdout.match(/the recording reaches back to step (\d+) only/);
    assert.ok(reach, stdout);
    const start = await stateAt(0);
    assert.equal(start.forgot, true);
    assert.equal(start.earliest, Number(reach[1]));
    assert.equal(start.step, start.earliest);
    assert.match(await page.textContent('#walk-step'), new RegExp(`reaches back to step ${reach[1]} only`));
    assert.equal(await page.getAttribute('#walk-slider', 'min'), reach[1]);
  });

  test('an edit while a replay runs drops that replay', async () => {
    const loop = '(def main () (i) (while 1 (set i (+ i 1))))\n';
    const after = await page.evaluate(async (source) => {
      const { walk } = window.playground;
      const replay = walk.replay(source, '');
      window.playground.load('(def main () () 0)\n');
      const answer = await replay;
      return { error: answer.error, recording: walk.recording(), step: document.getElementById('walk-step').textContent };
    }, loop);
    assert.equal(after.recording, null);
    assert.equal(after.error, 'the source or the input changed');
    assert.doesNotMatch(after.step, /step \d+/);
  });
});

describe('a run that stops with a vm error', () => {
  test('shows the backtrace of vm-step, marked in the source and in the tree', async () => {
    const backtraces = await page.evaluate(() => window.playground.backtraces ?? 0);
    await page.evaluate((s) => window.playground.load(s, ''), NESTED);
    await page.click('#run');
    await page.waitForFunction((n) => (window.playground.backtraces ?? 0) > n, backtraces, { timeout: 60000 });
    const state = await shownState();
    assert.equal(state.phase, 'vm error');
    const { stdout } = native('vm-step', ['prog.src'], NESTED, 'run\nbacktrace\n');
    const expected = [...stdout.matchAll(/^#\d+ prog\.src:(\d+:\d+) in (.*)$/gm)].map((m) => `${m[1]} ${m[2]}`);
    assert.deepEqual(
      state.frames.map((f) => `${f.line}:${f.column} ${frameText(f)}`),
      expected,
    );
    assert.match(await page.textContent('#output-note'), /Backtrace, innermost first: g\(b=1 c=6 t=2 u=6\) at line 2:84; f\(a=2\)/);
    assert.ok(await page.isVisible('#output-note'), 'the note is shown');
    // Each frame's expression is marked in the editor with its own text.
    const marked = await page.$$eval('.cm-walk-frame, .cm-walk-current', (es) => es.map((e) => e.textContent));
    const bytes = Buffer.from(NESTED);
    for (const f of state.frames) {
      assert.ok(marked.includes(bytes.subarray(f.span[0], f.span[1] + 1).toString()), `${f.function}'s span marked`);
    }
    // The innermost frame's function is drawn, its expression's Cell marked.
    assert.equal(await page.inputValue('#tree-function'), 'g');
    const framed = await page.$$eval('#tree-picture g.walk-frame', (gs) => gs.map((g) => Number(g.dataset.cell)));
    assert.ok(framed.includes(state.frames[0].expression));
    await page.screenshot({ path: join(ARTIFACTS, 'replay-backtrace.png') });
  });
});

describe('the heat map and the profile', () => {
  const examples = JSON.parse(readFileSync(join(SITE, 'examples.json'), 'utf8'));
  for (const example of examples) {
    test(`${example.name}: the replay prints the run's bytes; steps per Cell, per line and per path add up to its steps`, async () => {
      const ran = await runAndReplay(example.source, example.input);
      const recording = await page.evaluate(() => {
        const r = window.playground.walk.recording();
        return { output: btoa(String.fromCharCode(...r.output)), latest: r.latest };
      });
      assert.ok(Buffer.from(recording.output, 'base64').equals(Buffer.from(ran.output, 'base64')), 'same output');
      assert.equal(recording.latest, ran.steps);
      const p = await page.evaluate(() => window.playground.walk.profile());
      const sum = (pairs) => pairs.reduce((n, [, k]) => n + k, 0);
      assert.equal(p.steps, ran.steps);
      assert.equal(sum(p.cells) + p.other, ran.steps, 'per Cell');
      assert.equal(sum(p.lines) + p.noLine, ran.steps, 'per line');
      assert.equal(p.flame.value, ran.steps, 'per call path');
    });
  }

  test('the gutter shows the steps per line and the flame graph leads to its functions', async () => {
    const ran = await runAndReplay(NESTED);
    await page.click('#walk-heat');
    await page.waitForSelector('#walk-flame svg');
    const counts = await page.$$eval('.cm-walk-heat-gutter .cm-gutterElement', (es) =>
      es.map((e) => Number(e.textContent) || 0),
    );
    const p = await page.evaluate(() => window.playground.walk.profile());
    assert.equal(counts.reduce((a, b) => a + b, 0) + p.noLine, ran.steps);
    // Each Cell drawn is coloured by its steps, against the most any Cell took.
    const most = Math.max(...p.cells.map(([, n]) => n));
    const steps = new Map(p.cells);
    const colours = await page.$$eval('#tree-picture g[data-cell]', (gs) =>
      gs.map((g) => [Number(g.dataset.cell), g.style.getPropertyValue('--heat')]),
    );
    for (const [cell, heat] of colours) {
      assert.equal(heat, steps.has(cell) ? (steps.get(cell) / most).toFixed(3) : '', `Cell ${cell}`);
    }
    // A box of the flame graph draws its function's tree; the box of f holds the steps of f's
    // path, both calls of g among them.
    await page.selectOption('#tree-function', 'main');
    await page.click('#walk-flame g.frame[name="f"] rect');
    assert.equal(await page.inputValue('#tree-function'), 'f');
    assert.match(await page.textContent('#walk-flame g.frame[name="f"] title'), /^f \(/);
    await page.screenshot({ path: join(ARTIFACTS, 'replay-heat.png') });
    await page.click('#walk-heat');
  });
});

test('screenshot of the replay', async () => {
  await runAndReplay(FACT);
  await page.click('#tab-tree');
  await stateAt(12);
  await page.screenshot({ path: join(ARTIFACTS, 'replay.png') });
  if (process.env.TREEVM_DOCS_SCREENSHOT) {
    await page.screenshot({ path: join(dirname(process.env.TREEVM_DOCS_SCREENSHOT), 'replay.png') });
  }
});

test('no script error on the page', () => {
  assert.deepEqual(pageErrors, []);
});
