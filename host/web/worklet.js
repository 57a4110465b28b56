// The page's sound: the worker's blocks of frames (left then right, as
// Float32Array) queued here and played out 128 frames at a time. Reports to
// the worker how many frames it has played, and the frames it had to fill
// with silence while it was meant to be playing.
'use strict';

class HalvexOutput extends AudioWorkletProcessor {
  constructor() {
    super();
    this.blocks = [];      // [{left, right}]
    this.offset = 0;       // frames of blocks[0] already played
    this.epoch = 0;        // blocks from before the last flush are stale
    this.flowing = false;  // counting underruns: a run is playing
    this.played = 0;
    this.underruns = 0;
    this.sinceReport = 0;
    this.worker = null;
    this.port.onmessage = (e) => {
      if (e.data && e.data.port) {
        this.worker = e.data.port;
        this.worker.onmessage = (m) => this.take(m.data);
      }
    };
  }

  take(m) {
    if (m.type === 'block') {
      if (m.epoch < this.epoch) return;
      this.blocks.push({ left: m.left, right: m.right });
      this.flowing = true;
    } else if (m.type === 'flush') {
      this.epoch = m.epoch;
      this.blocks = [];
      this.offset = 0;
      this.report();
    } else if (m.type === 'end') {
      this.flowing = false;  // what is queued plays out; then silence
    }
  }

  report() {
    if (this.worker) {
      let queued = -this.offset;
      for (const b of this.blocks) queued += b.left.length;
      this.worker.postMessage({ played: this.played, queued, underruns: this.underruns, epoch: this.epoch });
    }
    this.sinceReport = 0;
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0], right = out[1] || out[0];
    let n = 0;
    while (n < left.length && this.blocks.length) {
      const b = this.blocks[0];
      const count = Math.min(left.length - n, b.left.length - this.offset);
      left.set(b.left.subarray(this.offset, this.offset + count), n);
      if (right !== left) right.set(b.right.subarray(this.offset, this.offset + count), n);
      n += count;
      this.offset += count;
      if (this.offset >= b.left.length) { this.blocks.shift(); this.offset = 0; }
    }
    for (let i = n; i < left.length; i++) { left[i] = 0; if (right !== left) right[i] = 0; }
    this.played += n;
    if (this.flowing) this.underruns += left.length - n;
    this.sinceReport += left.length;
    if (this.sinceReport >= 512) this.report();
    return true;
  }
}

registerProcessor('halvex-output', HalvexOutput);
