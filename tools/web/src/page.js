// The playground page: the editor, the standard input box, Run and Stop, the listing, "a.obj"
// and tree panes, and the output with its step count. Every compilation and run is the
// project's own C++ code: the compiler module here, the vm module in a worker.
//
// window.playground is the page's channel for tests: the exact bytes of the last run's output
// (base64, since the DOM cannot carry every byte), its step count and whether it was cut, and
// load(source, input), which puts a source in as if typed and returns the compiler's bytes.
import { loadCompiler } from './compile.js';
import { createEditor } from './editor.js';
import { createLint } from './lint.js';
import { Runner } from './runner.js';
import { keep, linkFragment, loadKept, toBase64 } from './storage.js';
import { drawTree } from './tree.js';

const $ = (id) => document.getElementById(id);
const decoder = new TextDecoder();
const encoder = new TextEncoder();
const COMPILE_DELAY_MS = 250; // after the last keystroke

const status = $('status');
function setStatus(state, text) {
  status.dataset.state = state;
  status.textContent = text;
}

const lastLine = (text) => text.trimEnd().split('\n').pop();

async function start() {
  const [compiler, examples] = await Promise.all([
    loadCompiler(),
    fetch('examples.json').then((response) => response.json()),
  ]);
  const runner = new Runner();
  let compiled = null; // the last compilation's result
  let treeCells = null; // Cells of the chosen function, read from that compilation
  let drawn = null; // { words, zoom } of the picture on show: an unchanged tree is not redrawn
  let running = false;
  let compileTimer = 0;
  // runs and compiles count what was done; the rest describes the last run.
  const channel = { runs: 0, compiles: 0, ran: false, output: '', steps: 0, cut: false, stopped: false };

  const kept = loadKept();
  const first = kept ?? examples.find((e) => e.name === 'hello') ?? examples[0];
  const editor = createEditor({
    parent: $('editor'),
    text: first.source,
    onChange: () => {
      $('examples').value = examples.find((e) => e.source === editor.text())?.name ?? '';
      scheduleCompile();
    },
    onRun: () => run(),
  });
  const lint = createLint(compiler.module, editor.view);
  const stdin = $('stdin');
  stdin.value = first.input;
  stdin.addEventListener('input', () => keep(editor.text(), stdin.value));

  for (const example of examples) {
    const option = document.createElement('option');
    option.value = option.textContent = example.name;
    $('examples').appendChild(option);
  }
  $('examples').value = examples.find((e) => e.source === first.source)?.name ?? '';
  $('examples').addEventListener('change', () => {
    const example = examples.find((e) => e.name === $('examples').value);
    if (!example) return;
    editor.setText(example.source);
    stdin.value = example.input;
    clearOutput();
    compileNow();
  });

  function scheduleCompile() {
    clearTimeout(compileTimer);
    compileTimer = setTimeout(compileNow, COMPILE_DELAY_MS);
  }

  function compileNow() {
    clearTimeout(compileTimer);
    const source = editor.text();
    keep(source, stdin.value);
    compiled = compiler.compile(source);
    // The checker's finding of the error places it in the file, with its column.
    const at = lint.show(source).find((f) => f.id === 'compile-error') ?? { line: compiled.errorLine };
    channel.compiles += 1;
    const listing = decoder.decode(compiled.listing);
    $('listing').textContent = listing;
    if (compiled.ok) {
      $('aobj').textContent = decoder.decode(compiled.aobj);
      editor.clearError();
      if (!running) setStatus('ready', 'compiled');
    } else {
      $('aobj').textContent = '(no a.obj: the compiler stopped at an error)';
      editor.showError(at.line, lastLine(listing));
      const column = at.column ? `, column ${at.column}` : '';
      if (!running) setStatus('error', `compile error at line ${at.line}${column}`);
    }
    chooseFunctions();
    return compiled;
  }

  // The tree pane's function menu keeps the chosen name while that function exists.
  function chooseFunctions() {
    const menu = $('tree-function');
    const chosen = menu.value || 'main';
    menu.replaceChildren();
    for (const f of compiled.functions) {
      const option = document.createElement('option');
      option.value = f.name;
      option.textContent = f.name;
      option.dataset.index = f.index;
      menu.appendChild(option);
    }
    if (compiled.functions.some((f) => f.name === chosen)) menu.value = chosen;
    treeCells = null;
    if (activePane() === 'tree') showTree();
  }

  function showTree() {
    const picture = $('tree-picture');
    const option = $('tree-function').selectedOptions[0];
    if (!compiled?.ok || !option) {
      picture.replaceChildren();
      drawn = null;
      $('tree-info').textContent = compiled?.ok ? 'no function' : 'no tree: the source did not compile';
      return;
    }
    const index = Number(option.dataset.index);
    if (!treeCells || treeCells.index !== index) {
      treeCells = { index, ...compiler.tree(index) };
    }
    const root = treeCells.words[0] ?? 0; // the function Node comes first
    const zoom = Number($('tree-zoom').value);
    const { words } = treeCells;
    const same = drawn?.zoom === zoom && drawn.words.length === words.length &&
      drawn.words.every((w, k) => w === words[k]);
    if (!same) drawTree(picture, treeCells.cells, root, zoom);
    drawn = { words, zoom };
    $('tree-info').textContent =
      `${treeCells.cells.size} Cells from Node ${root}, as "a.obj" holds them after resolution`;
  }
  $('tree-function').addEventListener('change', showTree);
  $('tree-zoom').addEventListener('change', showTree);

  const activePane = () => document.querySelector('#tabs button.active').dataset.pane;
  for (const tab of document.querySelectorAll('#tabs button')) {
    tab.addEventListener('click', () => {
      for (const other of document.querySelectorAll('#tabs button')) {
        const on = other === tab;
        other.classList.toggle('active', on);
        $(other.dataset.pane).classList.toggle('active', on);
      }
      if (tab.dataset.pane === 'tree') showTree();
    });
  }

  function clearOutput() {
    $('output').textContent = '';
    $('steps').textContent = '';
    $('output-note').hidden = true;
  }

  function note(text) {
    $('output-note').textContent = text;
    $('output-note').hidden = !text;
  }

  async function run() {
    if (running) return;
    const result = compileNow();
    Object.assign(channel, { ran: false, output: '', steps: 0, cut: false, stopped: false });
    if (!result.ok) {
      clearOutput();
      $('output').textContent = '(not run: the source did not compile)';
      channel.runs += 1;
      return;
    }
    running = true;
    $('run').disabled = true;
    $('stop').disabled = false;
    setStatus('running', 'running…');
    $('output').classList.add('stale');
    const done = await runner.run(result.aobj, encoder.encode(stdin.value));
    running = false;
    $('run').disabled = false;
    $('stop').disabled = true;
    $('output').classList.remove('stale');
    clearOutput();
    if (done.stopped) {
      channel.stopped = true;
      setStatus('stopped', 'stopped');
      $('output').textContent = '(stopped)';
    } else if (done.failed) {
      setStatus('error', 'the vm module failed');
      $('output').textContent = `(the vm module failed: ${done.failed})`;
    } else {
      Object.assign(channel, {
        ran: true,
        output: toBase64(done.output),
        steps: done.steps,
        cut: done.cut,
      });
      $('output').textContent = decoder.decode(done.output);
      $('steps').textContent = `${done.steps} steps`;
      setStatus('done', `ran: ${done.steps} steps`);
      const notes = [];
      if (done.cut) {
        notes.push(`Output cut after ${done.output.length} bytes: the run was ended there.`);
      }
      if (done.inputCut) notes.push('Standard input was cut to the input buffer of the vm module.');
      note(notes.join(' '));
    }
    channel.runs += 1;
  }

  $('run').addEventListener('click', () => run());
  $('stop').addEventListener('click', () => runner.stop());
  stdin.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      run();
    }
  });
  $('share').addEventListener('click', async () => {
    const link = `${location.origin}${location.pathname}#${linkFragment(editor.text(), stdin.value)}`;
    history.replaceState(null, '', link);
    try {
      await navigator.clipboard.writeText(link);
      setStatus(status.dataset.state, 'link copied');
    } catch {
      setStatus(status.dataset.state, 'the link is in the address bar');
    }
  });

  // For tests: puts a source and an input into the page as if typed, compiles it and returns
  // the listing and "a.obj" as base64 (null when no "a.obj" was written).
  channel.load = (source, input = '') => {
    editor.setText(source);
    stdin.value = input;
    const result = compileNow();
    return {
      ok: result.ok,
      listing: toBase64(result.listing),
      aobj: result.aobj ? toBase64(result.aobj) : null,
      errorLine: result.errorLine,
    };
  };
  channel.source = () => editor.text();
  channel.diagnostics = () => lint.shown();
  channel.input = () => stdin.value;
  window.playground = channel;
  compileNow();
  $('run').disabled = false;
  channel.ready = true;
}

start().catch((error) => {
  setStatus('error', `could not start: ${error.message}`);
  throw error;
});
