// Writes findings.html, the guide's list of every finding the checker reports, for the page's
// diagnostics to link to: one row per ID, the row's id attribute being the ID, and each
// section number with the title the guide gives it. The list is the table between the guide's
// markers, which a unit test holds equal to the checker's own table.
// Usage: node findings.mjs GUIDE.md OUT.html
import { readFileSync, writeFileSync } from 'node:fs';

const BEGIN = '<!-- the findings table: check --list-findings -->';
const END = '<!-- end of the findings table -->';

const [guidePath, outPath] = process.argv.slice(2);
const guide = readFileSync(guidePath, 'utf8');
const begin = guide.indexOf(BEGIN);
const end = guide.indexOf(END, begin);
if (begin < 0 || end < 0) throw new Error(`${guidePath}: no findings table between its markers`);

const escape = (text) =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
// The table's cells hold plain text and `code` only.
const inline = (text) =>
  text
    .split('`')
    .map((part, k) => (k % 2 ? `<code>${escape(part)}</code>` : escape(part)))
    .join('');

// "### 3.4 Undeclared names are not errors" gives 3.4 its title.
const titles = new Map();
for (const [, number, title] of guide.matchAll(/^#{2,3} (\d+(?:\.\d+)?)\.? (.+)$/gm)) {
  titles.set(number, title);
}

const rows = [];
for (const line of guide.slice(begin + BEGIN.length, end).split('\n')) {
  const cells = line.split(' | ').map((c) => c.replace(/^\|\s*|\s*\|$/g, ''));
  const id = cells[0]?.match(/^`([a-z0-9-]+)`$/)?.[1];
  if (!id || cells.length !== 4) continue;
  const [, severity, what, section] = cells;
  const heading = titles.has(section) ? `${section} ${titles.get(section)}` : section;
  rows.push(
    `<tr id="${id}"><td><code>${id}</code></td><td class="${escape(severity)}">${escape(severity)}</td>` +
      `<td>${inline(what)}</td><td>${inline(heading)}</td></tr>`,
  );
}
if (rows.length === 0) throw new Error(`${guidePath}: the findings table has no rows`);

writeFileSync(
  outPath,
  `<!doctype html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>treevm: the checker's findings</title>
  <link rel="icon" href="data:,">
  <style>
    body { font: 14px system-ui, sans-serif; color: #1d2330; margin: 20px; }
    table { border-collapse: collapse; }
    th, td { text-align: left; padding: 4px 10px; border-bottom: 1px solid #e1e4ea; }
    td.error { color: #a31f12; }
    tr:target { background: #fff3d6; }
  </style>
</head>
<body>
  <h1>The checker's findings</h1>
  <p>Every error and warning of the checker (<code>check</code>, the language server and the
  playground's editor) ends with one of these IDs. The section is the guide's
  (<code>docs/guide.md</code>) that explains the mistake behind it.</p>
  <table>
    <thead><tr><th>ID</th><th>severity</th><th>what it finds</th><th>section of the guide</th></tr></thead>
    <tbody>
${rows.map((r) => `      ${r}`).join('\n')}
    </tbody>
  </table>
</body>
</html>
`,
);
