// The checker in the editor: the project's checker (lib/analysis, linked into the compiler
// module) checks the source with every compilation, and its errors and warnings become the
// editor's diagnostics (@codemirror/lint): a squiggle under the token at fault, and on hover the
// message, the hint, the notes with their places and the finding's ID, which links to its entry
// in findings.html, the guide's list of findings.
import { forEachDiagnostic, setDiagnostics } from '@codemirror/lint';

import { putInput } from './module_io.js';

const encoder = new TextEncoder();
const SEVERITIES = ['error', 'warning', 'info']; // the checker's error, warning, note

// The UTF-16 offset in text of each byte offset of its UTF-8 encoding, and one past the end:
// a byte inside a character maps to the character's first unit. TextEncoder writes a lone
// surrogate as the 3 bytes of U+FFFD, for the 1 unit it takes.
export function utf16Offsets(text, byteLength) {
  const offsets = new Int32Array(byteLength + 1);
  let at = 0;
  for (let unit = 0; unit < text.length; ) {
    const c = text.codePointAt(unit);
    const bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    offsets.fill(unit, at, at + bytes);
    at += bytes;
    unit += c > 0xffff ? 2 : 1;
  }
  offsets[byteLength] = text.length;
  return offsets;
}

// What the checker found in one source: [{ id, severity, line, column, from, to, text, hint,
// notes: [{ line, column, text }] }], from and to in UTF-16 units of source, the compiler's
// error first; line and column as the tools print them (columns in bytes). A finding about the
// whole file (line 0) spans the first line.
function check(module, source) {
  const bytes = encoder.encode(source);
  const count = module._web_check(putInput(module, bytes), bytes.length);
  const offsets = utf16Offsets(source, bytes.length);
  const firstLineEnd = source.indexOf('\n') < 0 ? source.length : source.indexOf('\n');
  const text = (ptr) => module.UTF8ToString(ptr);
  const findings = [];
  const byIndex = new Map();
  for (let i = 0; i < count; ++i) {
    const first = module._web_finding_first(i);
    const finding = {
      id: text(module._web_finding_id(i)),
      severity: SEVERITIES[module._web_finding_severity(i)],
      line: module._web_finding_line(i),
      column: module._web_finding_column(i),
      from: first < 0 ? 0 : offsets[first],
      to: first < 0 ? firstLineEnd : offsets[Math.min(module._web_finding_last(i) + 1, bytes.length)],
      text: text(module._web_finding_text(i)),
      hint: text(module._web_finding_hint(i)),
      notes: [],
    };
    const parent = module._web_finding_parent(i);
    if (parent >= 0) {
      byIndex.get(parent)?.notes.push(finding);
    } else {
      byIndex.set(i, finding);
      findings.push(finding);
    }
  }
  const firstError = byIndex.get(module._web_check_first_error());
  return firstError ? [firstError, ...findings.filter((f) => f !== firstError)] : findings;
}

const place = (f) => (f.line > 0 ? `${f.line}:${f.column}` : 'the whole file');

// The tooltip's content: the message with its ID as a link, the hint, each note at its place.
function renderMessage(finding) {
  const box = document.createElement('div');
  box.className = 'cm-finding';
  const head = box.appendChild(document.createElement('div'));
  head.append(`${finding.text} `);
  const link = head.appendChild(document.createElement('a'));
  link.className = 'cm-finding-id';
  link.href = `findings.html#${finding.id}`;
  link.target = '_blank';
  link.textContent = `[${finding.id}]`;
  if (finding.hint) {
    box.appendChild(document.createElement('div')).textContent = `hint: ${finding.hint}`;
  }
  for (const note of finding.notes) {
    const line = box.appendChild(document.createElement('div'));
    line.className = 'cm-finding-note';
    line.textContent = `note (${place(note)}): ${note.text}`;
  }
  return box;
}

// The same text for the editor's lint panel and screen readers.
function messageText(finding) {
  const lines = [`${finding.text} [${finding.id}]`];
  if (finding.hint) lines.push(`hint: ${finding.hint}`);
  for (const note of finding.notes) lines.push(`note (${place(note)}): ${note.text}`);
  return lines.join('\n');
}

// The checker for one editor: show(source) checks the source and shows its findings; it
// returns them (as check does), so that the page can place the compiler's error by them.
export function createLint(module, view) {
  return {
    show(source) {
      const findings = check(module, source);
      const diagnostics = findings.map((f) => ({
        from: f.from,
        to: f.to,
        severity: f.severity,
        message: messageText(f),
        renderMessage: () => renderMessage(f),
      }));
      view.dispatch(setDiagnostics(view.state, diagnostics));
      return findings;
    },
    // The diagnostics on show: [{ from, to, severity, message }], in document order.
    shown() {
      const shown = [];
      forEachDiagnostic(view.state, (d, from, to) =>
        shown.push({ from, to, severity: d.severity, message: d.message }),
      );
      return shown;
    },
  };
}
