// The page: the intro, and a player for modules. The machine runs in a
// worker (worker.js), its sound in an audio worklet (worklet.js); this
// script shows the frames or the song's picture (player_view.js), keeps the
// playlist and answers the controls and keys.
//
// Test door: index.html?autostart&fast&mute&grab=T1,T2,...&trace starts the
// intro without a click, unpaced and silent; `fast` and `mute` hold for
// modules too, `trace` keeps the place of every slice of an unpaced module.
// window.hx holds what the page did (see the README).
'use strict';

const params = new URLSearchParams(location.search);
const options = {
  autostart: params.has('autostart'),
  fast: params.has('fast'),
  mute: params.has('mute'),
  trace: params.has('trace'),
  grab: (params.get('grab') || '').split(',').filter((t) => /^\d+(\.\d+)?$/.test(t)),
};

window.hx = { grabs: {}, ended: null, history: [], underruns: 0, frames: 0, firstFrameMs: null, errors: [],
              kind: null, player: null, latencyMs: null, wav: null, ready: false };
window.addEventListener('error', (e) => window.hx.errors.push(String(e.message)));
window.addEventListener('unhandledrejection', (e) => window.hx.errors.push(String(e.reason)));

const kRate = 44100;
const kWorkletQueue = 0.1;  // seconds of sound the worker keeps queued in the worklet
const kModuleExtensions = /\.(mod|s3m|xm|it|stm|669|mtm|wow|nst|m15|ult|far|med|okt)$/i;
const kBit = (ch) => 2 ** ch;

const $ = (id) => document.getElementById(id);
const canvas = $('canvas');
const context2d = canvas.getContext('2d');

let worker = null;
let helper = null;       // reads facts and renders WAVs beside the playing song
let helperJobs = [];
let helperIdle = 0;
let audio = null;        // {ctx, node, gain}
let audioReady = null;   // a promise, once asked for
let running = false;     // a run is going and has not ended
let paused = false;
let kind = null;         // 'intro' or 'module'
let status = null;       // the player's place last heard
let hits = { top: 0, bottom: 0, columns: [] };
let drawPending = false;

// The playlist.
let songs = [];          // {id, file, name, state, info, reason, el}
let current = -1;        // index of the song playing (or last played)
let nextId = 1;
// The listener's choices, kept from song to song.
// stereo: the width in percent, or -1 for the player's own (about 28).
const controls = { muted: new Array(64).fill(false), solo: -1, cursor: 0, loop: false, volume: 1, stereo: -1 };

// ---------------------------------------------------------------- messages

function say(text, error) {
  const m = $('message');
  m.textContent = text || '';
  m.classList.toggle('error', !!error);
}

function clock(seconds) {
  if (!(seconds >= 0)) return '-:--';
  const s = Math.floor(seconds);
  const two = (n) => String(n).padStart(2, '0');
  // From an hour on, hours too (as the player program shows them).
  if (s >= 3600) return Math.floor(s / 3600) + ':' + two(Math.floor(s / 60) % 60) + ':' + two(s % 60);
  return Math.floor(s / 60) + ':' + two(s % 60);
}

// The player library's results of an open.
const kResult = {
  cannotOpen: 2, notAFile: 3, tooLarge: 4, readFailed: 5, outOfMemory: 6, unknownFormat: 7, truncated: 8,
  pcMemory: 9, notPlayed: 10, noOrders: 11, noPatterns: 12, noChannels: 13, damagedSample: 19, inContainer: 20,
};

