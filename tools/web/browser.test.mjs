// The playground in a real browser: headless Chromium (the system's own) driven through
// playwright-core. The page is served from build-web/tools/web/site on 127.0.0.1. Outputs, listings
// and "a.obj" files are compared byte for byte through the page's channel (window.playground),
// which hands them over as base64. Screenshots go to TREEVM_WEB_ARTIFACTS (a folder below the
// system's temporary folder by default), never into the repository, unless
// TREEVM_DOCS_SCREENSHOT names the file that the README shows.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';
import { serve } from './static_server.mjs';

const REPO = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const SITE = process.env.TREEVM_SITE ?? join(REPO, 'build-web/tools/web/site');
const ARTIFACTS = process.env.TREEVM_WEB_ARTIFACTS ?? join(tmpdir(), 'treevm-web-artifacts');
const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
// The roots of the case folders, one a line; the examples are also the page's menu.
const CASE_ROOTS = readFileSync(join(REPO, 'tests/case-roots'), 'utf8').split('\n').filter(Boolean);
const EXAMPLES = 'examples';
const RUN_TIMEOUT_MS = 120000;
const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
// The native language server, whose semantic tokens the editor's colours must equal.
const LSP = process.env.TREEVM_LSP ?? join(REPO, 'build/bin/lsp');

let server;
let browser;
let page;
let url;
const pageErrors = [];

before(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  server = await serve(SITE, 0);
  url = `http://127.0.0.1:${server.address().port}/`;
  // The sandbox of Chromium cannot start as root; anyone else keeps it.
  const args = process.getuid() === 0 ? ['--no-sandbox'] : [];
  browser = await chromium.launch({ executablePath: CHROMIUM, args });
  page = await openPage();
});

after(async () => {
  await browser?.close();
  server?.close();
});

// A page in a context of its own, whose storage starts empty, or in a given one (or one made
// with the given options: a viewport, a colour scheme). Its dialogs
// are recorded in p.dialogs and accepted, unless p.answers holds the next answer: false
// dismisses, a string is typed into a prompt.
async function openPage(fragment = '', { context = null, answers = [], options = {} } = {}) {
  context ??= await browser.newContext({ viewport: { width: 1400, height: 860 }, ...options });
  const p = await context.newPage();
  p.dialogs = [];
  p.answers = answers;
  p.on('dialog', (dialog) => {
    p.dialogs.push(dialog.message());
    const answer = p.answers.shift();
    return answer === false ? dialog.dismiss() : dialog.accept(typeof answer === 'string' ? answer : undefined);
  });
  p.on('pageerror', (error) => pageErrors.push(error.message));
  await p.goto(`${url}${fragment}`);
  await p.waitForFunction(() => window.playground?.ready, null, { timeout: 30000 });
  return p;
}

// Clicks Run (or presses keys) and waits until that run has ended; returns the channel.
async function runOn(p, start = () => p.click('#run')) {
  const runs = await p.evaluate(() => window.playground.runs);
  await start();
  await p.waitForFunction((n) => window.playground.runs > n, runs, { timeout: RUN_TIMEOUT_MS });
  return channelFields(p);
}

// What the channel says of the last run (its functions left out).
function channelFields(p) {
  return p.evaluate(() => {
    const { source, input, load, shown, link, ...fields } = window.playground;
    return fields;
  });
}

const bytes = (base64) => Buffer.from(base64 ?? '', 'base64');

function assertSameBytes(what, expected, actual) {
  if (expected.equals(actual)) return;
  let at = 0;
  while (at < expected.length && at < actual.length && expected[at] === actual[at]) ++at;
  const show = (b) => JSON.stringify(b.subarray(Math.max(0, at - 20), at + 40).toString('latin1'));
  assert.fail(
    `${what} differs at byte ${at} (expected ${expected.length} bytes, got ${actual.length}):\n` +
      `  expected ${show(expected)}\n  actual   ${show(actual)}`,
  );
}

// Every folder below the case roots that holds a NAME.src, with its files.
function caseFolders(root) {
  const found = [];
  const walk = (dir) => {
    const entries = readdirSync(dir, { withFileTypes: true });
    const source = entries.find((e) => e.isFile() && e.name.endsWith('.src'));
    if (source) {
      const file = (name) => (existsSync(join(dir, name)) ? readFileSync(join(dir, name)) : null);
      found.push({
        name: relative(join(REPO, root), dir),
        source: readFileSync(join(dir, source.name)),
        input: file('input') ?? Buffer.alloc(0),
        listing: file('listing'),
        aobj: file('a.obj'),
        output: file('output'),
        inspect: file('inspect'),
        objectBefore: file('a.obj.before'),
      });
    }
    for (const e of entries.filter((d) => d.isDirectory()).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      walk(join(dir, e.name));
    }
  };
  walk(join(REPO, root));
  return found;
}

// What a folder says of its compilation, as { ok, line }: its listing ends with the line
// "error: ... at line N" exactly when the compiler stopped at line N. Without a listing, what ran
// after the compiler tells: an expected "a.obj" or inspect report means one was written, and the
// vm's whole output is "error: cannot open a.obj" exactly when none was (unless a.obj.before put
// one there). null when the folder does not say.
function expectedCompile(c) {
  if (c.listing) {
    const error = c.listing.toString('latin1').match(/(?:^|\n)error: [^\n]* at line (\d+)\n$/);
    return error ? { ok: false, line: Number(error[1]) } : { ok: true };
  }
  if (c.objectBefore) return null;
  if (c.aobj || c.inspect?.length) return { ok: true };
  if (c.output) return { ok: c.output.toString('latin1') !== 'error: cannot open a.obj\n' };
  return null;
}

// Text that an editor and a text box hold unchanged: valid UTF-8 without carriage returns
// (both turn a carriage return into a line feed).
function asText(b) {
  const text = b.toString('utf8');
  return Buffer.from(text, 'utf8').equals(b) && !text.includes('\r') ? text : null;
}

