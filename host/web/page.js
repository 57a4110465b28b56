// The page: drives the virtual PC a frame at a time, shows its frames on the
// canvas, plays its sound through Web Audio and shows the player's place.
//
// Test door: index.html?autostart&fast&mute&grab=T1,T2,... runs the intro
// unpaced and silent. window.hx holds what the page did:
//   grabs      {T: PNG data URL of the first frame shown at or after T s}
//   ended      null while running; then {audioHash, audioFrames, exitCode,
//              seconds, wallMs, kind}
//   underruns  sound samples the page had to fill with silence
//   frames     frames presented on the canvas
'use strict';

const params = new URLSearchParams(location.search);
const options = {
  autostart: params.has('autostart'),
  fast: params.has('fast'),
  mute: params.has('mute'),
  grab: (params.get('grab') || '').split(',').filter((t) => /^\d+(\.\d+)?$/.test(t)),
};

window.hx = { grabs: {}, ended: null, underruns: 0, frames: 0, firstFrameMs: null, errors: [], kind: null };
window.addEventListener('error', (e) => window.hx.errors.push(String(e.message)));
window.addEventListener('unhandledrejection', (e) => window.hx.errors.push(String(e.reason)));

const kRate = 44100;
const kQueueTarget = Math.round(kRate * 0.12);  // sound frames kept queued
const kBlock = 1024;                           // frames per Web Audio pull

let M = null;           // the compiled module
let running = false;    // a run is loaded and not finished
let paused = false;
let pumpTimer = 0;
let audio = null;       // {ctx, node, buffer, flowing}
let wallStart = 0;
let virtualStart = 0;
let lastPicture = 0;
let runStarted = 0;
let pendingModule = null;  // bytes dropped before the page was ready

const $ = (id) => document.getElementById(id);
const canvas = $('canvas');
const context2d = canvas.getContext('2d');

function message(text) { $('message').textContent = text || ''; }

function present() {
  const number = M._hx_picture_number();
  if (number === lastPicture) return;
  lastPicture = number;
  const w = M._hx_picture_width(), h = M._hx_picture_height();
  if (w <= 0 || h <= 0) return;
  if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
  const pixels = new Uint8ClampedArray(M.HEAPU8.buffer, M._hx_picture(), w * h * 4);
  context2d.putImageData(new ImageData(pixels, w, h), 0, 0);
  window.hx.frames++;
  if (window.hx.firstFrameMs === null) window.hx.firstFrameMs = performance.now();
}

function pngOf(pointer, w, h) {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  const pixels = new Uint8ClampedArray(M.HEAPU8.buffer, pointer, w * h * 4);
  c.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(pixels), w, h), 0, 0);
  return c.toDataURL('image/png');
}

function collectGrabs() {
  options.grab.forEach((text, i) => {
    if (window.hx.grabs[text] !== undefined || !M._hx_grab_taken(i)) return;
    window.hx.grabs[text] = pngOf(M._hx_grab_pixels(i), M._hx_grab_width(i), M._hx_grab_height(i));
  });
}

// ---------------------------------------------------------------- sound

function openAudio() {
  if (options.mute || audio) return;
  const Context = window.AudioContext || window.webkitAudioContext;
  if (!Context) return;
  try {
    const ctx = new Context({ sampleRate: kRate });
    const node = ctx.createScriptProcessor(kBlock, 0, 2);
    audio = { ctx, node, buffer: 0, flowing: false };
    node.onaudioprocess = (e) => {
      const left = e.outputBuffer.getChannelData(0), right = e.outputBuffer.getChannelData(1);
      let n = 0;
      if (M && audio.buffer) {
        n = M._hx_audio_take(audio.buffer, kBlock);
        const pairs = new Float32Array(M.HEAPU8.buffer, audio.buffer, n * 2);
        for (let i = 0; i < n; i++) { left[i] = pairs[2 * i]; right[i] = pairs[2 * i + 1]; }
      }
      for (let i = n; i < kBlock; i++) { left[i] = 0; right[i] = 0; }
      if (audio.flowing && !paused && running) window.hx.underruns += kBlock - n;
    };
  } catch (err) {
    message('no sound: ' + err);
    audio = null;
  }
}

function audioRunning() { return audio && audio.ctx.state === 'running'; }

function startFlowing() {
  if (!audio || audio.flowing) return;
  if (!audio.buffer) audio.buffer = M._malloc(kBlock * 8);
  audio.node.connect(audio.ctx.destination);
  audio.flowing = true;
}

