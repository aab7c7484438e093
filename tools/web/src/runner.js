// Runs "a.obj" in the vm's worker, so that the page stays responsive while a program runs.
// The output the vm flushes during the run comes to onChunk as it is printed. Stopping ends
// the worker; the next run starts a fresh one.
export class Runner {
  constructor() {
    this.worker = null;
    this.settle = null;
    this.onChunk = null;
  }

  run(aobj, input, onChunk) {
    if (!this.worker) {
      this.worker = new Worker('vm_worker.js');
      this.worker.onmessage = ({ data }) => {
        if (data.chunk) this.onChunk?.(data.chunk);
        else this.finish(data);
      };
      this.worker.onerror = (event) => {
        event.preventDefault();
        this.end();
        this.finish({ failed: event.message || 'the vm module failed' });
      };
    }
    this.onChunk = onChunk;
    return new Promise((resolve) => {
      this.settle = resolve;
      this.worker.postMessage({ aobj, input });
    });
  }

  stop() {
    this.end();
    this.finish({ stopped: true });
  }

  end() {
    if (this.worker) this.worker.terminate();
    this.worker = null;
  }

  finish(result) {
    const settle = this.settle;
    this.settle = null;
    this.onChunk = null;
    if (settle) settle(result);
  }
}
