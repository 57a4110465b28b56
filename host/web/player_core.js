// The worker's way into the compiled program: the machine and the intro,
// and the module player (the player library), each call one of the
// program's exported functions. The rest of the page goes through these
// alone.
'use strict';

const core = {
  M: null,

  // `compiled`: the program's code being compiled already (a promise of a
  // WebAssembly.Module), or null to fetch it here.
  load(compiled) {
    return new Promise((resolve, reject) => {
      const settings = {};
      if (compiled) {
        settings.instantiateWasm = (imports, receive) => {
          compiled.then((module) => WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module)),
            () => fetch('halvex.wasm').then((r) => r.arrayBuffer()).then((bytes) => WebAssembly.instantiate(bytes, imports))
              .then((made) => receive(made.instance, made.module)))
            .catch(reject);
          return {};
        };
      }
      createHalvex(settings).then((module) => {
        core.M = module;
        try { module.FS.mkdir('/dos'); } catch (err) { /* already there */ }
        resolve();
      }, reject);
    });
  },

  // ---- the intro's own song in the PC's DOS folder
  putFile(name, bytes) { core.M.FS.writeFile('/dos/' + name, bytes); },

  // ---- runs
  setGrabs(list) { core.M.ccall('hx_set_grabs', null, ['string'], [list]); },
  startIntro(ownSong, everyFrame) { core.M._hx_start_intro(ownSong ? 1 : 0, everyFrame ? 1 : 0); },
  stop() { core.M._hx_stop(); },
  step(atFrame, budgetMs) { return core.M._hx_step(atFrame ? 1 : 0, budgetMs) !== 0; },
  state() { return core.M._hx_state(); },
  exitCode() { return core.M._hx_exit_code(); },
  virtualSeconds() { return core.M._hx_virtual_seconds(); },

  // ---- pictures
  pictureNumber() { return core.M._hx_picture_number(); },
  composeNow() { core.M._hx_compose_now(); },
  // The picture last composed as {width, height, pixels (a copy)}, or null.
  picture() {
    const w = core.M._hx_picture_width(), h = core.M._hx_picture_height();
    if (w <= 0 || h <= 0) return null;
    const at = core.M._hx_picture();
    return { width: w, height: h, pixels: core.M.HEAPU8.slice(at, at + w * h * 4) };
  },
  still() {
    if (!core.M._hx_still()) return null;
    const w = core.M._hx_still_width(), h = core.M._hx_still_height(), at = core.M._hx_still_pixels();
    return { width: w, height: h, pixels: core.M.HEAPU8.slice(at, at + w * h * 4) };
  },
  grabCount() { return core.M._hx_grab_count(); },
  grab(i) {
    if (!core.M._hx_grab_taken(i)) return null;
    const w = core.M._hx_grab_width(i), h = core.M._hx_grab_height(i), at = core.M._hx_grab_pixels(i);
    return { width: w, height: h, pixels: core.M.HEAPU8.slice(at, at + w * h * 4) };
  },

  // ---- sound
  audioScratch: 0,
  audioScratchFrames: 0,
  audioAvailable() { return core.M._hx_audio_available(); },
  // Everything waiting as {left, right} Float32Arrays of their own, or null.
  takeAudio() {
    const n = core.M._hx_audio_available();
    if (n <= 0) return null;
    if (core.audioScratchFrames < n) {
      if (core.audioScratch) core.M._free(core.audioScratch);
      core.audioScratchFrames = Math.max(n, 16384);
      core.audioScratch = core.M._malloc(core.audioScratchFrames * 8);
    }
    const l = core.audioScratch, r = core.audioScratch + core.audioScratchFrames * 4;
    const got = core.M._hx_audio_take(l, r, n);
    const heap = core.M.HEAPF32;
    return { left: heap.slice(l >> 2, (l >> 2) + got), right: heap.slice(r >> 2, (r >> 2) + got) };
  },
  drainAudio() { core.M._hx_audio_drain(); },
  audioHash() { return core.M._hx_audio_hash() >>> 0; },
  audioFrames() { return core.M._hx_audio_frames(); },
  audioRefused() { return core.M._hx_audio_refused(); },
  // The first frames of the hashed sound, interleaved 16-bit samples.
  audioKept() {
    const at = core.M._hx_audio_kept() >> 1;
    return Array.from(core.M.HEAP16.subarray(at, at + core.M._hx_audio_kept_frames() * 2));
  },
  audioOffset() { return core.M._hx_audio_offset(); },
  audioEpoch() { return core.M._hx_audio_epoch(); },

  // ---- the module player (the player library)
  // Runs `fn(pointer, size)` with `bytes` copied into the program's memory;
  // false when there was no room for them.
  withBytes(bytes, fn) {
    const at = core.M._malloc(Math.max(1, bytes.length));
    if (!at) return false;
    core.M.HEAPU8.set(bytes, at);
    try { fn(at, bytes.length); } finally { core.M._free(at); }
    return true;
  },
  // Opens a song to play, with a stereo width in percent (below 0: the
  // library's own) and a subsong (from 0); 0, or the library's code for why
  // not.
  openSong(bytes, total, loop, muteMask, stereo, subsong) {
    if (!core.withBytes(bytes, (at, n) => core.M._hx_song_open(at, n, total, loop ? 1 : 0, muteMask, stereo, subsong))) {
      return 6;
    }
    return core.M._hx_result();
  },
  readSong(frames) { return core.M._hx_song_read(frames); },
  songEnded() { return core.M._hx_song_ended() !== 0; },
  closeSong() { core.M._hx_song_close(); },
  status() { return JSON.parse(core.M.UTF8ToString(core.M._hx_song_status())); },
  seek(seconds) { core.M._hx_song_seek(seconds); },
  seekOrder(order) { core.M._hx_song_seek_order(order); },
  setMutes(mask) { core.M._hx_song_set_mutes(mask); },
  setLoop(on) { core.M._hx_song_set_loop(on ? 1 : 0); },
  // A song's facts: {ok, result, error, name, format, ..., seconds}.
  probe(bytes) {
    core.withBytes(bytes, (at, n) => core.M._hx_song_probe(at, n));
    return JSON.parse(core.M.UTF8ToString(core.M._hx_text()));
  },
  // The song rendered to a WAV file's bytes (a copy), or null.
  renderWav(bytes, stereo, subsong) {
    core.withBytes(bytes, (at, n) => core.M._hx_song_render(at, n, stereo, subsong));
    const size = core.M._hx_render_size();
    if (!size) return null;
    const at = core.M._hx_render_bytes();
    const wav = core.M.HEAPU8.slice(at, at + size);
    core.M._hx_render_free();
    return wav;
  },
  heapUsed() { return core.M._hx_heap_used(); },
  memoryBytes() { return core.M.HEAPU8.length; },
};
