// The replay module in a worker of its own, started only when the page replays a run. Messages
// are { id, kind, ... } and each answer is { id, ... }:
//   run { source, input }: compiles and runs the program under the recording; answers
//     { error } (a compile error line) or { output, state }, output being the run's bytes;
//   goto { step }: { state } at that step;
//   command { line }: a debugger command on the recording, { said, refused, state };
//   profile: the steps per Cell, per line and per call path.
// createReplay comes from replay.js, the module's loader.
import { putInput, takeOutput } from './module_io.js';

const encoder = new TextEncoder();
self.importScripts('replay.js');
const ready = self.createReplay();

const json = (module, pointer) => JSON.parse(module.UTF8ToString(pointer));

const handlers = {
  run(module, { source, input }) {
    const error = module.UTF8ToString(module._web_replay_prepare(putInput(module, encoder.encode(source))));
    if (error) return { error: error.trimEnd() };
    const state = json(module, module._web_replay_run(putInput(module, encoder.encode(input))));
    const output = takeOutput(module);
    return { output, cut: module._web_output_cut() === 1, state, transfer: [output.buffer] };
  },
  goto: (module, { step }) => ({ state: json(module, module._web_replay_goto(step)) }),
  command: (module, { line }) => json(module, module._web_replay_command(putInput(module, encoder.encode(line)))),
  profile: (module) => ({ profile: json(module, module._web_replay_profile()) }),
};

self.onmessage = async ({ data }) => {
  const module = await ready;
  const { transfer = [], ...answer } = handlers[data.kind](module, data);
  self.postMessage({ id: data.id, ...answer }, transfer);
};