// What went wrong, for someone who does not know the player's codes, with
// the library's own words for the rest.
const kFormatsRead = 'it reads MOD, S3M, XM and IT modules';
function loadError(result, words) {
  switch (result) {
    case kResult.cannotOpen: return 'the file could not be opened';
    case kResult.notAFile: return 'not a file';
    case kResult.tooLarge: return 'the file is too large';
    case kResult.readFailed: return 'the file could not be read to its end';
    case kResult.outOfMemory: return 'the browser ran out of memory';
    case kResult.unknownFormat: return 'not a module this player reads (' + kFormatsRead + ')';
    case kResult.truncated: return 'the module ends before its data do: it is cut short or damaged';
    case kResult.pcMemory: return 'the song is too large for the PC\'s memory';
    case kResult.notPlayed: return 'a kind of module this player knows but does not play (' + kFormatsRead + ')';
    case kResult.noOrders: case kResult.noPatterns: case kResult.noChannels:
      return 'the module holds nothing to play (' + (words || 'no orders') + ')';
    case kResult.damagedSample: return 'a compressed sample in the module is damaged, so it cannot be played';
    case kResult.inContainer:
      return 'an IT module packed inside a file of another kind: take it out of that file first (' + kFormatsRead + ')';
    default: return words || 'the song could not be loaded';
  }
}

// ---------------------------------------------------------------- sound

function openAudio() {
  if (options.mute) return Promise.resolve(null);
  if (audioReady) {
    if (audio && audio.ctx.state !== 'running') audio.ctx.resume().catch(() => {});
    return audioReady;
  }
  const Context = window.AudioContext || window.webkitAudioContext;
  if (!Context || !window.AudioWorkletNode) {
    say('no sound in this browser (it has no audio worklets); the songs play silently', true);
    audioReady = Promise.resolve(null);
    return audioReady;
  }
  const ctx = new Context({ sampleRate: kRate, latencyHint: 'interactive' });
  audioReady = ctx.audioWorklet.addModule('worklet.js').then(() => {
    const node = new AudioWorkletNode(ctx, 'halvex-output', { numberOfInputs: 0, numberOfOutputs: 1,
                                                              outputChannelCount: [2] });
    const gain = ctx.createGain();
    gain.gain.value = controls.volume;
    node.connect(gain).connect(ctx.destination);
    const channel = new MessageChannel();
    node.port.postMessage({ port: channel.port1 }, [channel.port1]);
    worker.postMessage({ cmd: 'audio-port', port: channel.port2 }, [channel.port2]);
    const tell = () => worker.postMessage({ cmd: 'audio', on: ctx.state === 'running' });
    ctx.onstatechange = tell;
    tell();
    audio = { ctx, node, gain };
    window.hx.latencyMs = Math.round((kWorkletQueue + (ctx.baseLatency || 0) + (ctx.outputLatency || 0)) * 1000);
    if (ctx.state !== 'running') ctx.resume().catch(() => {});
    return audio;
  }).catch((err) => {
    say('no sound: ' + err, true);
    return null;
  });
  return audioReady;
}

// ---------------------------------------------------------------- pictures

function showIntroFrame(m) {
  if (kind !== 'intro') return;
  if (canvas.width !== m.width || canvas.height !== m.height) { canvas.width = m.width; canvas.height = m.height; }
  context2d.putImageData(new ImageData(new Uint8ClampedArray(m.pixels.buffer), m.width, m.height), 0, 0);
  window.hx.frames++;
  if (window.hx.firstFrameMs === null) window.hx.firstFrameMs = performance.now();
}

function pngOf(m) {
  const c = document.createElement('canvas');
  c.width = m.width;
  c.height = m.height;
  c.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(m.pixels.buffer), m.width, m.height), 0, 0);
  return c;
}

function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

// The song's picture, drawn at the canvas's own size on screen.
function drawSong() {
  drawPending = false;
  if (kind !== 'module') return;
  const scale = window.devicePixelRatio || 1;
  const w = Math.max(1, Math.round(canvas.clientWidth * scale)), h = Math.max(1, Math.round(canvas.clientHeight * scale));
  if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
  hits = playerView.draw(context2d, w, h, status, { cursor: controls.cursor, solo: controls.solo, scale });
  hits.scale = scale;
  if (status && status.loaded) {
    window.hx.frames++;
    if (window.hx.firstFrameMs === null) window.hx.firstFrameMs = performance.now();
  }
}