// Cells of each function's tree as its listing line shows them: every Atom is one Cell, and so
// is every nested list (the Cell that holds it); the outer parentheses are the function Node.
function listingTrees(listing) {
  const lines = listing.split('\n');
  const trees = new Map();
  for (let k = 1; k < lines.length; ++k) {
    if (!lines[k].startsWith('(')) continue;
    const atoms = lines[k].replace(/[()]/g, ' ').split(/\s+/).filter(Boolean);
    const lists = (lines[k].match(/\(/g) ?? []).length - 1;
    trees.set(lines[k - 1], { cells: atoms.length + lists, mnemonics: atoms.map(mnemonic).sort(), atoms });
  }
  return trees;
}

const mnemonic = (atomText) => atomText.split('.')[0];

// Atoms whose operand resolution rewrites (slot numbers): the picture shows them as "a.obj"
// holds them, the listing before resolution. Every other Atom reads as in the listing.
const RESOLVED_SLOTS = new Set(['get', 'put', 'ldx', 'stx']);

// The functions of "a.obj"'s symbol section by index: "index name kind value params slots",
// kind 3 a function.
function objectFunctions(aobj) {
  const functions = new Map();
  for (const line of aobj.split('\n')) {
    const [index, name, kind] = line.trim().split(/\s+/);
    if (kind === '3' && /^\d+$/.test(index)) functions.set(Number(index), name);
  }
  return functions;
}

// The arrows a function's tree must have, read from "a.obj" (not from the tree pane): for each
// Cell reached from the function's Node, "N.car>M" when its car is Cell M and "N.cdr>M" when
// its cdr is. A record is "address flag opcode operand cdr"; flag 0 is a Cell whose car is the
// operand, flag 1 an Atom. Returns the arrows by function name and the records by address.
function objectArrows(aobj) {
  const lines = aobj.split('\n');
  const records = new Map();
  let k = 1;
  for (; k < lines.length && lines[k].trim().split(/\s+/).length === 5; ++k) {
    const [address, flag, , operand, cdr] = lines[k].trim().split(/\s+/).map(Number);
    records.set(address, { flag, operand, cdr });
  }
  // the symbol section: "index name kind value params slots", kind 3 a function
  const roots = new Map();
  for (const line of lines.slice(k)) {
    const [, name, kind, value] = line.trim().split(/\s+/);
    if (kind === '3') roots.set(name, Number(value));
  }
  const arrows = new Map();
  for (const [name, root] of roots) {
    const found = [];
    for (const n of objectReach(records, root)) {
      const { flag, operand, cdr } = records.get(n);
      if (flag === 0 && operand !== 0) found.push(`${n}.car>${operand}`);
      if (cdr !== 0) found.push(`${n}.cdr>${cdr}`);
    }
    arrows.set(name, found.sort());
  }
  return [arrows, records];
}

// The records reached from root through Cell cars and cdrs, root included.
function objectReach(records, root) {
  const seen = new Set();
  const stack = [root];
  while (stack.length > 0) {
    const n = stack.pop();
    if (seen.has(n) || !records.has(n)) continue;
    seen.add(n);
    const { flag, operand, cdr } = records.get(n);
    if (flag === 0 && operand !== 0) stack.push(operand);
    if (cdr !== 0) stack.push(cdr);
  }
  return seen;
}

// The arrows of the picture on show, found by their geometry alone: an arrow starts inside one
// half of one box (N.car or N.cdr) and ends on the border of another box (M), its head at the
// end. Anything else is reported as it is, so that the comparison fails on it.
async function drawnArrows(p) {
  return p.$eval('#tree-picture svg', (svg) => {
    const MARGIN = 2; // a start this far inside a half; an end this close to a border
    const boxes = [...svg.querySelectorAll('g.cell')].map((g) => {
      const { e, f } = g.transform.baseVal.consolidate().matrix;
      const place = (r) => ({ x: e + r.x, y: f + r.y, w: r.width, h: r.height });
      return {
        cell: g.dataset.cell,
        box: place(g.querySelector('rect.cell-box').getBBox()),
        car: place(g.querySelector('rect.car-half').getBBox()),
      };
    });
    const inside = (pt, r, m) => pt.x > r.x + m && pt.x < r.x + r.w - m && pt.y > r.y + m && pt.y < r.y + r.h - m;
    const onBorder = (pt, r) => inside(pt, r, -MARGIN) && !inside(pt, r, MARGIN);
    return [...svg.querySelectorAll('path.arrow')].map((path) => {
      const a = path.getPointAtLength(0);
      const b = path.getPointAtLength(path.getTotalLength());
      const from = boxes.find((x) => inside(a, x.box, MARGIN));
      const half = from && (inside(a, from.car, MARGIN) ? 'car' : 'cdr');
      const to = boxes.filter((x) => onBorder(b, x.box));
      const where = (pt) => `(${pt.x.toFixed(1)},${pt.y.toFixed(1)})`;
      const text = `${from ? `${from.cell}.${half}` : `nowhere ${where(a)}`}>` +
        `${to.length === 1 ? to[0].cell : `${to.length} boxes at ${where(b)}`}`;
      const head = path.getAttribute('marker-end') === 'url(#arrow-head)' && !path.hasAttribute('marker-start');
      return head ? text : `${text} without its head at the end`;
    }).sort();
  });
}

describe('examples from the menu', () => {
  for (const example of caseFolders(EXAMPLES)) {
    test(`${example.name}: output byte for byte`, async () => {
      await page.selectOption('#examples', example.name);
      assert.equal(await page.evaluate(() => window.playground.source()), asText(example.source));
      assert.equal(await page.evaluate(() => window.playground.input()), asText(example.input));
      const run = await runOn(page);
      assert.ok(run.ran, 'the program ran');
      assertSameBytes('output', example.output, bytes(run.output));
      assertSameBytes('output streamed during the run', example.output, bytes(run.streamed));
      if (asText(example.output) !== null) {
        assert.equal(await page.evaluate(() => window.playground.shown()), asText(example.output), 'the output pane');
      }
      assert.equal(await page.textContent('#steps'), `${run.steps} steps`);
    });
  }
});

// The benchmark programs with the step count that bench/compare checks on the native vm
// (bench/cases/NAME/case, "steps = N"): a number from outside the page. A program that prints
// more than the page keeps is ended at the cut, so its count cannot be the whole run's.
const BENCH = join(REPO, 'bench/cases');
const CUT_BEFORE_THE_END = { '06-print': 'prints 2.8 MB' };

function benchCases() {
  const found = [];
  for (const name of readdirSync(BENCH).sort()) {
    const files = readdirSync(join(BENCH, name));
    const source = files.find((f) => f.endsWith('.src'));
    const steps = existsSync(join(BENCH, name, 'case'))
      ? readFileSync(join(BENCH, name, 'case'), 'utf8').match(/^steps = (\d+)$/m)?.[1]
      : undefined;
    if (source && steps) {
      found.push({ name, source: readFileSync(join(BENCH, name, source), 'utf8'), steps: Number(steps) });
    }
  }
  return found;
}

describe('step counts as the benchmarks record them', () => {
  const cases = benchCases();
  test('there are benchmark programs with recorded step counts', () => {
    assert.ok(cases.length >= 9, `${cases.length} found`);
    for (const name of Object.keys(CUT_BEFORE_THE_END)) assert.ok(cases.some((c) => c.name === name), name);
  });
  for (const c of cases) {
    const what = CUT_BEFORE_THE_END[c.name] ? 'cut before the end' : `${c.steps} steps`;
    test(`${c.name}: ${what}`, async () => {
      await page.evaluate((s) => window.playground.load(s), c.source);
      const run = await runOn(page);
      assert.ok(run.ran, 'the program ran');
      if (CUT_BEFORE_THE_END[c.name]) {
        assert.equal(run.cut, true, `${CUT_BEFORE_THE_END[c.name]}: the run ends at the cut`);
        return;
      }
      assert.equal(run.cut, false);
      assert.equal(await page.textContent('#steps'), `${c.steps} steps`);
    });
  }
});

describe('case folders: listing, a.obj and output byte for byte', () => {
  for (const root of CASE_ROOTS.filter((r) => r !== EXAMPLES)) {
    for (const c of caseFolders(root)) {
      const source = asText(c.source);
      const input = asText(c.input);
      const reason =
        source === null || input === null
          ? 'holds bytes that an editor cannot hold (carriage returns or invalid UTF-8)'
          : c.objectBefore
            ? 'needs an a.obj from before the compilation'
            : false;
      test(`${root}/${c.name}`, { skip: reason }, async () => {
        // Every folder the page can take asserts at least this much.
        const expected = expectedCompile(c);
        assert.ok(expected, 'the folder says whether its source compiles');
        const compiled = await page.evaluate(([s, i]) => window.playground.load(s, i), [
          source,
          input,
        ]);
        assert.equal(compiled.ok, expected.ok, expected.ok ? 'compiles' : 'stops at a compile error');
        if (!expected.ok) {
          if (expected.line) assert.equal(compiled.errorLine, expected.line, 'the error line');
          assert.equal(compiled.aobj, null, 'no a.obj after a compile error');
        }
        if (c.listing) assertSameBytes('listing', c.listing, bytes(compiled.listing));
        if (c.aobj) {
          assert.ok(compiled.aobj !== null, 'a.obj was written');
          assertSameBytes('a.obj', c.aobj, bytes(compiled.aobj));
        }
        // After a compile error the page runs nothing: the vm's side of such a case (the
        // missing "a.obj") is not the page's to show.
        if (c.output && compiled.ok) {
          const run = await runOn(page);
          assertSameBytes('output', c.output, bytes(run.output));
        }
      });
    }
  }
});

describe('compile errors at their line', () => {
  const cases = [
    { source: '; enum wants a number first\n(let g)\n(enum x y)\n(def main () () 0)\n', line: 3 },
    { source: '(nothing)\n(def main () () 0)\n', line: 1 },
    { source: '(def main () ()\n  (do (sys 1 1)\n      (sys 1 2)))\n\n(bad form)\n', line: 5 },
  ];
  for (const { source, line } of cases) {
    test(`error at line ${line}`, async () => {
      const compiled = await page.evaluate((s) => window.playground.load(s), source);
      assert.equal(compiled.ok, false);
      assert.equal(compiled.errorLine, line);
      assert.equal(compiled.aobj, null);
      const listing = bytes(compiled.listing).toString('utf8');
      const errorText = listing.trimEnd().split('\n').pop();
      assert.match(errorText, new RegExp(`^error: .* at line ${line}$`));

      const marked = await page.evaluate(() => {
        const lines = [...document.querySelectorAll('.cm-content .cm-line')];
        const at = lines.findIndex((l) => l.classList.contains('cm-error-line'));
        return {
          count: document.querySelectorAll('.cm-error-line').length,
          index: at + 1,
          text: lines[at]?.textContent,
          gutter: [...document.querySelectorAll('.cm-lineNumbers .cm-error-gutter')].map((g) => g.textContent),
          message: document.querySelector('.cm-error-message')?.textContent,
        };
      });
      assert.equal(marked.count, 1, 'one line is marked');
      assert.equal(marked.index, line);
      assert.equal(marked.text, source.split('\n')[line - 1]);
      assert.deepEqual(marked.gutter, [String(line)]);
      assert.equal(marked.message, errorText);
      assert.equal(await page.getAttribute('#status', 'data-state'), 'error');

      const run = await runOn(page);
      assert.equal(run.ran, false, 'nothing runs after a compile error');
      await page.screenshot({ path: join(ARTIFACTS, `error-line-${line}.png`) });
    });
  }
});

// The checker's findings as squiggles. Each case lists every squiggle it must show, in source
// order: the finding's ID, its line, its column in characters of that line (UTF-16 units, as
// the editor counts them) and the text under it. The warnings are those the checker's own
// table of first findings covers (tests/unit/checker_test.cpp) that an editor can hold (not a
// UTF-16 file or CRLF line ends, which the editor turns into line feeds).
function longSource() {
  let source = '(def main () () (do\n';
  while (source.length < 49990) source += '(sys 1 1)\n';
  return `${source}(sys 1 2)))\n`;
}

const LINT_CASES = [
  { name: 'compile error', source: '(define main () () 0)\n', squiggles: [['compile-error', 1, 2, 'define']] },
  { name: 'compile error below a string with a line feed', source: '(def main () () (sys 1 "é\nx" 5))\n(nothing)\n', squiggles: [['unevaluated', 1, 17, '('], ['string-as-number', 1, 24, '"é\nx'], ['compile-error', 3, 2, 'nothing']] },
  { name: 'undeclared name', source: '(def main () () (sys 1 nothing))\n', squiggles: [['undeclared', 1, 24, 'nothing']] },
  { name: 'non-ASCII before the name', source: '(def main () () (do (sys 2 "é€😀") (sys 1 nothing)))\n', squiggles: [['string-as-number', 1, 28, '"é€😀'], ['undeclared', 1, 43, 'nothing']] },
  { name: 'call before its def', source: '(def main () () (f 1))\n(def f (n) () n)\n', squiggles: [['call-before-def', 1, 18, 'f']] },
  { name: 'nul byte', source: '(def main () () (sys 1 1\0 2))\n', squiggles: [['unevaluated', 1, 17, '('], ['nul-byte', 1, 25, '\0']] },
  { name: 'list for set', source: '(let a)\n(def main () () (set (vec a 0) 5))\n', squiggles: [['unevaluated', 2, 17, '('], ['variable-not-a-name', 2, 22, '('], ['compile-error', 2, 33, ')']] },
  { name: 'list for sys', source: '(def main () () (sys (+ 1 2)))\n', squiggles: [['unevaluated', 1, 17, '('], ['sys-without-number', 1, 22, '('], ['compile-error', 1, 30, ')']] },
  { name: 'modulo', source: '(def main () (a) (sys 1 (% a 2)))\n', squiggles: [['no-such-operator', 1, 25, '(']] },
  { name: 'bare parameters', source: '(def add a b (+ a b))\n(def main () () (sys 1 (add 1 2)))\n', squiggles: [['bare-names', 1, 10, 'a'], ['bare-names', 1, 12, 'b'], ['argument-count', 2, 24, '(']] },
  { name: 'string to sys 1', source: '(def main () () (sys 1 "hi"))\n', squiggles: [['string-as-number', 1, 24, '"hi']] },
  { name: 'let with a value', source: '(let limit 10)\n(def main () () (sys 1 limit))\n', squiggles: [['let-number', 1, 12, '10']] },
  { name: 'read without load', source: '(def main () () (sys 1 (sys 3)))\n', squiggles: [['read-without-load', 1, 29, '3']] },
  { name: 'always recurses', source: '(def count (n) () (count (+ n 1)))\n(def main () () (count 0))\n', squiggles: [['always-recurses', 1, 20, 'count']] },
  { name: 'while unchanged', source: '(def main () (i) (do (set i 1) (while i (sys 1 i))))\n', squiggles: [['while-unchanged', 1, 39, 'i']] },
  { name: 'operands never evaluated', source: '(def main () () (sys 1 (+ 1 2 3)))\n', squiggles: [['unevaluated', 1, 24, '(']] },
  { name: 'input cut', source: longSource(), squiggles: [['input-cut', 4999, 9, ')'], ['compile-error', 4999, 9, ')']] },
  { name: 'nothing to say', source: '(def main () () (sys 1 2))\n', squiggles: [] },
];

// The squiggles as drawn: each mark's severity, line, column (in characters from 1) and text,
// pieces of one mark (split where another decoration begins) joined again.
const drawnSquiggles = (p) =>
  p.evaluate(() => {
    const lines = [...document.querySelectorAll('.cm-content .cm-line')];
    const drawn = [];
    for (const mark of document.querySelectorAll('.cm-lintRange')) {
      const line = mark.closest('.cm-line');
      const before = document.createRange();
      before.setStart(line, 0);
      before.setEnd(mark, 0);
      const severity = mark.className.match(/cm-lintRange-(\w+)/)[1];
      const piece = { severity, line: lines.indexOf(line) + 1, column: before.toString().length + 1, text: mark.textContent };
      const last = drawn.at(-1);
      if (last?.severity === severity && last.line === piece.line && last.column + last.text.length === piece.column) {
        last.text += piece.text;
      } else {
        drawn.push(piece);
      }
    }
    return drawn;
  });

describe('the checker in the editor', () => {
  for (const c of LINT_CASES) {
    test(`squiggles: ${c.name}`, async () => {
      const compiled = await page.evaluate((s) => window.playground.load(s), c.source);
      const lineStarts = [0];
      for (let k = 0; k < c.source.length; ++k) if (c.source[k] === '\n') lineStarts.push(k + 1);
      const expected = c.squiggles.map(([id, line, column, text]) => {
        const from = lineStarts[line - 1] + column - 1;
        assert.equal(c.source.slice(from, from + text.length), text, `the case's own ${id} at ${line}:${column}`);
        return { id, severity: id === 'compile-error' ? 'error' : 'warning', from, to: from + text.length };
      });
      const shown = await page.evaluate(() => window.playground.diagnostics());
      // Squiggles over the same text come in either order.
      const order = (a, b) => a.from - b.from || a.to - b.to || (a.id < b.id ? -1 : 1);
      assert.deepEqual(
        shown.map((d) => ({ id: d.message.match(/\[([a-z0-9-]+)\]$/m)?.[1], severity: d.severity, from: d.from, to: d.to })).sort(order),
        expected.sort(order),
      );
      assert.equal(compiled.ok, !expected.some((e) => e.severity === 'error'), 'an error squiggle exactly when the compiler stops');
      if (lineStarts.length > 100) return; // only the lines in view are drawn
      const pieces = c.squiggles.flatMap(([id, line, column, text]) =>
        text.split('\n').map((part, k) => ({
          severity: id === 'compile-error' ? 'error' : 'warning',
          line: line + k,
          column: k === 0 ? column : 1,
          text: part,
        })),
      );
      assert.deepEqual(await drawnSquiggles(page), pieces);
    });
  }

  test('hover: the message, the hint, the notes and the ID linking to the list of findings', async () => {
    const hover = async (selector) => {
      await page.mouse.move(0, 0);
      await page.hover(selector);
      const tooltip = page.locator('.cm-tooltip-lint');
      await tooltip.waitFor();
      return { text: await tooltip.textContent(), href: await tooltip.locator('a.cm-finding-id').getAttribute('href') };
    };
    await page.evaluate(() => window.playground.load('(def main () () (f 1))\n(def f (n) () n)\n'));
    const warning = await hover('.cm-lintRange-warning');
    assert.match(warning.text, /^`f` is called before its def at 2:6: .*\[call-before-def\]hint: move the def of `f` above/);
    assert.equal(warning.href, 'findings.html#call-before-def');

    await page.evaluate(() => window.playground.load('(def main () () (sys (+ 1 2)))\n'));
    const error = await hover('.cm-lintRange-error');
    await page.screenshot({ path: join(ARTIFACTS, 'checker-hover.png') });
    assert.match(error.text, /^expect \( \(at `\)`\) \[compile-error\].*note \(1:22\): the cause is the warning shown first/);
    assert.equal(error.href, 'findings.html#compile-error');

    // The link's page: one row per ID of the guide's list, the one linked to as the target.
    const guide = readFileSync(join(REPO, 'docs/guide.md'), 'utf8');
    const ids = [...guide.matchAll(/^\| `([a-z0-9-]+)` \| (?:error|warning) \|/gm)].map((m) => m[1]);
    assert.ok(ids.includes('call-before-def') && ids.includes('undeclared'), 'the guide lists the IDs');
    const list = await browser.newPage();
    await list.goto(`${url}${warning.href}`);
    assert.deepEqual(await list.$$eval('tbody tr', (rows) => rows.map((r) => r.id)), ids);
    assert.equal(await list.$eval('tr:target', (r) => r.id), 'call-before-def');
    assert.match(await list.textContent('tr:target'), /a call of a function defined further down.*3\.2 Call only what is defined above/);
    await list.close();
  });

  test('a compile error at its line and column in the file, also below a string with line feeds', async () => {
    const compiled = await page.evaluate(() => window.playground.load('(def main () () (sys 1 "a\nb\nc"))\n(nothing)\n'));
    assert.match(bytes(compiled.listing).toString(), /error: unknown keyword at line 2\n$/, "the compiler's own line");
    assert.equal(await page.textContent('#status'), 'compile error at line 4, column 2');
    const marked = await page.$$eval('.cm-content .cm-line', (lines) => lines.findIndex((l) => l.classList.contains('cm-error-line')) + 1);
    assert.equal(marked, 4);
  });
});

// The semantic tokens of the native language server for source: [{ text, type, declaration }]
// in document order, one per token and line, as the protocol numbers them (UTF-16 units).
async function serverTokens(source) {
  const server = spawn(LSP, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  let buffer = Buffer.alloc(0);
  const answers = new Map();
  server.stdout.on('data', (data) => {
    buffer = Buffer.concat([buffer, data]);
    for (;;) {
      const head = buffer.indexOf('\r\n\r\n');
      if (head < 0) return;
      const length = Number(/Content-Length: (\d+)/i.exec(buffer.subarray(0, head).toString())[1]);
      if (buffer.length < head + 4 + length) return;
      const message = JSON.parse(buffer.subarray(head + 4, head + 4 + length).toString());
      buffer = buffer.subarray(head + 4 + length);
      if (message.id !== undefined) answers.get(message.id)?.(message);
    }
  });
  const send = (message) => {
    const body = Buffer.from(JSON.stringify({ jsonrpc: '2.0', ...message }));
    server.stdin.write(`Content-Length: ${body.length}\r\n\r\n`);
    server.stdin.write(body);
  };
  const request = (id, method, params) =>
    new Promise((resolve) => {
      answers.set(id, resolve);
      send({ id, method, params });
    });
  const init = await request(1, 'initialize', { processId: null, rootUri: null, capabilities: {} });
  const legend = init.result.capabilities.semanticTokensProvider.legend;
  send({ method: 'initialized', params: {} });
  const uri = 'file:///colours.src';
  send({ method: 'textDocument/didOpen', params: { textDocument: { uri, languageId: 'treevm', version: 1, text: source } } });
  const { result } = await request(2, 'textDocument/semanticTokens/full', { textDocument: { uri } });
  await request(3, 'shutdown', null);
  send({ method: 'exit' });
  const lines = source.split('\n');
  const tokens = [];
  let line = 0;
  let character = 0;
  for (let i = 0; i < result.data.length; i += 5) {
    const [dLine, dChar, length, type, modifiers] = result.data.slice(i, i + 5);
    line += dLine;
    character = dLine ? dChar : character + dChar;
    tokens.push({ text: lines[line].slice(character, character + length), type: legend.tokenTypes[type], declaration: modifiers === 1 });
  }
  return tokens;
}

// Every kind of class, a string with a line feed, a comment after code, and a character that
// takes two UTF-16 units, so that a span measured in bytes shows.
const COLOUR_SOURCE = `; colours: 𝄞 every class
(let total)
(enum 3 three four)
(def add (a b) (t)
  (do (set t (+ a b)) ; a sum
      (set total (* t three))
      (sys 1 "two
lines 𝄞")
      t))
(def main () () (add four 2))
`;

describe('the editor colours from the classifier', () => {
  for (const theme of ['light', 'dark']) {
    test(`the classes drawn are the language server's semantic tokens: ${theme}`, async () => {
      const p = await openPage('', { options: { colorScheme: theme } });
      await p.evaluate((s) => window.playground.load(s), COLOUR_SOURCE);
      // The text as drawn, line by line, in runs of the same class: the view may draw one mark
      // as several elements (a squiggle covers a string but its closing quote). No two tokens
      // of the source touch.
      const drawn = await p.$$eval('.cm-content .cm-line', (lines) => {
        const runs = [];
        for (const line of lines) {
          let last = null;
          const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            const e = node.parentElement.closest('[class*="cm-sem-"]');
            if (!e) {
              last = null;
              continue;
            }
            if (last?.className === e.className) {
              runs[runs.length - 1].text += node.textContent;
              continue;
            }
            last = e;
            runs.push({
              text: node.textContent,
              type: [...e.classList].find((c) => c.startsWith('cm-sem-') && c !== 'cm-sem-declaration').slice(7),
              declaration: e.classList.contains('cm-sem-declaration'),
              colour: getComputedStyle(e).color,
            });
          }
        }
        return runs;
      });
      const expected = await serverTokens(COLOUR_SOURCE);
      assert.ok(expected.length > 30, `${expected.length} tokens`);
      assert.deepEqual(new Set(expected.map((t) => t.type)).size, 9, 'every class is in the source');
      assert.deepEqual(drawn.map(({ colour, ...t }) => t), expected);
      // Each class has a colour of its own in the theme; the declaration's is its class's.
      const colourOf = new Map();
      for (const d of drawn) {
        assert.equal(colourOf.get(d.type) ?? d.colour, d.colour, `one colour for ${d.type}`);
        colourOf.set(d.type, d.colour);
      }
      assert.equal(new Set(colourOf.values()).size, 9, [...colourOf].join(', '));
      await p.screenshot({ path: join(ARTIFACTS, `colours-${theme}.png`) });
      await p.context().close();
    });
  }

  test('the colours follow an edit until the next check, then are the new classes', async () => {
    await page.evaluate((s) => window.playground.load(s), '(def main () (x) (sys 1 x))\n');
    await page.click('.cm-content');
    await page.keyboard.press('Control+Home');
    await page.keyboard.type('(let x)\n');
    // Typed: the marks moved with the text, the x of main still a local.
    const moved = await page.evaluate(() => window.playground.colours());
    const text = await page.evaluate(() => window.playground.source());
    assert.deepEqual(moved.map((m) => text.slice(m.from, m.to)), ['def', 'main', 'x', 'sys', '1', 'x']);
    await page.waitForFunction((n) => window.playground.compiles > n, await page.evaluate(() => window.playground.compiles));
    const checked = await page.evaluate(() => window.playground.colours());
    assert.deepEqual(
      checked.map((m) => [text.slice(m.from, m.to), m.classes]),
      [['let', 'cm-sem-keyword'], ['x', 'cm-sem-variable cm-sem-declaration'], ['def', 'cm-sem-keyword'],
        ['main', 'cm-sem-function cm-sem-declaration'], ['x', 'cm-sem-variable cm-sem-declaration'],
        ['sys', 'cm-sem-keyword'], ['1', 'cm-sem-number'], ['x', 'cm-sem-variable']],
    );
  });

  test('parentheses and quotes close as they open; lines go in as the formatter lays them out', async () => {
    const source = () => page.evaluate(() => window.playground.source());
    await page.evaluate(() => window.playground.load(''));
    await page.click('.cm-content');
    await page.keyboard.type('(def f (x) ()');
    assert.equal(await source(), '(def f (x) ())', 'each ( closed, each ) typed over');
    await page.keyboard.press('Enter');
    assert.equal(await source(), '(def f (x) ()\n  )', "a def's body two in");
    await page.keyboard.type('(do "(');
    await page.keyboard.press('End');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Enter');
    assert.equal(await source(), '(def f (x) ()\n  (do "("\n      ))', 'under the first argument; the ( of the string does not count');
    // A new line in the else place of an if goes under the condition, and under the if once
    // "(if " is typed at its start.
    await page.evaluate(() => window.playground.load('(def f (c) ()\n  (if (= c 1) 10'));
    await page.click('.cm-content');
    await page.keyboard.press('Control+End');
    await page.keyboard.press('Enter');
    assert.equal(await source(), '(def f (c) ()\n  (if (= c 1) 10\n      ');
    await page.keyboard.type('(if ');
    assert.equal(await source(), '(def f (c) ()\n  (if (= c 1) 10\n  (if )');
  });
});

describe('the tree picture', () => {
  for (const example of caseFolders(EXAMPLES)) {
    test(`${example.name}: one box per Cell of every function`, async () => {
      await page.selectOption('#examples', example.name);
      await page.click('#tabs button[data-pane=tree]');
      const listing = await page.textContent('#listing');
      const aobj = await page.textContent('#aobj');
      const trees = listingTrees(listing);
      const functions = await page.$$eval('#tree-function option', (o) => o.map((e) => e.value));
      assert.deepEqual([...functions].sort(), [...trees.keys()].sort());
      for (const name of functions) {
        await page.selectOption('#tree-function', name);
        const boxes = await page.$$eval('#tree-picture svg g.cell', (cells) =>
          cells.map((g) => ({
            text: g.querySelector('.atom-text')?.textContent ?? null,
            callee: g.querySelector('.callee')?.textContent ?? null,
          })),
        );
        const drawn = boxes.map((b) => b.text);
        const expected = trees.get(name);
        assert.equal(drawn.length, expected.cells, `${name}: boxes`);
        const atoms = drawn.filter((t) => t !== null).map(mnemonic).sort();
        assert.deepEqual(atoms, expected.mnemonics, `${name}: Atoms`);
        const unresolved = (texts) => texts.filter((t) => !RESOLVED_SLOTS.has(mnemonic(t))).sort();
        assert.deepEqual(unresolved(drawn.filter((t) => t !== null)), unresolved(expected.atoms),
          `${name}: Atoms as the listing writes them, calls numbered alike`);
        // Each call names the function of its number in the symbol section.
        const symbols = objectFunctions(aobj);
        for (const box of boxes.filter((b) => b.text?.startsWith('call.'))) {
          const callee = symbols.get(Number(box.text.slice(5)));
          assert.ok(callee, `${box.text}: a function of that index`);
          assert.equal(box.callee, callee.length > 13 ? `${callee.slice(0, 12)}…` : callee, box.text);
        }
        assert.equal(boxes.filter((b) => b.callee !== null).length, expected.atoms.filter((t) => t.startsWith('call.')).length);
        const arrows = await page.$$eval('#tree-picture svg path.arrow', (a) => a.length);
        const nils = await page.$$eval('#tree-picture svg line.nil', (l) => l.length);
        // Every Cell has two halves; each half is an Atom, an arrow or a nil slash.
        assert.equal(atoms.length + arrows + nils, 2 * expected.cells, `${name}: halves`);
        assert.deepEqual(await drawnArrows(page), objectArrows(aobj)[0].get(name), `${name}: arrows`);
      }
      await page.click('#tabs button[data-pane=listing]');
    });
  }
});

// A function small enough to know by heart. Its Cells as the compiler numbers them ("a.obj"):
//   14 fun.0.0 -> 12;  12 holds 10 (sys.1 ...);  10 sys.1 -> 8;  8 holds 6 (+ ...);
//   6 + -> 4;  4 lit.2 -> 2;  2 lit.3
test('the tree picture: each arrow from its half to its Cell', async () => {
  await page.evaluate(() => window.playground.load('(def main () () (sys 1 (+ 2 3)))\n'));
  await page.click('#tabs button[data-pane=tree]');
  await page.selectOption('#tree-function', 'main');
  const atoms = await page.$$eval('#tree-picture svg g.cell', (cells) =>
    Object.fromEntries(cells.map((g) => [g.dataset.cell, g.querySelector('.atom-text')?.textContent ?? null])),
  );
  assert.deepEqual(atoms, {
    14: 'fun.0.0', 12: null, 10: 'sys.1', 8: null, 6: '+', 4: 'lit.2', 2: 'lit.3',
  });
  assert.deepEqual(await drawnArrows(page), [
    '10.cdr>8', // sys.1 to the Cell that holds (+ 2 3)
    '12.car>10', // the Cell that holds the body to its first Atom
    '14.cdr>12', // the function Node to the Cell that holds its body
    '4.cdr>2', // lit.2 to lit.3
    '6.cdr>4', // + to lit.2
    '8.car>6', // the Cell that holds (+ 2 3) to +
  ]);
  await page.click('#tabs button[data-pane=listing]');
});

// A main of 40 calls and their sums: a tree too large to read at its own size.
const MANY_CALLS = `(def square (x) () (* x x))
(def main () (i) (do (set i 3) ${Array.from({ length: 40 }, (_, k) => `(sys 1 (square (+ i ${k})))`).join(' ')}))
`;

describe('reading a large tree', () => {
  const svgSize = () => page.$eval('#tree-picture svg', (svg) => ({ w: Number(svg.getAttribute('width')), h: Number(svg.getAttribute('height')) }));
  const paneSize = () => page.$eval('#tree-picture', (d) => ({ w: d.clientWidth, h: d.clientHeight, left: d.scrollLeft, top: d.scrollTop }));
  const boxCount = () => page.$$eval('#tree-picture svg g.cell', (g) => g.length);
  let aobj;

  before(async () => {
    aobj = bytes((await page.evaluate((s) => window.playground.load(s), MANY_CALLS)).aobj).toString('latin1');
    await page.click('#tabs button[data-pane=tree]');
    await page.selectOption('#tree-function', 'main');
    await page.click('#tree-actual');
  });
  after(async () => {
    await page.fill('#tree-find', '');
    await page.click('#tree-actual');
    await page.click('#tabs button[data-pane=listing]');
  });

  test('Fit shows the whole tree in the pane', async () => {
    const whole = await svgSize();
    const pane = await paneSize();
    assert.ok(whole.w > pane.w || whole.h > pane.h, 'the tree is larger than the pane at 1:1');
    await page.click('#tree-fit');
    const fitted = await svgSize();
    assert.ok(fitted.w <= pane.w + 0.5 && fitted.h <= pane.h + 0.5, `${fitted.w}x${fitted.h} in ${pane.w}x${pane.h}`);
    assert.ok(fitted.w >= pane.w - 1 || fitted.h >= pane.h - 1, 'and fills it one way');
    assert.ok(Math.abs(fitted.w / fitted.h - whole.w / whole.h) < 0.01, 'the same shape');
    assert.equal(await page.textContent('#tree-zoom'), `${Math.round((fitted.w / whole.w) * 100)}%`);
  });

  test('zoom by the buttons and by Ctrl+wheel about the pointer; drag pans', async () => {
    await page.click('#tree-actual');
    const whole = await svgSize();
    await page.click('#tree-in');
    assert.ok(Math.abs((await svgSize()).w - whole.w * 1.25) < 0.01);
    await page.click('#tree-out');
    await page.click('#tree-out');
    assert.ok(Math.abs((await svgSize()).w - whole.w / 1.25) < 0.01);
    await page.click('#tree-actual');

    // The picture point under the pointer stays under it.
    const box = await page.locator('#tree-picture').boundingBox();
    const at = { x: box.x + 200, y: box.y + 150 };
    const pointUnder = async () => {
      const { w } = await svgSize();
      const { left, top } = await paneSize();
      const scale = w / whole.w;
      return { x: (left + at.x - box.x) / scale, y: (top + at.y - box.y) / scale };
    };
    await page.mouse.move(at.x, at.y);
    const before = await pointUnder();
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -100);
    await page.keyboard.up('Control');
    await page.waitForFunction((w) => Number(document.querySelector('#tree-picture svg').getAttribute('width')) > w, whole.w);
    const after = await pointUnder();
    assert.ok(Math.abs(after.x - before.x) < 2 && Math.abs(after.y - before.y) < 2,
      `(${before.x.toFixed(1)},${before.y.toFixed(1)}) moved to (${after.x.toFixed(1)},${after.y.toFixed(1)})`);

    const start = await paneSize();
    await page.mouse.move(box.x + 300, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(box.x + 250, box.y + 170, { steps: 5 });
    await page.mouse.up();
    const panned = await paneSize();
    assert.deepEqual([panned.left - start.left, panned.top - start.top], [50, 30]);
  });

  test('a click folds the list a Cell holds, and another opens it', async () => {
    await page.click('#tree-fit');
    const all = await boxCount();
    // The first (sys.1 ...) statement: the Cell that holds it, found in "a.obj".
    const [, records] = objectArrows(aobj);
    const holder = await page.$$eval('#tree-picture svg g[data-holds]', (gs) =>
      gs.find((g) => document.querySelector(`g[data-cell="${g.dataset.holds}"] .atom-text`)?.textContent === 'sys.1').dataset.cell);
    const hidden = objectReach(records, records.get(Number(holder)).operand);
    assert.equal(hidden.size, 7, 'sys.1, the Cell holding the call, square, the Cell holding the sum, +, get, lit');
    await page.click(`#tree-picture g[data-cell="${holder}"]`);
    assert.equal(await boxCount(), all - hidden.size);
    assert.equal(await page.textContent(`#tree-picture g[data-cell="${holder}"] .fold-text`), `+${hidden.size} Cells`);
    for (const n of hidden) assert.equal(await page.$(`#tree-picture g[data-cell="${n}"]`), null, `Cell ${n} hidden`);
    const arrows = await drawnArrows(page);
    assert.ok(arrows.every((a) => /^\d+\.(car|cdr)>\d+$/.test(a)), arrows.filter((a) => !/^\d+\.(car|cdr)>\d+$/.test(a)).join(', '));
    assert.match(await page.textContent('#tree-info'), /; 7 folded away$/);
    await page.click(`#tree-picture g[data-cell="${holder}"]`);
    assert.equal(await boxCount(), all);
  });

  test('find marks the calls of a name and opens the folds above them', async () => {
    // Fold the whole body first: the Cell that holds (do ...).
    const body = await page.$$eval('#tree-picture svg g[data-holds]', (gs) =>
      gs.find((g) => document.querySelector(`g[data-cell="${g.dataset.holds}"] .atom-text`)?.textContent === 'do').dataset.cell);
    await page.click(`#tree-picture g[data-cell="${body}"]`);
    assert.ok((await boxCount()) < 10);
    await page.fill('#tree-find', 'squ');
    assert.equal(await page.textContent('#tree-found'), '40 found');
    const found = await page.$$eval('#tree-picture svg g.found', (gs) => gs.map((g) => g.querySelector('.callee').textContent));
    assert.deepEqual(found, Array(40).fill('square'));
    assert.equal(await page.$(`#tree-picture g.folded`), null, 'the fold above them opened');
    await page.fill('#tree-find', 'lit.39');
    assert.equal(await page.textContent('#tree-found'), '1 found');
    await page.press('#tree-find', 'Enter');
    assert.equal(await page.$$eval('#tree-picture svg g.found.current .atom-text', (t) => t.map((e) => e.textContent).join()), 'lit.39');
    await page.fill('#tree-find', 'no such name');
    assert.equal(await page.textContent('#tree-found'), '0 found');
  });
});

test('output past the cap is cut, with a note', async () => {
  await page.evaluate(() => window.playground.load('(def main () () (while 1 (sys 1 1234567)))'));
  const run = await runOn(page);
  const output = bytes(run.output);
  assert.equal(run.cut, true);
  assert.equal(output.length, 1 << 20);
  assertSameBytes('output', Buffer.from('1234567'.repeat(output.length / 7 + 1)).subarray(0, output.length), output);
  assert.match(await page.textContent('#output-note'), /cut after 1048576 bytes/);
  assert.equal(await page.isVisible('#output-note'), true);
});

// The run ends normally with 5 bytes past the cap still in the output buffer: the cap is
// crossed by the flush after the run, which must cut the output as a cross during the run does.
test('output that crosses the cap in the last flush is cut, with a note', async () => {
  // 149797 numbers of 7 digits and a last "12": 5 bytes past the cap, flushed after the run.
  await page.evaluate(
    (s) => window.playground.load(s),
    '(def main () (i) (do (set i 0) (while (< i 149797) (do (sys 1 1234567) (set i (+ i 1)))) (sys 1 12)))',
  );
  const run = await runOn(page);
  assert.equal(run.cut, true);
  const output = bytes(run.output);
  assert.equal(output.length, 1 << 20);
  assertSameBytes('output', Buffer.from('1234567'.repeat(149798)).subarray(0, 1 << 20), output);
  assert.match(await page.textContent('#output-note'), /cut after 1048576 bytes/);
});

// A 40000-Cell list of nils printed again and again: two bytes of output per system call,
// 40000 Cells visited for them, so the run lasts far longer than the test waits.
const LONG_RUN = `(def main () (b i n)
  (do (set n 40000)
      (set b (new (* 2 n)))
      (set i 0)
      (while (< i n)
        (do (setv b (* 2 i) 0)
            (setv b (+ (* 2 i) 1) (if (< (+ i 1) n) (+ b (* 2 (+ i 1))) 0))
            (set i (+ i 1))))
      (while 1 (sys 10 b))))
`;

test('a long run leaves the page responsive and stops', async () => {
  await page.evaluate((s) => window.playground.load(s), LONG_RUN);
  const runs = await page.evaluate(() => window.playground.runs);
  await page.click('#run');
  await page.waitForSelector('#status[data-state=running]');
  await page.waitForTimeout(500);
  // The page answers while the worker runs: a compilation on this thread still goes through.
  const compiled = await page.evaluate(() => window.playground.load('(def main () () (sys 1 7))'));
  assert.equal(compiled.ok, true);
  assert.equal(await page.evaluate(() => window.playground.runs), runs, 'still running');
  await page.click('#stop');
  await page.waitForFunction((n) => window.playground.runs > n, runs);
  assert.equal(await page.evaluate(() => window.playground.stopped), true);
  assert.equal(await page.getAttribute('#status', 'data-state'), 'stopped');
  // The next run starts a fresh worker.
  const run = await runOn(page);
  assertSameBytes('output', Buffer.from('7'), bytes(run.output));
});

describe('how a run ended, in the status and beside the output', () => {
  // The step count is the vm's step_count, which counts the step the limit stopped.
  const limitNote = /the most steps a run may take, 10000001: the vm stopped the next one/;
  const cases = [
    // The backtrace comes from the replay, after the run has ended.
    { name: 'a vm error', source: '(def main () (x) (do (sys 1 5) (sys 2 10) (set x 0) (/ 1 x)))',
      output: '5\nerror: division by zero\n', status: /^vm error: division by zero/, state: 'error',
      note: /^Backtrace, innermost first: main\(x=0\) at line 1:58\.$/, backtrace: true },
    { name: 'the step limit of an endless loop', source: '(def main () () (while 1 0))',
      output: 'error: infinite loop\n\n', status: /^vm error: infinite loop/, state: 'error', note: limitNote,
      steps: 10000002 },
    { name: 'the step limit of a long finite loop',
      source: '(def main () (i) (do (set i 0) (while (< i (* 5000 1000)) (set i (+ i 1))) (sys 1 i)))',
      output: 'error: infinite loop\n\n', status: /^vm error: infinite loop/, state: 'error', note: limitNote,
      steps: 10000002 },
    { name: 'a program that prints an error line of its own',
      source: '(def main () () (do (sys 2 101) (sys 2 114) (sys 2 114) (sys 2 58) (sys 2 10)))',
      output: 'err:\n', status: /^ran: \d+ steps$/, state: 'done', note: null },
    { name: 'system call 13', source: '(def main () () (do (sys 1 1) (sys 13 0) (sys 1 2)))',
      output: '1', status: /^ran: \d+ steps$/, state: 'done', note: null },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await page.evaluate((s) => window.playground.load(s), c.source);
      const backtraces = await page.evaluate(() => window.playground.backtraces ?? 0);
      const run = await runOn(page);
      if (c.backtrace) await page.waitForFunction((n) => window.playground.backtraces > n, backtraces);
      assertSameBytes('output', Buffer.from(c.output), bytes(run.output));
      assert.match(await page.textContent('#status'), c.status);
      assert.equal(await page.getAttribute('#status', 'data-state'), c.state);
      assert.equal(run.stepLimit, c.note === limitNote);
      if (c.steps) assert.equal(run.steps, c.steps);
      if (c.note) {
        assert.match(await page.textContent('#output-note'), c.note);
        assert.equal(await page.getAttribute('#output-note', 'data-state'), 'error');
        assert.equal(await page.isVisible('#output-note'), true);
      } else {
        assert.equal(await page.isVisible('#output-note'), false);
      }
    });
  }
});