function stopFlowing() {
  if (!audio || !audio.flowing) return;
  audio.node.disconnect();
  audio.flowing = false;
}

// ---------------------------------------------------------------- running

function finish() {
  const wallMs = performance.now() - runStarted;
  running = false;
  clearTimeout(pumpTimer);
  M._hx_compose_now();
  present();
  collectGrabs();
  const ended = {
    kind: window.hx.kind,
    audioHash: M._hx_audio_hash() >>> 0,
    audioFrames: M._hx_audio_frames(),
    exitCode: M._hx_exit_code(),
    seconds: M._hx_virtual_seconds(),
    wallMs,
  };
  showPlayer();
  // The sound queued so far plays out.
  const drain = () => {
    if (running) return;
    if (audio && audio.flowing && M._hx_audio_available() > 0) setTimeout(drain, 50);
    else setTimeout(stopFlowing, 100);
  };
  drain();
  $('pause').disabled = true;
  window.hx.ended = ended;
}

// The next turn of the event loop without the timers' minimum delay.
// Each start or resume begins a new chain of turns; a stale one stops.
const turn = new MessageChannel();
let chain = 0;
turn.port1.onmessage = (e) => { if (e.data === chain) pumpFast(chain); };

function pumpFast(link) {
  if (link === undefined) link = ++chain;
  if (!running || paused || link !== chain) return;
  const t0 = performance.now();
  while (running && performance.now() - t0 < 50) {
    M._hx_step(0, 250);
    if (M._hx_state() !== 1) { finish(); return; }
  }
  M._hx_compose_now();
  present();
  collectGrabs();
  showPlayer();
  turn.port2.postMessage(link);
}

function pumpPaced() {
  if (!running || paused) return;
  const t0 = performance.now();
  if (audioRunning()) {
    // Paced by the sound: frames while less than the target is queued.
    while (running && M._hx_audio_available() < kQueueTarget && performance.now() - t0 < 30) {
      M._hx_step(1, 0);
      present();
      if (M._hx_state() !== 1) { finish(); return; }
    }
    if (M._hx_audio_available() >= kQueueTarget / 2) startFlowing();
    wallStart = performance.now();
    virtualStart = M._hx_virtual_seconds();
  } else {
    // No sound: paced by the wall clock.
    const now = performance.now();
    const target = virtualStart + (now - wallStart) / 1000;
    while (running && M._hx_virtual_seconds() < target && performance.now() - t0 < 30) {
      M._hx_step(1, 0);
      present();
      if (M._hx_state() !== 1) { finish(); return; }
    }
    if (target - M._hx_virtual_seconds() > 0.25) {
      wallStart = performance.now();
      virtualStart = M._hx_virtual_seconds();
    }
  }
  collectGrabs();
  showPlayer();
  pumpTimer = setTimeout(pumpPaced, 4);
}

function beginRun(kind) {
  window.hx.ended = null;
  window.hx.kind = kind;
  window.hx.grabs = {};
  window.hx.player = null;
  running = true;
  paused = false;
  lastPicture = 0;
  runStarted = performance.now();
  wallStart = performance.now();
  virtualStart = M._hx_virtual_seconds();
  $('pause').disabled = false;
  $('pause').textContent = 'Pause';
  $('still').disabled = false;
  $('start').hidden = true;
  clearTimeout(pumpTimer);
  if (audio && audio.ctx.state !== 'running') audio.ctx.resume().catch(() => {});
  if (options.fast) pumpFast(); else pumpPaced();
}

function startIntro() {
  stopFlowing();
  const own = $('ownSong').checked && M.FS.analyzePath('/dos/plim.s3m').exists;
  M.ccall('hx_set_grabs', null, ['string'], [options.grab.join(',')]);
  M._hx_start_intro(own ? 1 : 0, options.fast ? 0 : 1);
  $('player').textContent = own ? 'The intro with the dropped song.' : '';
  $('levels').textContent = '';
  beginRun('intro');
}

// A DOS name for a dropped file: its own name, reduced to safe characters.
function dosName(name) {
  const base = String(name).split(/[\\/]/).pop().replace(/[^A-Za-z0-9._-]/g, '_').replace(/^\.+/, '');
  return base.slice(-64) || 'module.s3m';
}

function takeFile(name, bytes) {
  if (!M) { pendingModule = { name, bytes }; return; }
  try { M.FS.mkdir('/dos'); } catch (err) { /* already there */ }
  stopFlowing();
  if ($('ownSong').checked) {
    M.FS.writeFile('/dos/plim.s3m', bytes);
    message('');
    startIntro();
    return;
  }
  const file = dosName(name);
  M.FS.writeFile('/dos/' + file, bytes);
  M.ccall('hx_set_grabs', null, ['string'], ['']);
  if (M.ccall('hx_start_module', 'number', ['string'], [file]) !== 0) {
    message(name + ': cannot be opened');
    return;
  }
  message('');
  beginRun('module');
}

