// The playground in a real browser: headless Chromium (the system's own) driven through
// playwright-core. The page is served from build-web/tools/web/site on 127.0.0.1. Outputs, listings
// and "a.obj" files are compared byte for byte through the page's channel (window.playground),
// which hands them over as base64. Screenshots go to TREEVM_WEB_ARTIFACTS (a folder below the
// system's temporary folder by default), never into the repository, unless
// TREEVM_DOCS_SCREENSHOT names the file that the README shows.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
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

// A page in a context of its own: its storage starts empty.
async function openPage(fragment = '') {
  const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
  const p = await context.newPage();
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
  return p.evaluate(() => {
    const { source, input, load, ...fields } = window.playground;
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
    trees.set(lines[k - 1], { cells: atoms.length + lists, mnemonics: atoms.map(mnemonic).sort() });
  }
  return trees;
}

const mnemonic = (atomText) => atomText.split('.')[0];

// The arrows a function's tree must have, read from "a.obj" (not from the tree pane): for each
// Cell reached from the function's Node, "N.car>M" when its car is Cell M and "N.cdr>M" when
// its cdr is. A record is "address flag opcode operand cdr"; flag 0 is a Cell whose car is the
// operand, flag 1 an Atom.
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
    const seen = new Set();
    const stack = [root];
    while (stack.length > 0) {
      const n = stack.pop();
      if (seen.has(n) || !records.has(n)) continue;
      seen.add(n);
      const { flag, operand, cdr } = records.get(n);
      if (flag === 0 && operand !== 0) found.push(`${n}.car>${operand}`), stack.push(operand);
      if (cdr !== 0) found.push(`${n}.cdr>${cdr}`), stack.push(cdr);
    }
    arrows.set(name, found.sort());
  }
  return arrows;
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
          gutter: [...document.querySelectorAll('.cm-error-gutter')].map((g) => g.textContent),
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
        const drawn = await page.$$eval('#tree-picture svg g.cell', (cells) =>
          cells.map((g) => g.querySelector('.atom-text')?.textContent ?? null),
        );
        const expected = trees.get(name);
        assert.equal(drawn.length, expected.cells, `${name}: boxes`);
        const atoms = drawn.filter((t) => t !== null).map(mnemonic).sort();
        assert.deepEqual(atoms, expected.mnemonics, `${name}: Atoms`);
        const arrows = await page.$$eval('#tree-picture svg path.arrow', (a) => a.length);
        const nils = await page.$$eval('#tree-picture svg line.nil', (l) => l.length);
        // Every Cell has two halves; each half is an Atom, an arrow or a nil slash.
        assert.equal(atoms.length + arrows + nils, 2 * expected.cells, `${name}: halves`);
        assert.deepEqual(await drawnArrows(page), objectArrows(aobj).get(name), `${name}: arrows`);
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

  await page.click('#share');
  const fragment = new URL(page.url()).hash;
  assert.match(fragment, /^#src=/);
  const shared = await openPage(fragment);
  assert.equal(await shared.evaluate(() => window.playground.source()), source);
  assert.equal(await shared.evaluate(() => window.playground.input()), input);
  await shared.context().close();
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
  await page.selectOption('#tree-zoom', '0.75');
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