function askDraw() {
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(drawSong);
}

// ---------------------------------------------------------------- the run's display

let seeking = false;  // the time bar is being dragged

function showTime(elapsed, total) {
  $('elapsed').textContent = clock(elapsed);
  $('total').textContent = clock(total);
  const bar = $('seek');
  if (total > 0) {
    bar.max = String(total);
    if (!seeking) bar.value = String(Math.min(elapsed, total));
  }
}

function onStatus(m) {
  window.hx.underruns = m.underruns;
  if (m.kind === 'intro') {
    showTime(m.seconds, 80.8);
    return;
  }
  const s = m.player;
  if (!s || s.loaded !== true) return;
  status = s;
  window.hx.player = s;
  showTime(s.elapsed, s.total);
  const song = songs[current];
  if (song) song.lastStatus = s;
  if (song && !song.announced) {
    song.announced = true;
    say((s.name || song.name) + '  (' + s.format + ', ' + s.channels + ' channels)');
  }
  askDraw();
}

function onEnded(ended) {
  running = false;
  window.hx.ended = ended;
  window.hx.history.push(ended);
  $('pause').textContent = 'Play';
  if (ended.kind !== 'module') return;
  const index = songs.findIndex((s) => s.id === ended.id);
  const song = songs[index];
  if (ended.player && ended.player.loaded === false && ended.player.result !== 0) {
    const reason = loadError(ended.player.result, ended.player.error);
    if (song) markFailed(song, reason);
    say((song ? song.name + ': ' : '') + reason, true);
  }
  if (index >= 0 && index === current && !stoppedByUser) playNext(1, true);
}

let stoppedByUser = false;

// ---------------------------------------------------------------- the playlist

function renderEntry(song) {
  const li = song.el;
  if (!li) return;  // no longer in the list
  li.className = song.state + (songs[current] === song ? ' playing' : '');
  const info = song.info;
  li.querySelector('.title').textContent = info && info.ok && info.name ? info.name : song.name;
  li.querySelector('.title').title = song.name;
  let meta = '';
  if (song.state === 'failed') meta = song.reason;
  else if (info && info.ok) meta = info.format + '  ' + clock(info.seconds);
  else meta = '…';
  li.querySelector('.meta').textContent = meta;
}

function markFailed(song, reason) {
  song.state = 'failed';
  song.reason = reason;
  renderEntry(song);
}

function addFiles(files) {
  const list = Array.from(files).filter((f) => f && f.size !== undefined);
  for (const file of list) {
    const song = { id: nextId++, file, name: file.webkitRelativePath || file.name, state: 'waiting', info: null };
    const li = document.createElement('li');
    li.innerHTML = '<span class="title"></span><span class="meta"></span><button type="button" title="remove">&times;</button>';
    li.addEventListener('click', (e) => {
      if (e.target.tagName === 'BUTTON') { removeSong(song); return; }
      play(songs.indexOf(song));
    });
    song.el = li;
    songs.push(song);
    $('playlist').appendChild(li);
    renderEntry(song);
    helperJob({ cmd: 'probe', id: song.id }, song);
  }
  $('hint').hidden = songs.length > 0;
  updateButtons();
  // Nothing from the list playing (the intro, say): the first new one plays.
  if (list.length && !(running && kind === 'module')) {
    const first = songs.length - list.length;
    play(first);
  }
}

// A song leaves the list: its file goes with it.
function removeSong(song) {
  const index = songs.indexOf(song);
  if (index < 0) return;
  if (index === current) { stop(); current = -1; }
  else if (index < current) current--;
  songs.splice(index, 1);
  song.el.remove();
  song.file = null;
  song.el = null;
  $('hint').hidden = songs.length > 0;
  updateButtons();
}

function clearList() {
  for (const song of songs.slice()) removeSong(song);
  say('');
}

