// The compiler module on the page's own thread: a compilation is quick and bounded by the
// compiler's input limit, so the listing, "a.obj" and the tree are there as soon as one is
// asked for. createCompiler comes from compiler.js, the module's own loader.

import { putInput, takeOutput } from './module_io.js';

const encoder = new TextEncoder();

export async function loadCompiler() {
  const module = await globalThis.createCompiler();
  return {
    module, // for the checker, linked into the same module (lint.js)
    // { ok, listing, aobj, errorLine, functions: [{ index, name }] }; listing and aobj as bytes.
    compile(source) {
      const ok = module._web_compile(putInput(module, encoder.encode(source))) === 1;
      const result = {
        ok,
        listing: takeOutput(module),
        aobj: ok ? module.FS.readFile('a.obj') : null,
        errorLine: ok ? 0 : module._web_error_line(),
        functions: [],
      };
      if (ok) {
        for (let i = module._web_next_function(-1); i >= 0; i = module._web_next_function(i)) {
          result.functions.push({ index: i, name: module.UTF8ToString(module._web_symbol_name(i)) });
        }
      }
      return result;
    },
    // The Cells of the tree of function index in the node heap of the last compilation:
    // words (index, car, cdr for each Cell, the function Node first) and cells, a Map from Cell
    // index to { car, cdr, text, callee }, text being an Atom car as the listing writes it (a
    // call numbered by its callee's symbol) and callee the name a call calls ("" otherwise).
    tree(index) {
      const count = module._web_tree(index);
      const base = module._web_tree_cells() >> 2;
      const words = module.HEAP32.slice(base, base + 3 * count);
      const cells = new Map();
      for (let k = 0; k < count; ++k) {
        const car = words[3 * k + 1];
        const text = car < 0 ? module.UTF8ToString(module._web_atom_text(car)).trimEnd() : null;
        const callee = car < 0 ? module.UTF8ToString(module._web_callee_name(car)) : '';
        cells.set(words[3 * k], { car, cdr: words[3 * k + 2], text, callee });
      }
      return { words, cells };
    },
  };
}
