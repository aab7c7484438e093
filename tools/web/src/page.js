// The playground page: the editor, the standard input box, Run and Stop, the listing, "a.obj"
// and tree panes, and the output with its step count. Every compilation and run is the
// project's own C++ code: the compiler module here, the vm module in a worker.
//
// window.playground is the page's channel for tests: the exact bytes of the last run's output
// (base64, since the DOM cannot carry every byte) and of the pieces streamed during it, its
// step count, whether it was cut or stopped, the vm error that ended it, shown() (the output
// pane's text), and load(source, input), which puts a source in as if typed and returns the
// compiler's bytes.
import { loadCompiler } from './compile.js';
import { createColours } from './colour.js';
import { createEditor } from './editor.js';
import { createIndentation } from './indent.js';
import { createOutput } from './output.js';
import { createLint } from './lint.js';
import { Runner } from './runner.js';
import {
  LINK_LIMIT,
  deleteProgram,
  keep,
  keepSetting,
  loadKept,
  loadSetting,
  readFragment,
  saveProgram,
  savedPrograms,
  toBase64,
} from './storage.js';
import { createTreePane } from './tree_pane.js';
import { createWalk } from './walk.js';

const $ = (id) => document.getElementById(id);
const decoder = new TextDecoder();
const encoder = new TextEncoder();
const COMPILE_DELAY_MS = 250; // after the last keystroke
const NOTE_FRAMES = 4; // the frames of a backtrace the output's note names

const status = $('status');
function setStatus(state, text) {
  status.dataset.state = state;
  status.textContent = text;
}

const lastLine = (text) => text.trimEnd().split('\n').pop();

// The colour theme: the switch's choice, kept in this browser; Auto follows the system's
// prefers-color-scheme, also when it changes. Set before anything is drawn.
const darkScheme = matchMedia('(prefers-color-scheme: dark)');
function applyTheme() {
  const choice = $('theme').value;
  const dark = choice === 'dark' || (choice === 'auto' && darkScheme.matches);
  document.documentElement.dataset.theme = dark ? 'dark' : 'light';
}
$('theme').value = loadSetting('theme') ?? 'auto';
applyTheme();
darkScheme.addEventListener('change', applyTheme);
$('theme').addEventListener('change', () => {
  keepSetting('theme', $('theme').value);
  applyTheme();
});

