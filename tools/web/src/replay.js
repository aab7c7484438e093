// The replay module's worker (replay_worker.js), started on the first request only, so that
// the page's start-up never waits for it. request(kind, fields) answers with the worker's
// answer to that message; the worker serves one request at a time, in order.
export class Replayer {
  constructor() {
    this.worker = null;
    this.pending = new Map();
    this.next = 1;
  }

  request(kind, fields = {}) {
    if (!this.worker) {
      this.worker = new Worker('replay_worker.js');
      this.worker.onmessage = ({ data }) => {
        this.pending.get(data.id)?.resolve(data);
        this.pending.delete(data.id);
      };
      this.worker.onerror = (event) => {
        event.preventDefault();
        for (const { reject } of this.pending.values()) reject(new Error(event.message || 'the replay module failed'));
        this.pending.clear();
        this.worker.terminate();
        this.worker = null;
      };
    }
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.worker.postMessage({ id, kind, ...fields });
    });
  }
}