// 80000 bytes of lines, more than the vm's output buffer holds, then the endless printing of
// LONG_RUN: the first flush reaches the page while the program still runs.
const PRINT_THEN_RUN = LONG_RUN.replace(
  '(do (set n 40000)',
  '(do (set i 0) (while (< i 10000) (do (sys 1 1234567) (sys 2 10) (set i (+ i 1)))) (set n 40000)',
);

describe('output appears while a program runs and stays when it is stopped', () => {
  const lines = Buffer.from('1234567\n'.repeat(10000));
  const ways = [
    { name: 'Stop', focusAfter: 'run', stop: () => page.click('#stop') },
    { name: 'Escape in the editor', focusAfter: 'editor', stop: () => page.keyboard.press('Escape'), start: '.cm-content' },
  ];
  for (const way of ways) {
    test(way.name, async () => {
      await page.evaluate((s) => window.playground.load(s), PRINT_THEN_RUN);
      const runs = await page.evaluate(() => window.playground.runs);
      if (way.start) {
        await page.click(way.start);
        await page.keyboard.press('Control+Enter');
      } else {
        await page.click('#run');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'stop', 'focus moves to Stop');
      }
      // The vm flushes its 64 KiB buffer when it is full: the first piece is all lines.
      await page.waitForFunction((n) => window.playground.shown().length >= n, 1 << 16, { timeout: 30000 });
      assert.equal(await page.getAttribute('#status', 'data-state'), 'running', 'shown while it runs');
      await way.stop();
      await page.waitForFunction((n) => window.playground.runs > n, runs);
      const run = { ...(await channelFields(page)), shownText: await page.evaluate(() => window.playground.shown()) };
      assert.equal(run.stopped, true);
      assert.equal(await page.getAttribute('#status', 'data-state'), 'stopped');
      const kept = bytes(run.output);
      assert.ok(kept.length >= 1 << 16, `${kept.length} bytes kept`);
      assertSameBytes('output kept after the stop', lines.subarray(0, 1 << 16), kept.subarray(0, 1 << 16));
      if (kept.length >= lines.length) assertSameBytes('the lines', lines, kept.subarray(0, lines.length));
      assert.equal(run.shownText, kept.toString('latin1'), 'the pane shows what was kept');
      assert.match(await page.textContent('#output-note'), new RegExp(`^Stopped: .*\\(${kept.length} bytes\\)`));
      const focused = await page.evaluate(() =>
        document.activeElement.closest('#editor') ? 'editor' : document.activeElement.id);
      assert.equal(focused, way.focusAfter, 'focus after the stop');
    });
  }
});

