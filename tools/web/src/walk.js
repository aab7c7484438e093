// The walk replayed: after a run, the replay module (in its own worker, loaded on first use)
// runs the program again under the recording, with the same source and input, and the page
// steps through it. At each step the Cell the evaluator enters is lit in the tree picture, the
// values returned since the step before stand on their Cells, the frame's parameters and locals
// stand by name beside its fun box, the current Cell's source span and each frame's are marked
// in the editor, and the side panes show the frames (the backtrace), the globals, the heap and
// the output up to that step. Forward, back, a slider over every step the recording reaches,
// and the debugger's own break and continue commands for the breakpoints set in the gutter; a
// heat map of steps per Cell and per line, and the run's profile as a flame graph.
import { Replayer } from './replay.js';
import { CAR_H, CAR_W, ROW_CDR_W, escape } from './tree.js';
import { createWalkMarks } from './walk_marks.js';

// The flame graph and its d3 modules are a bundle of their own (flame.js in the site), fetched
// the first time a heat map is shown; a computed address keeps the bundler from inlining it.
const loadFlame = () => import(new URL('flame.js', document.baseURI).href);

const $ = (id) => document.getElementById(id);
const decoder = new TextDecoder();
const variablesText = (f) => f.variables.map((v) => `${v.name}=${v.value}`).join(' ');

// Scrolls the picture, and nothing around it, so that element is in sight.
function showInside(picture, element) {
  const pane = picture.getBoundingClientRect();
  const box = element.getBoundingClientRect();
  if (box.left < pane.left) picture.scrollLeft -= pane.left - box.left;
  else if (box.right > pane.right) picture.scrollLeft += Math.min(box.right - pane.right, box.left - pane.left);
  if (box.top < pane.top) picture.scrollTop -= pane.top - box.top;
  else if (box.bottom > pane.bottom) picture.scrollTop += Math.min(box.bottom - pane.bottom, box.top - pane.top);
}

