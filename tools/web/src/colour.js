// The editor's colours from the project's own classifier (lib/analysis/token_classes, linked
// into the compiler module): each token is coloured by what it means where it stands, exactly
// as the language server's semantic tokens class it, so there is no second set of rules here.
// The page asks for the classes after each check of the source (compiled as you type, after a
// pause); until the next check the marks follow the edits. The marks are one range set, which
// an edit maps in time logarithmic in its size and which the view draws only where in sight.
import { RangeSetBuilder, StateEffect, StateField } from '@codemirror/state';
import { Decoration, EditorView } from '@codemirror/view';

import { utf16Offsets } from './lint.js';

const encoder = new TextEncoder();
const WORDS_PER_SPAN = 4; // first byte, last byte, class, declaration (classes_api.cpp)

const setMarks = StateEffect.define();

const marksField = StateField.define({
  create: () => Decoration.none,
  update(marks, tr) {
    for (const effect of tr.effects) if (effect.is(setMarks)) return effect.value;
    return tr.docChanged ? marks.map(tr.changes) : marks;
  },
  provide: (field) => EditorView.decorations.from(field),
});

// The editor's part: the marks, put in by createColours.
export const colours = marksField;

// The classifier for one editor: show(source) classes the source of the last check (lint.js
// checks it first) and marks the editor's text with the classes, as cm-sem-CLASS, and
// cm-sem-declaration on a name's own declaration.
export function createColours(module, view) {
  const names = [];
  for (let k = 0; module.UTF8ToString(module._web_class_name(k)); ++k) {
    names.push(module.UTF8ToString(module._web_class_name(k)));
  }
  const marks = names.map((name) => [
    Decoration.mark({ class: `cm-sem-${name}` }),
    Decoration.mark({ class: `cm-sem-${name} cm-sem-declaration` }),
  ]);
  return {
    show(source) {
      const count = module._web_classify();
      const base = module._web_classes() >> 2;
      const words = module.HEAP32.subarray(base, base + WORDS_PER_SPAN * count);
      const length = encoder.encode(source).length;
      const offsets = utf16Offsets(source, length);
      const builder = new RangeSetBuilder();
      for (let i = 0; i < words.length; i += WORDS_PER_SPAN) {
        const from = offsets[words[i]];
        const to = offsets[Math.min(words[i + 1] + 1, length)];
        if (to > from) builder.add(from, to, marks[words[i + 2]][words[i + 3]]);
      }
      view.dispatch({ effects: setMarks.of(builder.finish()) });
    },
    // The marks on show: [{ from, to, classes }], in document order.
    shown() {
      const shown = [];
      view.state.field(marksField).between(0, view.state.doc.length, (from, to, mark) => {
        shown.push({ from, to, classes: mark.spec.class });
      });
      return shown;
    },
  };
}