function playNext(direction, automatic) {
  for (let k = 1; k <= songs.length; k++) {
    const i = current + direction * k;
    if (i < 0 || i >= songs.length) break;
    if (songs[i].state === 'failed') continue;
    play(i);
    return;
  }
  if (automatic) { songs.forEach(renderEntry); updateButtons(); }
}

// The channels silent, as two 32-bit halves: channels 0-31 and 32-63.
function muteMask() {
  const mask = { low: 0, high: 0 };
  for (let ch = 0; ch < 64; ch++) {
    const off = controls.solo >= 0 ? ch !== controls.solo : controls.muted[ch];
    if (off) { if (ch < 32) mask.low += kBit(ch); else mask.high += kBit(ch - 32); }
  }
  return mask;
}

// Plays the song at `index` from the start (or from `resumeAt` seconds in),
// its subsong `subsong` (from 0; the one chosen before when not given).
function play(index, subsong, resumeAt) {
  const song = songs[index];
  if (!song || !song.file) return;
  if (subsong !== undefined) song.subsong = subsong;
  const chosen = song.subsong || 0;
  stoppedByUser = false;
  current = index;
  songs.forEach(renderEntry);
  song.announced = false;
  status = null;
  kind = 'module';
  canvas.classList.add('song');
  $('start').hidden = true;
  say('Loading ' + song.name + '…');
  showFacts(song);
  const started = openAudio();
  song.file.arrayBuffer().then((buffer) => started.then(() => {
    if (songs[current] !== song) return;
    running = true;
    paused = false;
    window.hx.ended = null;
    window.hx.kind = 'module';
    window.hx.player = null;
    const lengths = song.info && song.info.ok ? song.info.subsongSeconds || [song.info.seconds] : [];
    const total = chosen < lengths.length ? lengths[chosen] : -1;
    worker.postMessage({ cmd: 'module', id: song.id, bytes: new Uint8Array(buffer), total, loop: controls.loop,
                         mutes: muteMask(), stereo: controls.stereo, subsong: chosen, fast: options.fast,
                         trace: options.trace }, [buffer]);
    if (resumeAt > 0) worker.postMessage({ cmd: 'seek', seconds: resumeAt });
    $('pause').textContent = 'Pause';
    updateButtons();
  }), (err) => { markFailed(song, 'the file could not be read (' + err + ')'); playNext(1, true); });
}

function stop() {
  stoppedByUser = true;
  running = false;
  worker.postMessage({ cmd: 'stop' });
}

function updateButtons() {
  $('prev').disabled = current <= 0;
  $('next').disabled = current < 0 || current >= songs.length - 1;
  $('pause').disabled = !worker;
  $('wav').disabled = !(songs[current] && songs[current].file);
  $('seek').disabled = kind !== 'module' || !running;
  $('still').disabled = kind !== 'intro';
}

// ---------------------------------------------------------------- the song's facts

function showFacts(song) {
  const box = $('facts');
  box.textContent = '';
  const info = song && song.info;
  if (!info) { box.textContent = song ? 'Reading ' + song.name + '…' : ''; return; }
  if (!info.ok) { box.textContent = song.name + ': ' + (song.reason || loadError(info.result, info.error)); return; }
  const dl = document.createElement('dl');
  const add = (term, value) => {
    const dt = document.createElement('dt'), dd = document.createElement('dd');
    dt.textContent = term;
    dd.textContent = value;
    dl.append(dt, dd);
  };
  add('title', info.name || '(none)');
  add('file', song.name);
  add('format', info.format + (info.tracker ? '  (' + info.tracker + ')' : ''));
  if (info.subsongs > 1) addSubsongs(dl, song, info);
  add('channels', String(info.channels));
  add('length', clock(info.seconds) + '  (' + info.orders + ' orders, ' + info.patterns + ' patterns)');
  add('card memory', Math.round(info.cardMemory / 1024) + ' KiB');
  box.appendChild(dl);
  if (info.message && info.message.trim()) {
    const h = document.createElement('div');
    h.textContent = 'message';
    h.className = 'label';
    const pre = document.createElement('pre');
    pre.textContent = info.message;
    box.append(h, pre);
  }
  // The instruments' and samples' names, where the song's credits often are.
  const names = [];
  info.instruments.forEach((ins) => {
    names.push(ins.name);
    ins.samples.forEach((s) => { if (s.trim() && s !== ins.name) names.push('  ' + s); });
  });
  if (names.some((n) => n.trim())) {
    const h = document.createElement('div');
    h.textContent = 'instruments and samples';
    h.className = 'label';
    const ol = document.createElement('ol');
    ol.textContent = names.join('\n');
    box.append(h, ol);
  }
}