function loadError(result) {
  switch (result) {
    case 1: return 'cannot open';
    case 3: return 'not enough memory';
    case 4: return 'not a module of a known format';
    case 6: return 'file too short';
    case 255: return 'no sound card in the PC';
    default: return 'cannot be loaded';
  }
}

function clock(seconds) {
  if (!(seconds >= 0)) return '?:??';
  const s = Math.floor(seconds);
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}

function showPlayer() {
  if (window.hx.kind !== 'module') return;
  const status = JSON.parse(M.UTF8ToString(M._hx_player_status()));
  if (status.loaded === false) {
    if (!running) message('the module ' + loadError(status.result));
    return;
  }
  // Once the song has ended the last place stays on show.
  if (status.loaded === undefined || !running) return;
  window.hx.player = status;
  $('player').textContent =
    (status.name || '(no name)') + '\n' +
    'order ' + status.order + '/' + status.orders + '  pattern ' + status.pattern + '  row ' + status.row + '\n' +
    clock(status.elapsed) + ' / ' + clock(status.total);
  const levels = $('levels');
  while (levels.children.length < status.levels.length) levels.appendChild(document.createElement('div'));
  while (levels.children.length > status.levels.length) levels.removeChild(levels.lastChild);
  status.levels.forEach((v, i) => { levels.children[i].style.height = Math.round(Math.min(v, 64) / 64 * 48) + 'px'; });
}

function togglePause() {
  if (!running) return;
  paused = !paused;
  $('pause').textContent = paused ? 'Go on' : 'Pause';
  if (audio) { if (paused) audio.ctx.suspend(); else audio.ctx.resume(); }
  if (!paused) {
    wallStart = performance.now();
    virtualStart = M._hx_virtual_seconds();
    if (options.fast) pumpFast(); else pumpPaced();
  } else {
    clearTimeout(pumpTimer);
  }
}

function saveStill() {
  if (!M._hx_still()) return;
  const w = M._hx_still_width(), h = M._hx_still_height();
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  c.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(M.HEAPU8.buffer, M._hx_still_pixels(), w * h * 4).slice(), w, h), 0, 0);
  c.toBlob((blob) => {
    if (!blob) return;
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = 'halvex-' + Math.floor(M._hx_virtual_seconds() * 1000) + 'ms.png';
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  }, 'image/png');
}

function wire() {
  $('start').addEventListener('click', () => { openAudio(); startIntro(); });
  $('intro').addEventListener('click', () => { openAudio(); startIntro(); });
  $('pause').addEventListener('click', togglePause);
  $('still').addEventListener('click', saveStill);
  $('full').addEventListener('click', () => {
    if (document.fullscreenElement) document.exitFullscreen();
    else $('screen').requestFullscreen().catch((err) => message('no full screen: ' + err));
  });
  const readFile = (file) => {
    if (!file) return;
    openAudio();
    file.arrayBuffer().then((b) => takeFile(file.name, new Uint8Array(b)), (err) => message(String(err)));
  };
  $('file').addEventListener('change', (e) => readFile(e.target.files[0]));
  document.addEventListener('dragover', (e) => { e.preventDefault(); $('drop').classList.add('over'); });
  document.addEventListener('dragleave', () => $('drop').classList.remove('over'));
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    $('drop').classList.remove('over');
    readFile(e.dataTransfer && e.dataTransfer.files[0]);
  });
  document.addEventListener('keydown', (e) => {
    if (e.target && e.target.tagName === 'INPUT') return;
    if (e.key === ' ' || e.key === 'p') { e.preventDefault(); togglePause(); }
    if (e.key === 'f' || e.key === 'F11') { e.preventDefault(); $('full').click(); }
  });
}

wire();

function startPage() {
  createHalvex().then((module) => {
    M = module;
    try { M.FS.mkdir('/dos'); } catch (err) { /* already there */ }
    $('intro').disabled = false;
    $('start').textContent = 'Click to start';
    window.hx.ready = true;
    if (pendingModule) { const p = pendingModule; pendingModule = null; takeFile(p.name, p.bytes); }
    else if (options.autostart) { openAudio(); startIntro(); }
  }, (err) => { message('cannot start: ' + err); window.hx.errors.push(String(err)); });
}
