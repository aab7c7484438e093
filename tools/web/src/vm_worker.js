// The vm module in a worker of its own: one message per run, { aobj, input } as bytes. While
// the program runs, each piece of output the vm flushes is posted as { chunk }; the run's end
// is { output, steps, cut, inputCut, error, stepLimit, maxSteps }, error being the vm error's
// message ("" when none ended the run). createVm comes from vm.js, the module's loader.
import { putInput, takeOutput } from './module_io.js';

self.importScripts('vm.js');
const ready = self.createVm().then((module) => {
  module.onOutput = (at, n) => {
    const chunk = module.HEAPU8.slice(at, at + n);
    self.postMessage({ chunk }, [chunk.buffer]);
  };
  return module;
});

self.onmessage = async ({ data }) => {
  const module = await ready;
  module.FS.writeFile('a.obj', data.aobj);
  const n = putInput(module, data.input);
  const steps = module._web_run(n);
  const output = takeOutput(module);
  self.postMessage(
    {
      output,
      steps,
      cut: module._web_output_cut() === 1,
      inputCut: n < data.input.length,
      error: module.UTF8ToString(module._web_vm_error()).trimEnd(),
      stepLimit: module._web_step_limit_reached() === 1,
      maxSteps: module._web_max_steps(),
    },
    [output.buffer],
  );
};