async function start() {
  const [compiler, examples] = await Promise.all([
    loadCompiler(),
    fetch('examples.json').then((response) => response.json()),
  ]);
  const runner = new Runner();
  const output = createOutput($('output'));
  let compiled = null; // the last compilation's result
  const treePane = createTreePane(compiler);
  let running = false;
  let compileTimer = 0;
  // runs and compiles count what was done; the rest describes the last run.
  // The bytes are turned into base64 only when a test reads them, never during a run.
  const bytesOf = { output: new Uint8Array(), streamed: new Uint8Array() };
  const channel = { runs: 0, compiles: 0, ran: false, steps: 0, cut: false, stopped: false, error: '', stepLimit: false };
  for (const name of Object.keys(bytesOf)) {
    Object.defineProperty(channel, name, { enumerable: true, get: () => toBase64(bytesOf[name]) });
  }

  const same = (a, b) => a.source === b.source && a.input === b.input;
  // Work that nothing else holds: not empty, not an example as it stands, not a saved program.
  const unsaved = (work) =>
    work.source.trim() !== '' && !examples.some((e) => same(e, work)) && !savedPrograms().some((p) => same(p, work));

  const kept = loadKept();
  const linked = location.hash.length > 1 ? await readFragment(location.hash.slice(1)) : null;
  let first = kept ?? examples.find((e) => e.name === 'hello') ?? examples[0];
  if (linked && !(kept && unsaved(kept) && !same(kept, linked) && !confirmReplace('the program of this link'))) {
    first = linked;
  }
  const editor = createEditor({
    parent: $('editor'),
    text: first.source,
    indentation: createIndentation(compiler.module),
    onChange: () => {
      walk.clear(); // the replay was of the text before the change
      showMenus();
      linkNote(''); // it spoke of the link of the text before the change
      scheduleCompile();
    },
    onRun: () => run(),
  });
  const lint = createLint(compiler.module, editor.view);
  const colours = createColours(compiler.module, editor.view);
  const stdin = $('stdin');
  stdin.value = first.input;
  stdin.addEventListener('input', () => {
    walk.clear();
    keep(editor.text(), stdin.value);
    showMenus();
  });
  const work = () => ({ source: editor.text(), input: stdin.value });
  const treeTab = $('tab-tree');
  const walk = createWalk({ editor, treePane, chooseTree: (name) => treePane.choose(name) });

  for (const example of examples) {
    const option = document.createElement('option');
    option.value = option.textContent = example.name;
    $('examples').appendChild(option);
  }
  $('examples').addEventListener('change', () => {
    const example = examples.find((e) => e.name === $('examples').value);
    if (example) open(example, `the example "${example.name}"`);
    else showMenus();
  });

  // The examples menu and the saved programs' menu show the entry that holds what is in the
  // editor and the input box, if one does.
  function showMenus() {
    const now = work();
    $('examples').value = examples.find((e) => same(e, now))?.name ?? '';
    const menu = $('saved');
    const list = savedPrograms();
    menu.replaceChildren(new Option(list.length ? '(choose one)' : '(none yet)', ''));
    for (const p of list) menu.appendChild(new Option(p.name, p.name));
    menu.value = list.find((p) => same(p, now))?.name ?? '';
    $('delete').disabled = !menu.value;
  }

  function confirmReplace(what) {
    return window.confirm(`Replace your unsaved program with ${what}? Save it first to keep it.`);
  }

  // Puts a program in place of the work in progress, asking first when that is unsaved.
  function open(program, what) {
    if (unsaved(work()) && !same(work(), program) && !confirmReplace(what)) {
      showMenus();
      return false;
    }
    editor.setText(program.source);
    stdin.value = program.input;
    clearOutput();
    compileNow();
    showMenus();
    return true;
  }

  $('saved').addEventListener('change', () => {
    const program = savedPrograms().find((p) => p.name === $('saved').value);
    if (program) open(program, `the saved program "${program.name}"`);
  });
  $('save').addEventListener('click', () => {
    const name = window.prompt('Save this program as', $('saved').value || '')?.trim();
    if (!name) return;
    const existing = savedPrograms().find((p) => p.name === name);
    if (existing && !same(existing, work()) && !window.confirm(`Replace the saved program "${name}"?`)) return;
    const saved = saveProgram(name, editor.text(), stdin.value);
    showMenus();
    linkNote(saved ? `Saved as "${name}" in this browser.` : 'This browser refused to store the program.');
  });
  $('delete').addEventListener('click', () => {
    const name = $('saved').value;
    if (name && window.confirm(`Delete the saved program "${name}"?`)) {
      deleteProgram(name);
      showMenus();
    }
  });
  showMenus();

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
    colours.show(source); // classes the source the checker just read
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
    treePane.update(compiled);
    return compiled;
  }

  // The tabs as a tab list: the chosen one is the list's one stop for Tab; the arrow keys,
  // Home and End choose another.
  const tabs = [...document.querySelectorAll('#tabs [role=tab]')];
  function choose(tab) {
    for (const other of tabs) {
      const on = other === tab;
      other.classList.toggle('active', on);
      other.setAttribute('aria-selected', String(on));
      other.tabIndex = on ? 0 : -1;
      $(other.dataset.pane).classList.toggle('active', on);
    }
    if (tab.dataset.pane === 'tree') treePane.show();
  }
  for (const tab of tabs) {
    tab.addEventListener('click', () => choose(tab));
    tab.addEventListener('keydown', (event) => {
      const at = tabs.indexOf(tab);
      const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[event.key];
      if (to === undefined) return;
      event.preventDefault();
      const next = tabs[(to + tabs.length) % tabs.length];
      choose(next);
      next.focus();
    });
  }

  function clearOutput(text = '') {
    output.reset(text);
    $('steps').textContent = '';
    note('');
  }

  function note(text, state = 'note') {
    $('output-note').textContent = text;
    $('output-note').dataset.state = state;
    $('output-note').hidden = !text;
  }

  const joined = (chunks) => {
    const all = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
    chunks.reduce((at, c) => (all.set(c, at), at + c.length), 0);
    return all;
  };

  // Focus that sat on a button the run disables goes to the one that takes over.
  function moveFocus(from, to) {
    if (document.activeElement === from || document.activeElement === document.body) to.focus();
  }

  async function run() {
    if (running) return;
    const result = compileNow();
    Object.assign(channel, { ran: false, steps: 0, cut: false, stopped: false, error: '', stepLimit: false });
    bytesOf.output = bytesOf.streamed = new Uint8Array();
    if (!result.ok) {
      clearOutput('(not run: the source did not compile)');
      channel.runs += 1;
      return;
    }
    running = true;
    $('run').disabled = true;
    $('stop').disabled = false;
    moveFocus($('run'), $('stop'));
    setStatus('running', 'running…');
    clearOutput();
    walk.clear();
    const ran = work();
    const chunks = [];
    const done = await runner.run(result.aobj, encoder.encode(stdin.value), (chunk) => {
      chunks.push(chunk);
      output.append(chunk);
    });
    output.finish();
    running = false;
    $('run').disabled = false;
    $('stop').disabled = true;
    moveFocus($('stop'), $('run'));
    const streamed = joined(chunks);
    bytesOf.streamed = streamed;
    if (done.stopped) {
      channel.stopped = true;
      bytesOf.output = streamed;
      setStatus('stopped', 'stopped');
      note(`Stopped: the output above is what the vm had flushed by then (${streamed.length} bytes).`);
    } else if (done.failed) {
      setStatus('error', 'the vm module failed');
      note(`The vm module failed: ${done.failed}`, 'error');
    } else {
      bytesOf.output = done.output;
      Object.assign(channel, {
        ran: true,
        steps: done.steps,
        cut: done.cut,
        error: done.error,
        stepLimit: done.stepLimit,
      });
      // The pieces make up the output; should they not, the output itself is shown.
      if (streamed.length !== done.output.length) output.reset(decoder.decode(done.output));
      $('steps').textContent = `${done.steps} steps`;
      const notes = [];
      if (done.stepLimit) {
        notes.push(
          `The run took the most steps a run may take, ${done.maxSteps}: the vm stopped the next one and ` +
            'reports that as an infinite loop.',
        );
      }
      if (done.error) setStatus('error', `vm error: ${done.error} (after ${done.steps} steps)`);
      else setStatus('done', `ran: ${done.steps} steps`);
      if (done.cut) {
        notes.push(`Output cut after ${done.output.length} bytes: the run was ended there.`);
      }
      if (done.inputCut) notes.push('Standard input was cut to the input buffer of the vm module.');
      note(notes.join(' '), done.error ? 'error' : 'note');
    }
    announce(done);
    channel.runs += 1;
    if (done.error) showBacktrace(ran, done);
  }

  // A run that stopped with a vm error runs again under the recording: the tree pane shows its
  // end, the frames marked in the source and in the tree, and the note lists the frames.
  async function showBacktrace(ran, done) {
    choose(treeTab);
    const answer = await walk.replay(ran.source, ran.input);
    if (answer.state) {
      const frames = answer.state.frames.slice(0, NOTE_FRAMES).map(
        (f) => `${f.function}(${f.variables.map((v) => `${v.name}=${v.value}`).join(' ')}) at line ${f.line}:${f.column}`,
      );
      const left = answer.state.frames.length - frames.length + answer.state.framesLeftOut;
      const more = left ? `; and ${left} more (the Tree tab lists them)` : '';
      const before = $('output-note').hidden ? '' : `${$('output-note').textContent} `;
      note(`${before}Backtrace, innermost first: ${frames.join('; ') || 'no function'}${more}.`, 'error');
    }
    channel.backtraces = (channel.backtraces ?? 0) + 1;
  }

  // What a screen reader hears after a run: how it ended and the beginning of its output.
  function announce(done) {
    const lines = output.text().split('\n');
    const start = lines.slice(0, 3).join(' / ').slice(0, 200);
    const count = lines.at(-1) === '' ? lines.length - 1 : lines.length;
    $('output-summary').textContent = `${status.textContent}. Output: ${count} lines${start ? `, beginning ${start}` : ''}.`;
  }

  $('run').addEventListener('click', () => run());
  $('stop').addEventListener('click', () => runner.stop());
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && running) {
      event.preventDefault();
      runner.stop();
    }
  });
  stdin.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      run();
    }
  });
  function linkNote(text) {
    $('link-note').textContent = text;
    $('link-note').hidden = !text;
  }

  $('share').addEventListener('click', async () => {
    await keep(editor.text(), stdin.value);
    const link = location.href;
    let copied = true;
    try {
      await navigator.clipboard.writeText(link);
    } catch {
      copied = false;
    }
    const where = copied ? 'Link copied' : 'The link is in the address bar';
    channel.link = link;
    channel.shares = (channel.shares ?? 0) + 1;
    linkNote(
      link.length > LINK_LIMIT
        ? `${where}, but it is ${link.length} characters long, more than ${LINK_LIMIT}: many places cut ` +
            'links that long. Save the program here, or share its source as a file.'
        : `${where} (${link.length} characters).`,
    );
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
  channel.shown = () => output.text();
  channel.diagnostics = () => lint.shown();
  channel.colours = () => colours.shown();
  channel.input = () => stdin.value;
  channel.walk = walk;
  window.playground = channel;
  compileNow();
  $('run').disabled = false;
  channel.ready = true;
}

start().catch((error) => {
  setStatus('error', `could not start: ${error.message}`);
  throw error;
});