// The subsongs, each with its length: a click plays it ({ and } go to the
// one before and after).
function addSubsongs(dl, song, info) {
  const dt = document.createElement('dt'), dd = document.createElement('dd');
  dt.textContent = 'subsongs';
  dd.className = 'subsongs';
  const lengths = info.subsongSeconds || [];
  for (let i = 0; i < info.subsongs; i++) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = (i + 1) + (i < lengths.length ? ' ' + clock(lengths[i]) : '');
    b.setAttribute('aria-pressed', String((song.subsong || 0) === i));
    b.addEventListener('click', () => { const index = songs.indexOf(song); if (index >= 0) play(index, i); });
    dd.appendChild(b);
  }
  dl.append(dt, dd);
}

function changeSubsong(by) {
  const song = songs[current];
  if (kind !== 'module' || !song || !song.info || !song.info.ok) return;
  const next = (song.subsong || 0) + by;
  if (next >= 0 && next < song.info.subsongs) play(current, next);
}

// The stereo width: the song playing starts again where it is with it.
function setStereo(percent) {
  controls.stereo = Math.max(0, Math.min(100, Math.round(percent)));
  $('stereo').value = String(controls.stereo);
  $('stereoValue').textContent = controls.stereo + '%';
  if (kind === 'module' && running && songs[current]) play(current, undefined, status ? status.elapsed : 0);
}

// ---------------------------------------------------------------- the helper

function helperJob(job, song) {
  helperJobs.push({ job, song });
  if (helperJobs.length === 1) runHelper();
}

function runHelper() {
  clearTimeout(helperIdle);
  const next = helperJobs[0];
  if (!next) {
    // Idle: the helper (and its memory) goes.
    helperIdle = setTimeout(() => { if (helper && !helperJobs.length) { helper.terminate(); helper = null; } }, 3000);
    return;
  }
  if (!next.song.file) { helperJobs.shift(); runHelper(); return; }
  if (!helper) {
    helper = new Worker('worker.js?helper');
    helper.onmessage = onHelperMessage;
    helper.postMessage({ cmd: 'init' });
  }
  next.song.file.arrayBuffer().then((buffer) => {
    helper.postMessage(Object.assign({ bytes: new Uint8Array(buffer) }, next.job), [buffer]);
  }, (err) => {
    helperJobs.shift();
    markFailed(next.song, 'the file could not be read (' + err + ')');
    runHelper();
  });
}

