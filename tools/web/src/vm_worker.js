// The vm module in a worker of its own: one message per run, { aobj, input } as bytes; the
// answer is { output, steps, cut, inputCut }. createVm comes from vm.js, the module's loader.
import { putInput, takeOutput } from './module_io.js';

self.importScripts('vm.js');
const ready = self.createVm();

self.onmessage = async ({ data }) => {
  const module = await ready;
  module.FS.writeFile('a.obj', data.aobj);
  const n = putInput(module, data.input);
  const steps = module._web_run(n);
  const output = takeOutput(module);
  const cut = module._web_output_cut() === 1;
  self.postMessage({ output, steps, cut, inputCut: n < data.input.length }, [output.buffer]);
};
