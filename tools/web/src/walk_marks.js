// The replay's marks in the editor, added to its view as extensions of their own: the source
// span of the current step, the frames' spans, breakpoints in a gutter of their own (a click
// sets or clears one) and the heat map's steps per line in another. Spans come as byte offsets
// of the UTF-8 source and are turned into the editor's UTF-16 offsets here.
import { RangeSet, StateEffect, StateField } from '@codemirror/state';
import { Decoration, EditorView, GutterMarker, gutter, keymap } from '@codemirror/view';
import { utf16Offsets } from './lint.js';

const encoder = new TextEncoder();
const setMarks = StateEffect.define(); // { current: [from, to] | null, frames: [[from, to]] }
const setBreakpoints = StateEffect.define(); // a Set of line numbers
const setHeat = StateEffect.define(); // a Map from line number to steps, or null

const marksField = StateField.define({
  create: () => Decoration.none,
  update(marks, tr) {
    for (const effect of tr.effects) {
      if (!effect.is(setMarks)) continue;
      // One mark a span, however many frames of a recursion stand there.
      const ranges = [];
      const seen = new Set();
      for (const [from, to] of effect.value.frames) {
        if (to <= from || seen.has(`${from},${to}`)) continue;
        seen.add(`${from},${to}`);
        ranges.push(Decoration.mark({ class: 'cm-walk-frame' }).range(from, to));
      }
      if (effect.value.current && effect.value.current[1] > effect.value.current[0]) {
        const [from, to] = effect.value.current;
        ranges.push(Decoration.mark({ class: 'cm-walk-current' }).range(from, to));
      }
      return Decoration.set(ranges, true);
    }
    return tr.docChanged ? Decoration.none : marks;
  },
  provide: (field) => EditorView.decorations.from(field),
});

class TextMarker extends GutterMarker {
  constructor(text, className) {
    super();
    this.text = text;
    this.elementClass = className;
  }
  eq(other) {
    return other.text === this.text && other.elementClass === this.elementClass;
  }
  toDOM() {
    return document.createTextNode(this.text);
  }
}
const breakpointMarker = new TextMarker('●', 'cm-walk-breakpoint');

const breakpointField = StateField.define({
  create: () => new Set(),
  update(lines, tr) {
    for (const effect of tr.effects) if (effect.is(setBreakpoints)) return effect.value;
    return lines;
  },
});

const heatField = StateField.define({
  create: () => null,
  update(heat, tr) {
    for (const effect of tr.effects) if (effect.is(setHeat)) return effect.value;
    return tr.docChanged ? null : heat;
  },
});

function lineMarkers(view, marker) {
  const doc = view.state.doc;
  const ranges = [];
  for (let n = 1; n <= doc.lines; ++n) {
    const m = marker(n);
    if (m) ranges.push(m.range(doc.line(n).from));
  }
  return RangeSet.of(ranges);
}

// Adds the marks to the editor's view; onBreakpoint(line) follows a click in the gutter, or F9
// on the line of the cursor.
export function createWalkMarks(view, onBreakpoint) {
  const heatMarker = (n, heat) => {
    const steps = heat?.get(n);
    return steps ? new TextMarker(String(steps), 'cm-walk-heat') : null;
  };
  view.dispatch({
    effects: StateEffect.appendConfig.of([
      keymap.of([{ key: 'F9', run: (v) => (onBreakpoint(v.state.doc.lineAt(v.state.selection.main.head).number), true) }]),
      marksField,
      breakpointField,
      heatField,
      gutter({
        class: 'cm-walk-breakpoints',
        markers: (v) => lineMarkers(v, (n) => (v.state.field(breakpointField).has(n) ? breakpointMarker : null)),
        initialSpacer: () => breakpointMarker,
        renderEmptyElements: true, // every line can be clicked
        domEventHandlers: {
          mousedown(v, block) {
            onBreakpoint(v.state.doc.lineAt(block.from).number);
            return true;
          },
        },
      }),
      gutter({
        class: 'cm-walk-heat-gutter',
        markers: (v) => lineMarkers(v, (n) => heatMarker(n, v.state.field(heatField))),
      }),
    ]),
  });
  const toUnits = (spans) => {
    const text = view.state.doc.toString();
    const bytes = encoder.encode(text);
    const offsets = utf16Offsets(text, bytes.length);
    const at = (b) => offsets[Math.min(Math.max(b, 0), bytes.length)];
    return spans.map((s) => (s && s[0] >= 0 ? [at(s[0]), at(s[1] + 1)] : null));
  };
  return {
    // current and frames as byte spans [first, last]; first -1 for none.
    show(current, frames) {
      const [now, ...others] = toUnits([current, ...frames]);
      view.dispatch({ effects: setMarks.of({ current: now, frames: others.filter(Boolean) }) });
      if (now) view.dispatch({ effects: EditorView.scrollIntoView(now[0], { y: 'nearest' }) });
    },
    clear() {
      view.dispatch({ effects: [setMarks.of({ current: null, frames: [] }), setHeat.of(null)] });
    },
    breakpoints(lines) {
      view.dispatch({ effects: setBreakpoints.of(new Set(lines)) });
    },
    heat(lines) {
      view.dispatch({ effects: setHeat.of(lines) });
    },
  };
}
