// Reads the end of a linked module's static memory from its __heap_base export (the first
// byte after the static data and the stack) and writes the link option that starts the real
// module with exactly that much memory, in whole 64 KiB pages, to a response file.
// Usage: node initial_memory.mjs PROBE.wasm OUT.rsp
import { readFileSync, writeFileSync } from 'node:fs';

const PAGE = 65536;
const [probePath, outPath] = process.argv.slice(2);
const bytes = readFileSync(probePath);
let at = 8; // magic and version

function u32() {
  let result = 0;
  let shift = 0;
  for (;;) {
    const b = bytes[at++];
    result += (b & 0x7f) * 2 ** shift;
    shift += 7;
    if ((b & 0x80) === 0) return result;
  }
}

function i32() {
  let result = 0;
  let shift = 0;
  let b;
  do {
    b = bytes[at++];
    result |= (b & 0x7f) << shift;
    shift += 7;
  } while (b & 0x80);
  return shift < 32 && b & 0x40 ? result | (-1 << shift) : result;
}

function name() {
  const n = u32();
  const text = bytes.toString('utf8', at, at + n);
  at += n;
  return text;
}

function limits() {
  const flags = u32();
  u32();
  if (flags & 1) u32();
}

let importedGlobals = 0;
const globalInits = [];
let heapBaseGlobal = -1;
while (at < bytes.length) {
  const id = bytes[at++];
  const size = u32();
  const end = at + size;
  if (id === 2) {
    for (let k = u32(); k > 0; --k) {
      name();
      name();
      const kind = bytes[at++];
      if (kind === 0) u32(); // function: type index
      else if (kind === 1) (at++, limits()); // table: element type, limits
      else if (kind === 2) limits(); // memory
      else if (kind === 3) (at += 2, ++importedGlobals); // global: value type, mutability
      else throw new Error(`unknown import kind ${kind}`);
    }
  } else if (id === 6) {
    for (let k = u32(); k > 0; --k) {
      at += 2; // value type, mutability
      const op = bytes[at++];
      globalInits.push(op === 0x41 ? i32() : null);
      if (op === 0x42 || op === 0x23) i32(); // i64.const or global.get: one LEB128
      else if (op === 0x43) at += 4; // f32.const
      else if (op === 0x44) at += 8; // f64.const
      else if (op !== 0x41) throw new Error(`unexpected constant expression 0x${op.toString(16)}`);
      if (bytes[at++] !== 0x0b) throw new Error('constant expression without end');
    }
  } else if (id === 7) {
    for (let k = u32(); k > 0; --k) {
      const exported = name();
      const kind = bytes[at++];
      const index = u32();
      if (exported === '__heap_base' && kind === 3) heapBaseGlobal = index;
    }
  }
  at = end;
}

const heapBase = globalInits[heapBaseGlobal - importedGlobals];
if (typeof heapBase !== 'number' || heapBase <= 0) {
  throw new Error(`${probePath}: no __heap_base export with a constant value`);
}
const initialMemory = Math.ceil(heapBase / PAGE) * PAGE;
writeFileSync(outPath, `-sINITIAL_MEMORY=${initialMemory}\n`);
console.log(`${probePath}: static data and stack end at ${heapBase}: initial memory ${initialMemory}`);