function onHelperMessage(e) {
  const m = e.data;
  if (m.type === 'ready') return;
  const done = helperJobs.shift();
  if (m.type === 'error') window.hx.errors.push(m.text);
  if (m.type === 'probe' && done) {
    const song = done.song;
    song.info = m.info;
    if (!m.info.ok) markFailed(song, loadError(m.info.result, m.info.error));
    else if (song.state !== 'failed') song.state = 'ready';
    renderEntry(song);
    if (songs[current] === song) showFacts(song);
  }
  if (m.type === 'wav' && done) {
    $('wav').textContent = 'Save as WAV';
    $('wav').disabled = false;
    if (!m.bytes) { say(done.song.name + ': the song could not be rendered', true); }
    else {
      window.hx.wav = { size: m.bytes.length, dataHash: dataHash(m.bytes) };
      const base = (done.song.info && done.song.info.name || done.song.name).replace(/[\\/:*?"<>|]+/g, '_').trim();
      download(new Blob([m.bytes], { type: 'audio/wav' }), (base || 'song') + '.wav');
    }
  }
  runHelper();
}

// A WAV file's sound (the frames after its 44-byte header) hashed as the
// worker hashes the sound it makes: FNV-1a steps over each frame as a 32-bit
// little-endian word in 64 interleaved lanes, then FNV-1a over the lanes'
// states as little-endian bytes.
function dataHash(bytes) {
  const lanes = new Uint32Array(64).fill(2166136261);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const frames = Math.floor((bytes.length - 44) / 4);
  for (let k = 0; k < frames; k++) {
    const lane = k & 63;
    lanes[lane] = Math.imul(lanes[lane] ^ view.getUint32(44 + 4 * k, true), 16777619);
  }
  let h = 2166136261;
  for (const lane of lanes) {
    for (let b = 0; b < 4; b++) h = Math.imul(h ^ ((lane >>> (8 * b)) & 0xFF), 16777619) >>> 0;
  }
  return h >>> 0;
}

function saveWav() {
  const song = songs[current];
  if (!song || !song.file) return;
  $('wav').disabled = true;
  $('wav').textContent = 'Rendering…';
  helperJob({ cmd: 'wav', id: song.id, stereo: controls.stereo, subsong: song.subsong || 0 }, song);
}

// ---------------------------------------------------------------- the intro

function startIntro(ownSong) {
  stoppedByUser = true;
  kind = 'intro';
  status = null;
  canvas.classList.remove('song');
  canvas.width = 320;
  canvas.height = 400;
  current = -1;
  songs.forEach(renderEntry);
  $('start').hidden = true;
  showFacts(null);
  say(ownSong ? 'The intro, with the dropped song' : 'The intro');
  return openAudio().then(() => {
    running = true;
    paused = false;
    window.hx.ended = null;
    window.hx.kind = 'intro';
    window.hx.grabs = {};
    window.hx.player = null;
    const m = { cmd: 'intro', fast: options.fast, grabs: options.grab, ownSong: ownSong || null };
    worker.postMessage(m, ownSong ? [ownSong.buffer] : []);
    $('pause').textContent = 'Pause';
    updateButtons();
  });
}

// ---------------------------------------------------------------- controls

function togglePause() {
  if (!running) {
    if (kind === 'module' && songs[current]) play(current);
    else if (kind !== 'module' && worker) startIntro();
    return;
  }
  paused = !paused;
  $('pause').textContent = paused ? 'Play' : 'Pause';
  if (audio) { if (paused) audio.ctx.suspend(); else audio.ctx.resume(); }
  worker.postMessage({ cmd: 'pause', paused });
}

function seekTo(seconds) {
  if (kind !== 'module' || !running) return;
  const total = status && status.total > 0 ? status.total : Infinity;
  worker.postMessage({ cmd: 'seek', seconds: Math.max(0, Math.min(seconds, total)) });
}

function seekBy(by) { if (status) seekTo(status.elapsed + by); }

// To the start of the order `by` orders before or after the one playing.
function seekOrder(by) {
  if (kind === 'module' && running) worker.postMessage({ cmd: 'seek', order: by });
}

function applyMutes() {
  if (kind === 'module' && running) worker.postMessage({ cmd: 'mutes', mask: muteMask() });
  askDraw();
}

function toggleMute(ch) {
  if (controls.solo >= 0) controls.solo = -1;
  controls.muted[ch] = !controls.muted[ch];
  applyMutes();
}

function toggleSolo(ch) {
  controls.solo = controls.solo === ch ? -1 : ch;
  applyMutes();
}

function setVolume(v) {
  controls.volume = Math.max(0, Math.min(2, v));
  if (audio) audio.gain.gain.value = controls.volume;
  say('volume ' + Math.round(controls.volume * 100) + '%');
}

function channels() { return status ? status.channels : 0; }

function onKey(e) {
  if (e.target && (e.target.tagName === 'INPUT' && e.target.type !== 'range') || e.ctrlKey || e.metaKey || e.altKey) return;
  const k = e.key;
  let done = true;
  if (k === ' ') togglePause();
  else if (k === 'ArrowLeft') seekBy(-10);
  else if (k === 'ArrowRight') seekBy(10);
  else if (k === 'ArrowUp') seekBy(60);
  else if (k === 'ArrowDown') seekBy(-60);
  else if (k === '<' || k === ',') seekOrder(-1);
  else if (k === '>' || k === '.') seekOrder(1);
  else if (k === '{') changeSubsong(-1);
  else if (k === '}') changeSubsong(1);
  else if (k === 'n') playNext(1, false);
  else if (k === 'p') playNext(-1, false);
  else if (k === 'f' || k === 'F11') $('full').click();
  else if (/^[0-9]$/.test(k)) { const ch = (Number(k) + 9) % 10; if (ch < channels()) toggleMute(ch); }
  else if (k === '[') { controls.cursor = Math.max(0, controls.cursor - 1); askDraw(); }
  else if (k === ']') { controls.cursor = Math.min(Math.max(0, channels() - 1), controls.cursor + 1); askDraw(); }
  else if (k === 'm') toggleMute(controls.cursor);
  else if (k === 's') toggleSolo(controls.cursor);
  else if (k === 'u') { controls.muted.fill(false); controls.solo = -1; applyMutes(); }
  else if (k === '+' || k === '=') setVolume(controls.volume + 0.1);
  else if (k === '-') setVolume(controls.volume - 0.1);
  else if (k === 'l') $('loop').click();
  else done = false;
  if (done) e.preventDefault();
}

// A click on a channel's header mutes it (again: back on); with Shift, or a
// double click, it plays alone (again: all back).
function onCanvasClick(e, solo) {
  if (kind !== 'module' || !status) return;
  const rect = canvas.getBoundingClientRect();
  const scale = hits.scale || 1;
  const x = (e.clientX - rect.left) * scale, y = (e.clientY - rect.top) * scale;
  if (y < hits.top || y > hits.bottom) return;
  const column = hits.columns.find((c) => x >= c.left && x < c.right);
  if (!column) return;
  controls.cursor = column.channel;
  if (solo || e.shiftKey) toggleSolo(column.channel); else toggleMute(column.channel);
}

// Files and folders dropped: each file, the files in each folder (modules by
// their names' endings), in name order.
function droppedFiles(dataTransfer) {
  const items = Array.from(dataTransfer.items || []);
  const entries = items.map((i) => i.webkitGetAsEntry && i.webkitGetAsEntry()).filter(Boolean);
  if (!entries.length || !entries.some((en) => en.isDirectory)) return Promise.resolve(Array.from(dataTransfer.files));
  const files = [];
  const walk = (entry, inFolder) => new Promise((resolve) => {
    if (entry.isFile) {
      entry.file((f) => { if (!inFolder || kModuleExtensions.test(f.name)) files.push(f); resolve(); }, () => resolve());
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      const all = [];
      const more = () => reader.readEntries((batch) => {
        if (!batch.length) {
          all.sort((a, b) => a.name.localeCompare(b.name));
          Promise.all(all.map((en) => walk(en, true))).then(resolve);
        } else { all.push(...batch); more(); }
      }, () => resolve());
      more();
    } else resolve();
  });
  return entries.reduce((p, en) => p.then(() => walk(en, false)), Promise.resolve()).then(() => files);
}

function takeFiles(files) {
  if (!files.length) return;
  if ($('ownSong').checked) {
    files[0].arrayBuffer().then((b) => startIntro(new Uint8Array(b)));
    return;
  }
  addFiles(files);
}

function wire() {
  $('start').addEventListener('click', () => startIntro());
  $('intro').addEventListener('click', () => startIntro());
  $('pause').addEventListener('click', togglePause);
  $('prev').addEventListener('click', () => playNext(-1, false));
  $('next').addEventListener('click', () => playNext(1, false));
  $('loop').addEventListener('click', () => {
    controls.loop = !controls.loop;
    $('loop').setAttribute('aria-pressed', String(controls.loop));
    if (kind === 'module' && running) worker.postMessage({ cmd: 'loop', on: controls.loop });
  });
  $('wav').addEventListener('click', saveWav);
  $('stereo').addEventListener('input', () => { $('stereoValue').textContent = $('stereo').value + '%'; });
  $('stereo').addEventListener('change', () => setStereo(Number($('stereo').value)));
  $('clear').addEventListener('click', clearList);
  $('still').addEventListener('click', () => worker.postMessage({ cmd: 'still' }));
  $('full').addEventListener('click', () => {
    if (document.fullscreenElement) document.exitFullscreen();
    else $('screen').requestFullscreen().catch((err) => say('no full screen: ' + err, true));
  });
  const bar = $('seek');
  bar.addEventListener('input', () => { seeking = true; $('elapsed').textContent = clock(Number(bar.value)); });
  bar.addEventListener('change', () => { seeking = false; seekTo(Number(bar.value)); });
  $('file').addEventListener('change', (e) => { takeFiles(Array.from(e.target.files)); e.target.value = ''; });
  $('folder').addEventListener('change', (e) => {
    takeFiles(Array.from(e.target.files).filter((f) => kModuleExtensions.test(f.name))
      .sort((a, b) => a.webkitRelativePath.localeCompare(b.webkitRelativePath)));
    e.target.value = '';
  });
  canvas.addEventListener('click', (e) => onCanvasClick(e, false));
  canvas.addEventListener('dblclick', (e) => onCanvasClick(e, true));
  document.addEventListener('dragover', (e) => { e.preventDefault(); $('drop').classList.add('over'); });
  document.addEventListener('dragleave', () => $('drop').classList.remove('over'));
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    $('drop').classList.remove('over');
    if (e.dataTransfer) droppedFiles(e.dataTransfer).then(takeFiles);
  });
  document.addEventListener('keydown', onKey);
  window.addEventListener('resize', askDraw);
}