// A few lines, far less than the vm's output buffer, then LONG_RUN's endless printing of two
// bytes a step, whose buffer would not be full for many seconds.
const FEW_LINES_THEN_RUN = LONG_RUN.replace(
  '(do (set n 40000)',
  '(do (set i 0) (while (< i 3) (do (sys 1 (+ i 40)) (sys 2 10) (set i (+ i 1)))) (set n 40000)',
);

test('Stop keeps the output the vm has not flushed yet', async () => {
  await page.evaluate((s) => window.playground.load(s), FEW_LINES_THEN_RUN);
  const runs = await page.evaluate(() => window.playground.runs);
  await page.click('#run');
  const before = '40\n41\n42\n';
  await page.waitForFunction((n) => window.playground.shown().length > n, before.length, { timeout: 30000 });
  assert.equal(await page.getAttribute('#status', 'data-state'), 'running', 'shown while it runs');
  await page.click('#stop');
  await page.waitForFunction((n) => window.playground.runs > n, runs);
  const run = await channelFields(page);
  assert.equal(run.stopped, true);
  const kept = bytes(run.output).toString('latin1');
  // The loop prints about 20 KB a second: the vm's 64 KiB buffer was far from full.
  assert.ok(kept.length < 1 << 16, `${kept.length} bytes kept: shown before the buffer was full`);
  assert.equal(kept.slice(0, before.length), before, 'the lines before the loop');
  assert.match(kept.slice(before.length), /^(\(\))+\(?$/, 'then the loop\'s own, as far as it went');
  assert.equal(await page.evaluate(() => window.playground.shown()), kept, 'the pane shows what was kept');
});

// 1 MiB in 100000 lines: 51424 of 9 digits and 48576 of 10 (and a line feed each).
const MEBIBYTE_OF_LINES = `(def main () (i b)
  (do (set i 0)
      (set b (* 10000 10000))
      (while (< i 100000)
        (do (if (< i 51424) (sys 1 (+ b i)) (sys 1 (+ (* b 10) i)))
            (sys 2 10)
            (set i (+ i 1))))))
`;

test('1 MiB of output in 100000 lines leaves no frame over 100 ms', async () => {
  await page.evaluate((s) => window.playground.load(s), MEBIBYTE_OF_LINES);
  await page.evaluate(() => {
    const seen = { longest: 0, gap: 0, on: true };
    window.frameWatch = seen;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) seen.longest = Math.max(seen.longest, e.duration);
    }).observe({ type: 'longtask' });
    let last = performance.now();
    const frame = (now) => {
      seen.gap = Math.max(seen.gap, now - last);
      last = now;
      if (seen.on) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  const runs = await page.evaluate(() => window.playground.runs);
  await page.click('#run');
  await page.waitForFunction((n) => window.playground.runs > n, runs, { timeout: RUN_TIMEOUT_MS });
  // The watch ends before the channel's bytes are read: their base64 is the test's, not the page's.
  const watch = await page.evaluate(async () => {
    await new Promise((done) => setTimeout(done, 300)); // the frames after the last piece
    window.frameWatch.on = false;
    return window.frameWatch;
  });
  const run = await channelFields(page);
  const lines = [];
  for (let i = 0; i < 100000; ++i) lines.push(`${i < 51424 ? 100000000 + i : 1000000000 + i}\n`);
  const expected = Buffer.from(lines.join(''));
  assert.equal(expected.length, 1 << 20);
  assert.equal(run.cut, false);
  assertSameBytes('output', expected, bytes(run.output));
  assertSameBytes('output streamed during the run', expected, bytes(run.streamed));
  assert.equal(await page.evaluate(() => window.playground.shown().length), expected.length);
  assert.ok(watch.longest < 100, `a task of ${watch.longest.toFixed(0)} ms`);
  assert.ok(watch.gap < 100, `a frame gap of ${watch.gap.toFixed(0)} ms`);
});

test('Ctrl+Enter runs; the source is kept across a reload and in the link', async () => {
  const source = '; kept\n(def main () () (do (sys 1 (+ 40 2)) (sys 2 10)))\n';
  const input = 'some input\n';
  await page.evaluate(([s, i]) => window.playground.load(s, i), [source, input]);
  await page.click('.cm-content');
  const run = await runOn(page, () => page.keyboard.press('Control+Enter'));
  assertSameBytes('output', Buffer.from('42\n'), bytes(run.output));

  await page.reload();
  await page.waitForFunction(() => window.playground?.ready);
  assert.equal(await page.evaluate(() => window.playground.source()), source);
  assert.equal(await page.evaluate(() => window.playground.input()), input);

  const shares = await page.evaluate(() => window.playground.shares ?? 0);
  await page.click('#share');
  await page.waitForFunction((n) => window.playground.shares > n, shares);
  const fragment = new URL(page.url()).hash;
  assert.match(fragment, /^#z=/);
  const shared = await openPage(fragment);
  assert.equal(await shared.evaluate(() => window.playground.source()), source);
  assert.equal(await shared.evaluate(() => window.playground.input()), input);
  await shared.context().close();
});

describe('never losing work', () => {
  const base64url = (text) => Buffer.from(text).toString('base64url');
  const work = (p) => p.evaluate(() => ({ source: window.playground.source(), input: window.playground.input() }));
  const example = (name) => caseFolders(EXAMPLES).find((e) => e.name === name);
  // Text that deflate cannot shorten much: letters from a fixed pseudo-random sequence.
  const noise = (n) => {
    let x = 12345;
    return Array.from({ length: n }, () => String.fromCharCode(97 + ((x = (x * 1103515245 + 12345) % 2 ** 31) % 26))).join('');
  };
  const allExamples = caseFolders(EXAMPLES).map((e) => e.source.toString('utf8')).join('\n');

  async function share(p, source, input) {
    await p.evaluate(([s, i]) => window.playground.load(s, i), [source, input]);
    const shares = await p.evaluate(() => window.playground.shares ?? 0);
    await p.click('#share');
    await p.waitForFunction((n) => window.playground.shares > n, shares);
    return { link: await p.evaluate(() => window.playground.link), note: await p.textContent('#link-note') };
  }

  const links = [
    { name: 'a source and an input', source: '(def main () () (sys 1 42))\n', input: 'a b\nc\n' },
    { name: 'text beyond ASCII, no input', source: '; naïve ∑ 🌳\n(def main () () 0)\n', input: '' },
    { name: 'every example in one source', source: allExamples, input: 'x '.repeat(1000) },
  ];
  for (const c of links) {
    test(`a shared link opens what was shared: ${c.name}`, async () => {
      const { link, note } = await share(page, c.source, c.input);
      assert.match(new URL(link).hash, /^#z=[A-Za-z0-9_-]+$/);
      const plain = `#src=${base64url(c.source)}&in=${base64url(c.input)}`;
      if (c.source.length > 10000) {
        assert.ok(link.length < plain.length / 2, `${link.length} characters for ${plain.length} uncompressed`);
      }
      assert.equal(/more than 8000/.test(note), link.length > 8000, note);
      const shared = await openPage(new URL(link).hash);
      assert.deepEqual(await work(shared), { source: c.source, input: c.input });
      assert.deepEqual(shared.dialogs, [], 'nothing to ask in a fresh browser');
      await shared.context().close();
    });
  }

  test('a link too long to share is said to be', async () => {
    const { link, note } = await share(page, `; ${noise(12000)}\n(def main () () 0)\n`, '');
    assert.ok(link.length > 8000, `${link.length} characters`);
    assert.match(note, new RegExp(`it is ${link.length} characters long, more than 8000`));
    assert.equal(await page.isVisible('#link-note'), true);
  });

  test('an uncompressed link of the older form still opens', async () => {
    const old = { source: '; old link\n(def main () () (sys 1 7))\n', input: 'in put\n' };
    const p = await openPage(`#src=${base64url(old.source)}&in=${base64url(old.input)}`);
    assert.deepEqual(await work(p), old);
    const q = await openPage(`#src=${base64url(old.source)}`);
    assert.deepEqual(await work(q), { source: old.source, input: '' });
    await p.context().close();
    await q.context().close();
  });

  test('saved programs: saved by name, listed after a reload, opened and deleted', async () => {
    const p = await openPage();
    const first = { source: '; first\n(def main () () (sys 1 1))\n', input: 'one' };
    const second = { source: '; second\n(def main () () (sys 1 2))\n', input: '' };
    const names = () => p.$$eval('#saved option', (o) => o.map((e) => e.value).filter(Boolean));
    for (const [name, program] of [['first', first], ['second', second]]) {
      await p.evaluate(([s, i]) => window.playground.load(s, i), [program.source, program.input]);
      p.answers.push(name);
      await p.click('#save');
      assert.equal(await p.inputValue('#saved'), name, 'the menu shows the program just saved');
    }
    assert.match(p.dialogs.at(-1), /^Save this program as/);
    await p.reload();
    await p.waitForFunction(() => window.playground?.ready);
    assert.deepEqual(await names(), ['first', 'second']);
    assert.deepEqual(await work(p), second, 'the work in progress came back');
    const asked = p.dialogs.length;
    await p.selectOption('#saved', 'first');
    assert.deepEqual(await work(p), first);
    assert.equal(p.dialogs.length, asked, 'saved work is replaced without a question');
    const run = await runOn(p);
    assertSameBytes('output', Buffer.from('1'), bytes(run.output));
    await p.click('#delete');
    assert.match(p.dialogs.at(-1), /^Delete the saved program "first"/);
    assert.deepEqual(await names(), ['second']);
    await p.context().close();
  });

  test('unsaved work is replaced only when the question is answered yes', async () => {
    const p = await openPage();
    const mine = { source: '; mine\n(def main () () (sys 1 3))\n', input: '' };
    const hello = { source: example('hello').source.toString('utf8'), input: example('hello').input.toString('utf8') };
    await p.evaluate((s) => window.playground.load(s), mine.source);

    p.answers.push(false);
    await p.selectOption('#examples', 'hello');
    assert.match(p.dialogs.at(-1), /^Replace your unsaved program with the example "hello"\?/);
    assert.deepEqual(await work(p), mine, 'no: the work stays');
    assert.equal(await p.inputValue('#examples'), '', 'and the menu says so');
    await p.selectOption('#examples', 'hello');
    assert.deepEqual(await work(p), hello, 'yes: the example is in');
    const asked = p.dialogs.length;
    await p.selectOption('#examples', 'sort');
    assert.equal(p.dialogs.length, asked, 'an example as it stands is replaced without a question');

    // A link opened in the same browser, which kept unsaved work.
    await p.evaluate((s) => window.playground.load(s), mine.source);
    const { link } = await share(p, '; linked\n(def main () () 0)\n', '');
    await p.evaluate((s) => window.playground.load(s), mine.source);
    const declined = await openPage(new URL(link).hash, { context: p.context(), answers: [false] });
    assert.match(declined.dialogs[0] ?? '', /^Replace your unsaved program with the program of this link\?/);
    assert.deepEqual(await work(declined), mine);
    const accepted = await openPage(new URL(link).hash, { context: p.context() });
    assert.equal(accepted.dialogs.length, 1);
    assert.deepEqual(await work(accepted), { source: '; linked\n(def main () () 0)\n', input: '' });
    await p.context().close();
  });
});

const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };

describe('every device', () => {
  test('a phone: the header wraps, the status shows, nothing is wider than the screen', async () => {
    const p = await openPage('', { options: PHONE });
    await p.selectOption('#examples', 'sort');
    await runOn(p);
    assert.equal(await p.evaluate(() => document.documentElement.scrollWidth), 390);
    // Every element that is not inside a pane of its own that scrolls lies within the screen.
    const wide = await p.evaluate(() => {
      const inScroller = (e) => e.closest('.cm-scroller, .pane, #tree-picture') !== null;
      return [...document.body.querySelectorAll('*')]
        .filter((e) => !inScroller(e) && e.getClientRects().length > 0)
        .map((e) => ({ what: e.id || e.className || e.tagName, right: e.getBoundingClientRect().right }))
        .filter((e) => e.right > 390.5);
    });
    assert.deepEqual(wide, []);
    const box = (selector) => p.locator(selector).boundingBox();
    await p.evaluate(() => window.scrollTo(0, 0));
    for (const selector of ['#status', '#run', '#stop', '#share', '#examples']) {
      const b = await box(selector);
      assert.ok(b && b.x >= 0 && b.x + b.width <= 390 && b.y >= 0 && b.y + b.height <= 844, `${selector} on the screen`);
    }
    assert.match(await p.textContent('#status'), /^ran: \d+ steps$/);
    assert.ok((await box('#status')).y > (await box('header h1')).y + 10, 'the header wrapped');
    // The panes are stacked: source, then the tabs, then the output.
    const [editor, tabs, output] = [await box('#editor'), await box('#tabs'), await box('#output')];
    assert.ok(editor.y + editor.height <= tabs.y && tabs.y < output.y, 'stacked');
    await p.click('#tab-tree');
    assert.equal(await p.isVisible('#tree-picture svg'), true);
    await p.screenshot({ path: join(ARTIFACTS, 'phone.png') });
    await p.screenshot({ path: join(ARTIFACTS, 'phone-full.png'), fullPage: true });
    await p.context().close();
  });

  const luminance = (p, selector) =>
    p.$eval(selector, (e) => {
      const [r, g, b] = getComputedStyle(e).backgroundColor.match(/\d+/g).map(Number);
      return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
    });

  test('dark mode follows prefers-color-scheme; the switch overrides it and is kept', async () => {
    const p = await openPage('', { options: { colorScheme: 'dark' } });
    assert.equal(await p.getAttribute('html', 'data-theme'), 'dark');
    for (const selector of ['body', '#editor', '#output .cm-editor', '#panes']) {
      assert.ok((await luminance(p, selector)) < 0.2, `${selector} is dark`);
    }
    await p.selectOption('#examples', 'sort');
    await runOn(p);
    await p.click('#tab-tree');
    await p.screenshot({ path: join(ARTIFACTS, 'dark.png') });
    await p.selectOption('#theme', 'light');
    assert.equal(await p.getAttribute('html', 'data-theme'), 'light');
    assert.ok((await luminance(p, '#editor')) > 0.8, 'the editor is light');
    await p.reload();
    await p.waitForFunction(() => window.playground?.ready);
    assert.equal(await p.inputValue('#theme'), 'light', 'the choice is kept');
    assert.equal(await p.getAttribute('html', 'data-theme'), 'light');
    await p.selectOption('#theme', 'auto');
    assert.equal(await p.getAttribute('html', 'data-theme'), 'dark');
    await p.emulateMedia({ colorScheme: 'light' });
    await p.waitForFunction(() => document.documentElement.dataset.theme === 'light', null, { timeout: 5000 });
    await p.context().close();
  });

  test('the editor shows its focus, says how to leave, and Escape then Tab leaves it', async () => {
    const outline = () => page.$eval('#editor', (e) => `${getComputedStyle(e).outlineStyle} ${getComputedStyle(e).outlineWidth}`);
    await page.evaluate(() => window.playground.load('(def main () () 0)\n'));
    await page.click('#stdin');
    assert.match(await outline(), /^none /);
    await page.click('.cm-content');
    assert.equal(await outline(), 'solid 3px');
    const hint = await page.getAttribute('.cm-content', 'aria-describedby');
    assert.match(await page.textContent(`#${hint}`), /press Escape, then Tab/);
    await page.keyboard.press('Control+End');
    await page.keyboard.press('Tab');
    assert.ok(await page.evaluate(() => document.activeElement.closest('#editor') !== null), 'Tab alone indents');
    assert.match(await page.evaluate(() => window.playground.source()), /\n {2}$/);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.closest('#editor')), null, 'Escape, Tab: out');
  });

  test('the tabs are a tab list: arrow keys, Home and End choose', async () => {
    await page.click('#tab-listing');
    const chosen = () => page.evaluate(() => ({
      focused: document.activeElement.id,
      selected: [...document.querySelectorAll('[role=tab][aria-selected=true]')].map((t) => t.id),
      stops: [...document.querySelectorAll('[role=tab]')].filter((t) => t.tabIndex === 0).map((t) => t.id),
      shown: [...document.querySelectorAll('[role=tabpanel]')].filter((e) => e.offsetParent !== null).map((e) => e.id),
    }));
    const expect = (tab, pane) => ({ focused: tab, selected: [tab], stops: [tab], shown: [pane] });
    assert.deepEqual(await chosen(), expect('tab-listing', 'listing'));
    for (const [key, tab, pane] of [
      ['ArrowRight', 'tab-aobj', 'aobj'],
      ['ArrowRight', 'tab-tree', 'tree'],
      ['ArrowRight', 'tab-listing', 'listing'],
      ['ArrowLeft', 'tab-tree', 'tree'],
      ['Home', 'tab-listing', 'listing'],
      ['End', 'tab-tree', 'tree'],
    ]) {
      await page.keyboard.press(key);
      assert.deepEqual(await chosen(), expect(tab, pane), key);
    }
    await page.click('#tab-listing');
  });

  test('focus stays on Run after a run; the status and the output are announced', async () => {
    await page.evaluate(() => window.playground.load('(def main () () (do (sys 1 42) (sys 2 10) (sys 1 7)))\n'));
    await page.focus('#run');
    await runOn(page, () => page.keyboard.press('Enter'));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'run');
    assert.equal(await page.getAttribute('#status', 'aria-live'), 'polite');
    assert.equal(await page.getAttribute('#output-summary', 'aria-live'), 'polite');
    assert.match(await page.textContent('#output-summary'), /^ran: \d+ steps\. Output: 2 lines, beginning 42 \/ 7\.$/);
  });

  const scans = [
    { name: 'a desktop, light', options: {} },
    { name: 'a desktop, dark', options: { colorScheme: 'dark' } },
    { name: 'a phone', options: PHONE },
  ];
  for (const scan of scans) {
    test(`axe finds no serious or critical violation: ${scan.name}`, async () => {
      const p = await openPage('', { options: scan.options });
      await p.selectOption('#examples', 'fibonacci');
      await runOn(p);
      await p.addScriptTag({ path: AXE });
      const found = [];
      for (const tab of ['listing', 'aobj', 'tree', 'replay']) {
        if (tab === 'replay') {
          // The tree pane again, with the run replayed: the step bar, the side panes, the marks.
          await p.click('#walk-replay');
          await p.waitForFunction(() => window.playground.walk.state() !== null, null, { timeout: RUN_TIMEOUT_MS });
        } else {
          await p.click(`#tab-${tab}`);
        }
        const { violations } = await p.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
        for (const v of violations.filter((x) => x.impact === 'serious' || x.impact === 'critical')) {
          found.push(`${tab}: ${v.impact} ${v.id} at ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
        }
      }
      assert.deepEqual(found, []);
      await p.context().close();
    });
  }
});

test('screenshots of each pane', async (t) => {
  await page.selectOption('#examples', 'sort');
  await runOn(page);
  for (const pane of ['listing', 'aobj', 'tree']) {
    await page.click(`#tabs button[data-pane=${pane}]`);
    await page.locator('#right').screenshot({ path: join(ARTIFACTS, `pane-${pane}.png`) });
  }
  await page.locator('#output').screenshot({ path: join(ARTIFACTS, 'pane-output.png') });
  await page.locator('#left').screenshot({ path: join(ARTIFACTS, 'pane-source.png') });
  await page.selectOption('#examples', 'hello');
  await runOn(page);
  await page.click('#tabs button[data-pane=tree]');
  await page.click('#tree-out');
  const whole = join(ARTIFACTS, 'page.png');
  await page.screenshot({ path: whole });
  if (process.env.TREEVM_DOCS_SCREENSHOT) {
    await page.screenshot({ path: process.env.TREEVM_DOCS_SCREENSHOT });
  }
  t.diagnostic(`screenshots in ${ARTIFACTS}`);
});

test('no script error on any page', () => {
  assert.deepEqual(pageErrors, []);
});
