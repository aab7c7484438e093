// The editor's indentation by the formatter's rule (lib/format/indent.h), from the compiler
// module (indent_api.cpp): a new line, and a line that "(if " begins as it is typed (an if in
// the else place of an if goes under that if), go in where fmt would put them. The module reads
// the text as it is, which need not compile.
import { EditorState } from '@codemirror/state';
import { indentOnInput, indentService, indentUnit } from '@codemirror/language';

import { putInput } from './module_io.js';

const encoder = new TextEncoder();

export function createIndentation(module) {
  // The column of the line that starts at byte lineStart of text.
  const column = (text, lineStart) => {
    const n = putInput(module, encoder.encode(text));
    return module._web_indent(n, lineStart);
  };
  return [
    indentUnit.of('  '),
    indentOnInput(),
    EditorState.languageData.of(() => [{ indentOnInput: /^\s*\(if\s$/ }]),
    // The line to indent starts at pos: Enter asks before it breaks the line there, and only
    // what stands before pos and the tokens after it count.
    indentService.of((context, pos) => {
      const doc = context.state.doc;
      return column(doc.toString(), encoder.encode(doc.sliceString(0, pos)).length);
    }),
  ];
}