function onWorkerMessage(e) {
  const m = e.data;
  switch (m.type) {
    case 'ready':
      window.hx.ready = true;
      $('intro').disabled = false;
      $('start').textContent = 'Click to start the intro';
      say('Click the picture for the intro, or drop modules on the page');
      updateButtons();
      if (options.autostart) startIntro();
      break;
    case 'frame': showIntroFrame(m); break;
    case 'grab': window.hx.grabs[m.at] = pngOf(m).toDataURL('image/png'); break;
    case 'status': onStatus(m); break;
    case 'ended': onEnded(m.ended); updateButtons(); break;
    case 'still':
      pngOf(m).toBlob((blob) => { if (blob) download(blob, 'halvex-' + Math.floor(m.seconds * 1000) + 'ms.png'); },
                      'image/png');
      break;
    case 'trace': window.hx.trace = m.trace; break;
    case 'memory': window.hx.memory = { heap: m.heap, memory: m.memory }; break;
    case 'error': window.hx.errors.push(m.text); say(m.text, true); break;
    default: break;
  }
}

wire();
// The worker the page's head started (or one of its own without it), and
// what it said before this script ran.
const early = window.hxEarly || { worker: null, held: [] };
worker = early.worker || new Worker('worker.js');
worker.onmessage = onWorkerMessage;
worker.onerror = (e) => { window.hx.errors.push(String(e.message)); say('the player stopped: ' + e.message, true); };
if (!early.worker) worker.postMessage({ cmd: 'init' });
for (const e of early.held) onWorkerMessage(e);
window.hxEarly = null;
// The sound's worklet is made while the machine starts.
if (options.autostart) openAudio();