export function createWalk({ editor, treePane, chooseTree }) {
  const replayer = new Replayer();
  const marks = createWalkMarks(editor.view, toggleBreakpoint);
  const breakpoints = new Set();
  let recording = null; // { source, input, output, cut, latest, profile }
  let state = null; // the state at the step shown
  let heat = false;
  let busy = Promise.resolve();
  let generation = 0; // counts the clears: a replay answered after one is of text gone since

  const buttons = ['walk-start', 'walk-back', 'walk-forward', 'walk-end', 'walk-reverse', 'walk-continue', 'walk-heat'];
  const enable = (on) => {
    for (const id of buttons) $(id).disabled = !on;
    $('walk-slider').disabled = !on;
  };
  enable(false);

  // One request at a time, in the order asked.
  const serial = (work) => (busy = busy.then(work, work));

  function toggleBreakpoint(line) {
    if (!breakpoints.delete(line)) breakpoints.add(line);
    marks.breakpoints([...breakpoints]);
  }

  // Runs source with input under the recording; shows the state at its end.
  function replay(source, input) {
    const asked = generation;
    return serial(async () => {
      $('walk-step').textContent = 'replaying the run under the recording…';
      let answer;
      try {
        answer = await replayer.request('run', { source, input });
      } catch (error) {
        answer = { error: `the replay module failed: ${error.message}` };
      }
      if (asked !== generation) {
        $('walk-step').textContent = '';
        return { error: 'the source or the input changed' };
      }
      if (answer.error) {
        recording = null;
        $('walk-step').textContent = `not replayed: ${answer.error}`;
        enable(false);
        return answer;
      }
      recording = { source, input, output: answer.output, cut: answer.cut, latest: answer.state.step, profile: null };
      const slider = $('walk-slider');
      slider.min = answer.state.earliest;
      slider.max = answer.state.step;
      enable(true);
      $('walk-side').hidden = false;
      show(answer.state);
      return answer;
    });
  }

  const request = (kind, fields) =>
    serial(async () => {
      if (!recording) return null;
      const answer = await replayer.request(kind, fields);
      show(answer.state);
      if (answer.said !== undefined) $('walk-said').textContent = answer.said.trimEnd();
      return answer;
    });
  const goto = (step) => request('goto', { step: Number(step) });
  const command = (line) => request('command', { line });
  // The breakpoints of the gutter become the debugger's, then the motion runs.
  const toBreakpoint = (motion) =>
    command('delete').then(async () => {
      for (const line of [...breakpoints].sort((a, b) => a - b)) await command(`break ${line}`);
      return command(motion);
    });

  function frameText(f) {
    const place = f.line ? `line ${f.line}:${f.column}` : 'no place';
    const vars = f.built ? `(${variablesText(f)})` : ' (entering: no frame yet)';
    return `${f.function}${vars} at ${place}`;
  }

  function show(next) {
    state = next;
    $('walk-said').textContent = ''; // a command's reply is shown after its state
    const r = recording;
    const slider = $('walk-slider');
    slider.value = state.step;
    const where =
      state.phase === 'vm error'
        ? `the run stopped with a vm error at step ${state.step}: ${state.message}`
        : state.phase === 'ended'
          ? `the run ended at step ${state.step}`
          : `step ${state.step} of ${r.latest}`;
    const reach = state.forgot ? ` (the recording reaches back to step ${state.earliest} only)` : '';
    $('walk-step').textContent = `${where}${reach}`;
    const list = $('walk-frames');
    list.replaceChildren();
    for (const f of state.frames) {
      const item = list.appendChild(document.createElement('li'));
      const link = item.appendChild(document.createElement('button'));
      link.className = 'walk-frame-link';
      link.textContent = frameText(f);
      link.addEventListener('click', () => chooseTree(f.function));
    }
    if (state.framesLeftOut) {
      list.appendChild(document.createElement('li')).textContent = `… and ${state.framesLeftOut} frames further out`;
    }
    if (state.frames.length === 0) list.appendChild(document.createElement('li')).textContent = '(no function in progress)';
    $('walk-globals').textContent = state.globals.map((g) => `${g.name} = ${g.value}`).join('\n') || '(no globals)';
    const blocks = state.heapBlocks.map(
      ([first, size, words]) => `${first}: ${size} Words  ${words.join(' ')}${size > words.length ? ' …' : ''}`,
    );
    $('walk-heap').textContent = [
      `heap_top ${state.heapTop}, sp ${state.sp}; the token area at ${state.tokenArea}`,
      ...(blocks.length ? ['blocks of new, oldest first:', ...blocks] : ['no block of new yet']),
    ].join('\n');
    $('walk-output').textContent = decoder.decode(r.output.subarray(0, state.outputBytes));
    $('walk-last').textContent = `(the value returned last: ${state.lastValue})`;
    marks.show(state.span, state.frames.map((f) => f.span));
    if (state.frames.length) chooseTree(state.frames[0].function); // a fun just begun is its own

    treePane.decorate(decorate);
  }

  // The marks on the tree picture: the lit Cell, the values returned, the frames' Cells, the
  // variables beside each fun box drawn, and with the heat map each Cell's steps.
  function decorate(picture) {
    for (const g of picture.querySelectorAll('.walk-lit, .walk-frame, .walk-returned')) {
      g.classList.remove('walk-lit', 'walk-frame', 'walk-returned');
    }
    for (const t of picture.querySelectorAll('.walk-note')) t.remove();
    for (const g of picture.querySelectorAll('g[data-cell]')) g.style.removeProperty('--heat');
    if (!state) return;
    const box = (cell) => picture.querySelector(`g[data-cell="${cell}"]`);
    const note = (g, text, attributes) => {
      g.insertAdjacentHTML('beforeend', `<text class="walk-note" ${attributes}>${escape(text)}</text>`);
    };
    for (const f of state.frames) {
      const g = box(f.expression);
      if (g) g.classList.add('walk-frame');
      const fun = box(f.node);
      if (fun && f.built && f.variables.length) note(fun, variablesText(f), `x="${CAR_W + ROW_CDR_W + 4}" y="${CAR_H / 2 + 4}"`);
    }
    for (const [, cell, value] of state.ended) {
      const g = box(cell);
      if (!g) continue;
      g.classList.add('walk-returned');
      note(g, `→ ${value}`, `x="${CAR_W}" y="-3" text-anchor="end"`);
    }
    const lit = box(state.cell);
    if (lit) {
      lit.classList.add('walk-lit');
      showInside(picture, lit);
    }
    if (heat && recording?.profile) {
      const most = Math.max(1, ...recording.profile.cells.map(([, n]) => n));
      for (const [cell, n] of recording.profile.cells) {
        box(cell)?.style.setProperty('--heat', (n / most).toFixed(3));
      }
      picture.querySelector('svg')?.classList.add('heat');
    } else {
      picture.querySelector('svg')?.classList.remove('heat');
    }
  }

  async function profile() {
    if (!recording) return null;
    if (!recording.profile) {
      const answer = await serial(() => replayer.request('profile'));
      recording.profile = answer.profile;
    }
    return recording.profile;
  }

  async function toggleHeat() {
    heat = !heat;
    $('walk-heat').setAttribute('aria-pressed', String(heat));
    const p = heat ? await profile() : null;
    marks.heat(p ? new Map(p.lines) : null);
    $('walk-flame-box').hidden = !p; // shown first: the graph takes the width of its box
    if (p) (await loadFlame()).showFlame($('walk-flame'), p, chooseTree);
    treePane.decorate(decorate);
  }

  $('walk-start').addEventListener('click', () => goto($('walk-slider').min));
  $('walk-end').addEventListener('click', () => goto(recording.latest + 1));
  $('walk-back').addEventListener('click', () => goto(state.step - 1));
  $('walk-forward').addEventListener('click', () => goto(state.step + 1));
  $('walk-slider').addEventListener('input', () => goto($('walk-slider').value));
  $('walk-continue').addEventListener('click', () => toBreakpoint('continue'));
  $('walk-reverse').addEventListener('click', () => toBreakpoint('reverse-continue'));
  $('walk-heat').addEventListener('click', () => toggleHeat());
  $('walk-replay').addEventListener('click', () => replay(editor.text(), $('stdin').value));

  return {
    replay,
    goto,
    command,
    profile,
    toBreakpoint,
    breakpoints: () => [...breakpoints].sort((a, b) => a - b),
    state: () => state,
    recording: () => recording,
    // Forgets the replay: the source or the input changed, or a new run began.
    clear() {
      generation += 1;
      recording = state = null;
      heat = false;
      $('walk-heat').setAttribute('aria-pressed', 'false');
      enable(false);
      $('walk-side').hidden = true;
      $('walk-step').textContent = '';
      marks.clear();
      treePane.decorate(decorate);
    },
  };
}
