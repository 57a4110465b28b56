// The worker's way into the compiled program: the machine, the intro and the
// module player, each call one of the program's exported functions. The
// rest of the page goes through these alone.
'use strict';

const core = {
  M: null,

  load() {
    return createHalvex().then((module) => {
      core.M = module;
      try { module.FS.mkdir('/dos'); } catch (err) { /* already there */ }
    });
  },

  // ---- files in the PC's DOS folder
  putFile(name, bytes) { core.M.FS.writeFile('/dos/' + name, bytes); },
  dropFile(name) { try { core.M.FS.unlink('/dos/' + name); } catch (err) { /* not there */ } },
  hasFile(name) { return core.M.FS.analyzePath('/dos/' + name).exists; },

  // ---- runs
  setGrabs(list) { core.M.ccall('hx_set_grabs', null, ['string'], [list]); },
  startIntro(ownSong, everyFrame) { core.M._hx_start_intro(ownSong ? 1 : 0, everyFrame ? 1 : 0); },
  startModule(name, total, loop, muteMask) {
    core.M.ccall('hx_start_module', null, ['string', 'number', 'number', 'number'], [name, total, loop ? 1 : 0, muteMask]);
    return core.M._hx_result() === 1;
  },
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

  // ---- the module player
  status() { return JSON.parse(core.M.UTF8ToString(core.M._hx_player_status())); },
  seek(seconds) { core.M._hx_seek(seconds); },
  setMutes(mask) { core.M._hx_set_mutes(mask); },
  setLoop(on) { core.M._hx_set_loop(on ? 1 : 0); },
  busy() { return core.M._hx_busy() !== 0; },
  probe(name) {
    core.M.ccall('hx_probe', null, ['string'], [name]);
    return JSON.parse(core.M.UTF8ToString(core.M._hx_text()));
  },
  // The song rendered to a WAV file's bytes (a copy), or null.
  renderWav(name) {
    core.M.ccall('hx_render', null, ['string'], [name]);
    const size = core.M._hx_render_size();
    if (!size) return null;
    const at = core.M._hx_render_bytes();
    const bytes = core.M.HEAPU8.slice(at, at + size);
    core.M._hx_render_free();
    return bytes;
  },
  heapUsed() { return core.M._hx_heap_used(); },
  memoryBytes() { return core.M.HEAPU8.length; },
};
