// The source editor: CodeMirror with line numbers, the colours of the project's own classifier
// (colour.js), parentheses and strings closed as they are opened, lines indented by the
// formatter's rule (indent.js), Ctrl+Enter to run, and the compiler's error shown at its line
// (the line marked, its number in the gutter marked, the error text below it).
import { EditorState, Prec, RangeSet, StateEffect, StateField } from '@codemirror/state';
import {
  Decoration,
  EditorView,
  GutterMarker,
  WidgetType,
  drawSelection,
  gutterLineClass,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { bracketMatching } from '@codemirror/language';
import { closeBrackets, closeBracketsKeymap } from '@codemirror/autocomplete';

import { colours } from './colour.js';

// The language's data for CodeMirror's commands: line comments and the pairs that close
// themselves.
const languageData = EditorState.languageData.of(() => [
  { commentTokens: { line: ';' }, closeBrackets: { brackets: ['(', '"'] } },
]);

class ErrorText extends WidgetType {
  constructor(text) {
    super();
    this.text = text;
  }
  eq(other) {
    return other.text === this.text;
  }
  toDOM() {
    const div = document.createElement('div');
    div.className = 'cm-error-message';
    div.textContent = this.text;
    return div;
  }
}

const errorGutter = new (class extends GutterMarker {
  elementClass = 'cm-error-gutter';
})();

const setError = StateEffect.define(); // { line, text } or null

const noError = { line: 0, decorations: Decoration.none, gutter: RangeSet.empty };

const errorField = StateField.define({
  create: () => noError,
  update(error, tr) {
    for (const effect of tr.effects) {
      if (!effect.is(setError)) continue;
      if (!effect.value) return noError;
      const doc = tr.state.doc;
      const line = doc.line(Math.min(Math.max(effect.value.line, 1), doc.lines));
      return {
        line: effect.value.line,
        decorations: Decoration.set([
          Decoration.line({ class: 'cm-error-line' }).range(line.from),
          Decoration.widget({ widget: new ErrorText(effect.value.text), block: true, side: 1 }).range(
            line.to,
          ),
        ]),
        gutter: RangeSet.of([errorGutter.range(line.from)]),
      };
    }
    if (!tr.docChanged || error === noError) return error;
    // The marks follow the edited text until the next compilation replaces them.
    return {
      line: error.line,
      decorations: error.decorations.map(tr.changes),
      gutter: error.gutter.map(tr.changes),
    };
  },
  provide: (field) => [
    EditorView.decorations.from(field, (error) => error.decorations),
    gutterLineClass.from(field, (error) => error.gutter),
  ],
});

// indentation: the extensions that indent a line (indent.js).
export function createEditor({ parent, text, indentation, onChange, onRun }) {
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: text,
      extensions: [
        Prec.highest(keymap.of([{ key: 'Mod-Enter', run: () => (onRun(), true) }])),
        lineNumbers(),
        highlightActiveLineGutter(),
        history(),
        drawSelection(),
        bracketMatching(),
        closeBrackets(),
        indentation,
        languageData,
        highlightActiveLine(),
        colours,
        EditorView.contentAttributes.of({ 'aria-label': 'Source', 'aria-describedby': 'editor-hint', tabindex: '0' }),
        keymap.of([...closeBracketsKeymap, ...defaultKeymap, ...historyKeymap, indentWithTab]),
        errorField,
        EditorView.updateListener.of((update) => {
          if (update.docChanged) onChange();
        }),
      ],
    }),
  });
  return {
    view,
    text: () => view.state.doc.toString(),
    setText(newText) {
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: newText } });
    },
    showError(line, text) {
      view.dispatch({ effects: setError.of({ line, text }) });
      const at = view.state.doc.line(Math.min(Math.max(line, 1), view.state.doc.lines)).from;
      view.dispatch({ effects: EditorView.scrollIntoView(at, { y: 'center' }) });
    },
    clearError() {
      view.dispatch({ effects: setError.of(null) });
    },
  };
}
