// The worker's way into the compiled programs: the intro on the machine
// (M, halvex.js) and the module player on the player library (P,
// halvex-player.js), each call one of a program's exported functions. The
// sound comes from the one that ran last (A). The rest of the page goes
// through these alone.
'use strict';

const core = {
  M: null,
  P: null,
  A: null,

  // `compiled`: for each program to load ({intro, player}), its code being
  // compiled already (a promise of a WebAssembly.Module), or null to fetch
  // it here. Returns a promise for each program loaded, as `compiled`.
  load(compiled) {
    const start = (create, file, code) => new Promise((resolve, reject) => {
      const settings = {};
      if (code) {
        settings.instantiateWasm = (imports, receive) => {
          code.then((module) => WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module)),
            () => fetch(file).then((r) => r.arrayBuffer()).then((bytes) => WebAssembly.instantiate(bytes, imports))
              .then((made) => receive(made.instance, made.module)))
            .catch(reject);
          return {};
        };
      }
      create(settings).then(resolve, reject);
    });
    const loads = {};
    if ('intro' in compiled) {
      loads.intro = start(createHalvex, 'halvex.wasm', compiled.intro).then((module) => {
        core.M = module;
        if (!core.A) core.A = module;
        try { module.FS.mkdir('/dos'); } catch (err) { /* already there */ }
      });
    }
    if ('player' in compiled) {
      loads.player = start(createHalvexPlayer, 'halvex-player.wasm', compiled.player).then((module) => {
        core.P = module;
        if (!core.A) core.A = module;
      });
    }
    return loads;
  },

  // ---- the intro's own song in the PC's DOS folder
  putFile(name, bytes) { core.M.FS.writeFile('/dos/' + name, bytes); },

  // ---- runs
  setGrabs(list) { core.M.ccall('hx_set_grabs', null, ['string'], [list]); },
  // The intro starts; a song playing is let go.
  startIntro(ownSong, everyFrame) {
    if (core.P) core.P._hx_stop();
    core.A = core.M;
    core.M._hx_start_intro(ownSong ? 1 : 0, everyFrame ? 1 : 0);
  },
  stop() {
    if (core.M) core.M._hx_stop();
    if (core.P) core.P._hx_stop();
  },
  step(atFrame, budgetMs) { return core.M._hx_step(atFrame ? 1 : 0, budgetMs) !== 0; },
  state() { return core.M._hx_state(); },
  exitCode() { return core.M ? core.M._hx_exit_code() : 0; },
  virtualSeconds() { return core.M ? core.M._hx_virtual_seconds() : 0; },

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
  audioScratchOf: null,
  audioAvailable() { return core.A._hx_audio_available(); },
  // Everything waiting as {left, right} Float32Arrays of their own, or null.
  takeAudio() {
    const A = core.A;
    const n = A._hx_audio_available();
    if (n <= 0) return null;
    if (core.audioScratchOf !== A || core.audioScratchFrames < n) {
      if (core.audioScratch) core.audioScratchOf._free(core.audioScratch);
      core.audioScratchOf = A;
      core.audioScratchFrames = Math.max(n, 16384);
      core.audioScratch = A._malloc(core.audioScratchFrames * 8);
    }
    const l = core.audioScratch, r = core.audioScratch + core.audioScratchFrames * 4;
    const got = A._hx_audio_take(l, r, n);
    const heap = A.HEAPF32;
    return { left: heap.slice(l >> 2, (l >> 2) + got), right: heap.slice(r >> 2, (r >> 2) + got) };
  },
  drainAudio() { core.A._hx_audio_drain(); },
  audioHash() { return core.A._hx_audio_hash() >>> 0; },
  audioFrames() { return core.A._hx_audio_frames(); },
  audioRefused() { return core.A._hx_audio_refused(); },
  // The first frames of the hashed sound, interleaved 16-bit samples.
  audioKept() {
    const A = core.A;
    const at = A._hx_audio_kept() >> 1;
    return Array.from(A.HEAP16.subarray(at, at + A._hx_audio_kept_frames() * 2));
  },
  audioOffset() { return core.A._hx_audio_offset(); },
  // Each program counts its own epochs: the two kept apart.
  audioEpoch() { return core.A._hx_audio_epoch() * 2 + (core.A === core.P ? 1 : 0); },

  // ---- the module player (the player library)
  // Runs `fn(pointer, size)` with `bytes` copied into the program's memory;
  // false when there was no room for them.
  withBytes(bytes, fn) {
    const P = core.P;
    const at = P._malloc(Math.max(1, bytes.length));
    if (!at) return false;
    P.HEAPU8.set(bytes, at);
    try { fn(at, bytes.length); } finally { P._free(at); }
    return true;
  },
  // Opens a song to play, with a stereo width in percent (below 0: the
  // library's own) and a subsong (from 0), and lets the intro go; 0, or the
  // library's code for why not.
  openSong(bytes, total, loop, mutes, stereo, subsong) {
    if (core.M) core.M._hx_stop();
    core.A = core.P;
    if (!core.withBytes(bytes, (at, n) => core.P._hx_song_open(at, n, total, loop ? 1 : 0, mutes.low, mutes.high, stereo, subsong))) {
      return 6;
    }
    return core.P._hx_result();
  },
  readSong(frames) { return core.P._hx_song_read(frames); },
  songEnded() { return core.P._hx_song_ended() !== 0; },
  closeSong() { core.P._hx_song_close(); },
  status() { return JSON.parse(core.P.UTF8ToString(core.P._hx_song_status())); },
  seek(seconds) { core.P._hx_song_seek(seconds); },
  seekOrder(order) { core.P._hx_song_seek_order(order); },
  setMutes(mask) { core.P._hx_song_set_mutes(mask.low, mask.high); },
  setLoop(on) { core.P._hx_song_set_loop(on ? 1 : 0); },
  // A song's facts: {ok, result, error, name, format, ..., seconds}.
  probe(bytes) {
    core.withBytes(bytes, (at, n) => core.P._hx_song_probe(at, n));
    return JSON.parse(core.P.UTF8ToString(core.P._hx_text()));
  },
  // The song rendered to a WAV file's bytes (a copy), or null.
  renderWav(bytes, stereo, subsong) {
    core.withBytes(bytes, (at, n) => core.P._hx_song_render(at, n, stereo, subsong));
    const size = core.P._hx_render_size();
    if (!size) return null;
    const at = core.P._hx_render_bytes();
    const wav = core.P.HEAPU8.slice(at, at + size);
    core.P._hx_render_free();
    return wav;
  },
  heapUsed() { return (core.M ? core.M._hx_heap_used() : 0) + (core.P ? core.P._hx_heap_used() : 0); },
  memoryBytes() { return (core.M ? core.M.HEAPU8.length : 0) + (core.P ? core.P.HEAPU8.length : 0); },
};
