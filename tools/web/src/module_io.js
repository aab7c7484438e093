// Bytes in and out of either WebAssembly module through its fixed input and output buffers.

// Copies bytes into the module's input buffer; returns how many fit.
export function putInput(module, bytes) {
  const n = Math.min(bytes.length, module._web_input_capacity());
  module.HEAPU8.set(bytes.subarray(0, n), module._web_input_buffer());
  return n;
}

// The bytes the module's last run printed.
export function takeOutput(module) {
  const at = module._web_output();
  return module.HEAPU8.slice(at, at + module._web_output_size());
}
