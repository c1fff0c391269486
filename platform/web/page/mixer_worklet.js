// mixer_worklet.js - the audio thread's end of the game's sound. The game
// mixes on the page's main thread (our own mixer, in wasm); this processor
// plays what it is sent, the same sample on both channels, and asks for
// more while it holds less than kAheadFrames. Whatever has not arrived in
// time plays as silence. Now and then it reports the loudest sample it
// played, so the page can tell that sound is coming out.
const kChunkFrames = 1024;
const kAheadFrames = 3072;  // about 70 ms at 44,100 Hz: what the sound may lag the picture
const kReportFrames = 11025;

class CylindrixMixer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.chunks = [];     // Float32Arrays still to play
    this.offset = 0;      // frames of chunks[0] already played
    this.queued = 0;      // frames held and asked for, not yet played
    this.peak = 0;
    this.sinceReport = 0;
    this.port.onmessage = (event) => this.chunks.push(event.data);
    this.askForMore();
  }

  askForMore() {
    while (this.queued < kAheadFrames) {
      this.port.postMessage({need: kChunkFrames});
      this.queued += kChunkFrames;
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const frames = out[0].length;
    let written = 0;
    while (written < frames && this.chunks.length > 0) {
      const chunk = this.chunks[0];
      const n = Math.min(frames - written, chunk.length - this.offset);
      out[0].set(chunk.subarray(this.offset, this.offset + n), written);
      for (let i = 0; i < n; ++i) this.peak = Math.max(this.peak, Math.abs(chunk[this.offset + i]));
      written += n;
      this.offset += n;
      if (this.offset === chunk.length) {
        this.chunks.shift();
        this.offset = 0;
      }
    }
    out[0].fill(0, written);
    for (let c = 1; c < out.length; ++c) out[c].set(out[0]);
    this.queued -= written;
    this.askForMore();
    this.sinceReport += frames;
    if (this.sinceReport >= kReportFrames) {
      this.port.postMessage({peak: this.peak});
      this.peak = 0;
      this.sinceReport = 0;
    }
    return true;
  }
}

registerProcessor('cylindrix-mixer', CylindrixMixer);
