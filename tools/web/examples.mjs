// Writes the examples menu of the page: every folder of examples/ with its NAME.src and, when
// there is one, its input, as JSON text.
// Usage: node examples.mjs EXAMPLES_DIR OUT.json
import { readdirSync, readFileSync, existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [dir, outPath] = process.argv.slice(2);
const examples = [];
for (const name of readdirSync(dir).sort()) {
  const folder = join(dir, name);
  const source = readdirSync(folder).find((f) => f.endsWith('.src'));
  if (!source) continue;
  const inputPath = join(folder, 'input');
  examples.push({
    name,
    source: readFileSync(join(folder, source), 'utf8'),
    input: existsSync(inputPath) ? readFileSync(inputPath, 'utf8') : '',
  });
}
writeFileSync(outPath, JSON.stringify(examples));
