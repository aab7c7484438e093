// The output pane: a read-only CodeMirror view, which draws only the lines in sight, so that a
// megabyte of output in a hundred thousand lines costs the page no more than a screenful.
// Bytes come in pieces while a program runs; they are decoded as one stream (a character may
// be split between pieces) and put in at most once per frame, the view kept at the end unless
// the reader scrolled up.
import { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';

export function createOutput(parent) {
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: '',
      extensions: [
        EditorState.readOnly.of(true),
        EditorView.contentAttributes.of({ 'aria-label': 'Output', 'aria-readonly': 'true', tabindex: '0' }),
      ],
    }),
  });
  let decoder = new TextDecoder();
  let pending = [];
  let frame = 0;

  const atEnd = () => {
    const s = view.scrollDOM;
    return s.scrollTop + s.clientHeight >= s.scrollHeight - 4;
  };

  function flush() {
    cancelAnimationFrame(frame);
    frame = 0;
    const text = pending.map((b) => decoder.decode(b, { stream: true })).join('');
    pending = [];
    if (!text) return;
    const follow = atEnd();
    const end = view.state.doc.length;
    view.dispatch({
      changes: { from: end, insert: text },
      effects: follow ? EditorView.scrollIntoView(end + text.length) : [],
    });
  }

  return {
    view,
    // Empties the pane, or shows text in it (a word of the page's own, not output).
    reset(text = '') {
      cancelAnimationFrame(frame);
      frame = 0;
      pending = [];
      decoder = new TextDecoder();
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
    },
    append(bytes) {
      pending.push(bytes);
      if (!frame) frame = requestAnimationFrame(flush);
    },
    // Puts in what is still waiting and the end of a character cut off at the last piece.
    finish() {
      flush();
      const rest = decoder.decode();
      if (rest) view.dispatch({ changes: { from: view.state.doc.length, insert: rest } });
    },
    text: () => view.state.doc.toString(),
  };
}
