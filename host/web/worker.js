// The page's machine, in a worker of its own so that a busy page does not
// break the sound: runs the intro or a module a frame (or a stretch of
// virtual time) at a time, hands its sound straight to the audio worklet
// through the port the page gives it, and posts its frames, the player's
// place and the run's end to the page. A helper worker of the same kind
// reads songs' facts and renders songs to WAV beside the playing one.
'use strict';

// The programs' code is fetched and compiled while the scripts load: the
// intro's and the module player's, or for the helper (worker.js?helper) the
// module player's alone.
const helperOnly = self.location.search.indexOf('helper') >= 0;
const compile = (file) => {
  if (typeof WebAssembly.compileStreaming !== 'function') return null;
  const code = fetch(file).then((r) => (r.ok ? WebAssembly.compileStreaming(r) : Promise.reject(new Error(r.statusText))));
  code.catch(() => {});  // load() falls back to a fetch of its own
  return code;
};
// (The page's worker starts on the module player's code once the intro's is
// ready: the intro's first frame waits for nothing else.)
const compiling = helperOnly ? { player: compile('halvex-player.wasm') } : { intro: compile('halvex.wasm') };
if (helperOnly) importScripts('halvex-player.js', 'player_core.js');
else importScripts('halvex.js', 'halvex-player.js', 'player_core.js');

const kRate = 44100;
const kQueueTarget = Math.round(kRate * 0.1);  // frames kept queued in the worklet
const kStatusMs = 33;                           // the player's place, this often

let ready = null;        // the first program to load (the intro's)
let readyPlayer = null;  // the module player's
let readyBoth = null;
// Commands for the module player, which wait for its program.
const playerCommands = new Set(['module', 'seek', 'mutes', 'loop', 'probe', 'wav']);
let run = null;     // {kind, fast, paced, started, grabs: [], file}
let paused = false;
let audio = { port: null, on: false, queued: 0, sentSinceReport: 0, underruns: 0, epoch: 0 };
let lastStatus = 0;
let lastPicture = 0;
let pumpTimer = 0;
let wallStart = 0, virtualStart = 0;

const post = (m, transfer) => self.postMessage(m, transfer || []);

function sendAudio() {
  if (!audio.port || !audio.on || run.fast) { core.drainAudio(); return; }
  const block = core.takeAudio();
  if (!block) return;
  audio.sentSinceReport += block.left.length;
  audio.port.postMessage({ type: 'block', epoch: audio.epoch, left: block.left, right: block.right },
                         [block.left.buffer, block.right.buffer]);
}

function queued() { return audio.queued + audio.sentSinceReport; }

function checkEpoch() {
  const epoch = core.audioEpoch();
  if (epoch === audio.epoch) return;
  audio.epoch = epoch;
  audio.queued = 0;
  audio.sentSinceReport = 0;
  if (audio.port) audio.port.postMessage({ type: 'flush', epoch });
}

function sendFrame(force) {
  if (run.kind !== 'intro') return;
  const number = core.pictureNumber();
  if (!force && number === lastPicture) return;
  lastPicture = number;
  const p = core.picture();
  if (p) post({ type: 'frame', width: p.width, height: p.height, pixels: p.pixels }, [p.pixels.buffer]);
}

function sendGrabs() {
  for (let i = 0; i < run.grabs.length; i++) {
    if (run.grabs[i].sent) continue;
    const g = core.grab(i);
    if (!g) continue;
    run.grabs[i].sent = true;
    post({ type: 'grab', at: run.grabs[i].at, width: g.width, height: g.height, pixels: g.pixels },
         [g.pixels.buffer]);
  }
}

function sendStatus(force) {
  const now = performance.now();
  if (!force && now - lastStatus < kStatusMs) return;
  lastStatus = now;
  const m = { type: 'status', kind: run.kind, seconds: run.kind === 'intro' ? core.virtualSeconds() : 0,
              underruns: audio.underruns, refused: core.audioRefused(), paused };
  if (run.kind === 'module') m.player = heardPlace();
  post(m);
}

// The song's place as it is heard: the sound queued in the worklet is still
// to come, so the place shown is the one kept when the frame now playing
// was read.
function heardPlace() {
  const places = run.places;
  if (run.fast || !audio.port || !audio.on || !places.length) return core.status();
  const heard = core.audioFrames() - queued();
  while (places.length > 1 && places[1].at <= heard) places.shift();
  return places[0].at <= heard ? places[0].player : core.status();
}

function keepPlace() {
  if (run.kind !== 'module' || run.fast || !audio.port || !audio.on) return;
  run.places.push({ at: core.audioFrames(), player: core.status() });
  if (run.places.length > 64) run.places.shift();
}

function finish() {
  const wallMs = performance.now() - run.started;
  clearTimeout(pumpTimer);
  if (run.kind === 'intro') { core.composeNow(); sendFrame(true); }
  sendGrabs();
  sendAudio();
  sendStatus(true);
  if (audio.port) audio.port.postMessage({ type: 'end' });
  const ended = { kind: run.kind, id: run.id, audioHash: core.audioHash(), audioFrames: core.audioFrames(),
                  audioOffset: core.audioOffset(), exitCode: core.exitCode(), seconds: core.virtualSeconds(), wallMs,
                  refused: core.audioRefused() };
  if (run.kind === 'module') {
    ended.player = core.status();
    delete ended.player.lines;
    ended.seconds = ended.player.elapsed;
  }
  if (run.trace) { ended.trace = run.trace; ended.kept = core.audioKept(); }
  run.done = true;
  post({ type: 'ended', ended });
}

// One step of the run: a stretch of the machine's time for the intro (to
// the next frame when paced), `frames` of the song for a module. False
// once the run has ended.
function advance(paced, frames) {
  if (run.kind === 'module') {
    if (core.readSong(frames) === 0 && core.audioAvailable() === 0) return false;
    return !core.songEnded() || core.audioAvailable() > 0;
  }
  core.step(paced, paced ? 20 : 250);
  return core.state() === 1;
}

// Unpaced: as fast as it goes, a picture and the place now and then.
const turn = new MessageChannel();
let chain = 0;
turn.port1.onmessage = (e) => { if (e.data === chain) pumpFast(chain); };

function pumpFast(link) {
  if (link === undefined) link = ++chain;
  if (!run || run.done || paused || link !== chain) return;
  const t0 = performance.now();
  while (performance.now() - t0 < 40) {
    const going = advance(false, 11025);
    checkEpoch();
    core.drainAudio();
    if (run.kind === 'module' && run.trace) {
      const s = core.status();
      if (s.loaded && !s.ended) run.trace.push([s.elapsed, s.order, s.row, s.lines.length ? s.row - s.firstRow : -1]);
    }
    if (!going) { finish(); return; }
  }
  if (run.kind === 'intro') { core.composeNow(); sendFrame(false); }
  sendGrabs();
  sendStatus(true);
  turn.port2.postMessage(link);
}

// Paced: by the sound the worklet holds, or by the clock without sound.
// A seek runs unpaced until it is done.
function pumpPaced() {
  if (!run || run.done || paused) return;
  const t0 = performance.now();
  const withSound = audio.port && audio.on;
  if (withSound) {
    sendAudio();
    while (queued() < kQueueTarget && performance.now() - t0 < 20) {
      const going = advance(true, 1024);
      checkEpoch();
      sendAudio();
      keepPlace();
      sendFrame(false);
      if (!going) { finish(); return; }
      if (core.audioAvailable() > 0) break;  // the ring is full: the worklet first
    }
  } else {
    const target = virtualStart + (performance.now() - wallStart) / 1000;
    while (played() < target && performance.now() - t0 < 20) {
      const going = advance(true, 1024);
      checkEpoch();
      core.drainAudio();
      sendFrame(false);
      if (!going) { finish(); return; }
    }
    if (target - played() > 0.25) restartClock();
  }
  sendGrabs();
  sendStatus(false);
  pumpTimer = setTimeout(pumpPaced, 4);
}

// Seconds of the run so far: the machine's time, or the song's sound made.
function played() { return run.kind === 'module' ? core.audioFrames() / kRate + run.seekedTo : core.virtualSeconds(); }

function restartClock() {
  wallStart = performance.now();
  virtualStart = played();
}

function begin(kind, m) {
  run = { kind, id: m.id, fast: !!m.fast, started: performance.now(), done: false, seekedTo: 0, places: [],
          grabs: (m.grabs || []).map((at) => ({ at, sent: false })), trace: m.trace ? [] : null };
  paused = false;
  lastPicture = 0;
  audio.underruns = 0;
  checkEpoch();
  if (audio.port) audio.port.postMessage({ type: 'flush', epoch: audio.epoch });
  audio.queued = 0;
  audio.sentSinceReport = 0;
  restartClock();
  clearTimeout(pumpTimer);
  if (run.fast) pumpFast(); else pumpPaced();
}


const commands = {
  // Ready for the intro once its program is loaded (the helper: once the
  // module player's is); songs wait for the module player's.
  init() {
    const loads = core.load(compiling);
    const failed = (err) => post({ type: 'error', text: 'cannot start: ' + err });
    const first = loads.intro || loads.player;
    ready = first.then(() => post({ type: 'ready' }), failed);
    const player = loads.player || first.then(() => core.load({ player: compile('halvex-player.wasm') }).player);
    readyPlayer = player.catch((err) => { failed(err); throw err; });
    readyBoth = Promise.all([ready, readyPlayer]);
  },
  'audio-port'(m) {
    audio.port = m.port;
    audio.port.onmessage = (e) => {
      const r = e.data;
      if (r.epoch !== audio.epoch) return;
      audio.queued = r.queued;
      audio.sentSinceReport = 0;
      audio.underruns = r.underruns;
    };
  },
  audio(m) { audio.on = !!m.on; if (run && !run.done) restartClock(); },
  intro(m) {
    if (m.ownSong) core.putFile('plim.s3m', m.ownSong);
    core.setGrabs((m.grabs || []).join(','));
    core.startIntro(!!m.ownSong, !m.fast);
    begin('intro', m);
  },
  module(m) {
    const result = core.openSong(m.bytes, m.total === undefined ? -1 : m.total, m.loop, m.mutes || { low: 0, high: 0 },
                                 m.stereo === undefined ? -1 : m.stereo, m.subsong || 0);
    m.bytes = null;  // the library holds its own copy
    if (result !== 0) {
      run = null;
      post({ type: 'ended', ended: { kind: 'module', id: m.id, seconds: 0, audioFrames: 0, player: core.status() } });
      return;
    }
    begin('module', m);
  },
  stop() {
    clearTimeout(pumpTimer);
    ++chain;
    run = null;
    core.stop();
    if (audio.port) audio.port.postMessage({ type: 'end' });
  },
  pause(m) {
    paused = !!m.paused;
    if (m.fast !== undefined && run) run.fast = !!m.fast;
    if (!run || run.done) return;
    if (!paused) { restartClock(); if (run.fast) pumpFast(); else pumpPaced(); }
    else clearTimeout(pumpTimer);
    sendStatus(true);
  },
  seek(m) {
    if (!run || run.kind !== 'module') return;
    if (m.order !== undefined) core.seekOrder(core.status().order + m.order);
    else core.seek(m.seconds);
    checkEpoch();
    run.places = [];
    run.seekedTo = core.audioOffset() / kRate;
    if (run.done) { run.done = false; if (!paused) { if (run.fast) pumpFast(); else pumpPaced(); } }
    restartClock();
    sendStatus(true);
  },
  mutes(m) { if (run && run.kind === 'module') { core.setMutes(m.mask); sendStatus(true); } },
  loop(m) { if (run && run.kind === 'module') core.setLoop(m.on); },
  still() {
    const s = run ? core.still() : null;
    if (s) post({ type: 'still', width: s.width, height: s.height, pixels: s.pixels, seconds: core.virtualSeconds() },
                [s.pixels.buffer]);
  },
  trace() { post({ type: 'trace', trace: run && run.trace ? run.trace : [] }); },
  memory() { post({ type: 'memory', heap: core.heapUsed(), memory: core.memoryBytes() }); },

  // The helper's work: a song's facts, or the song as a WAV file.
  probe(m) { post({ type: 'probe', id: m.id, info: core.probe(m.bytes) }); },
  wav(m) {
    const bytes = core.renderWav(m.bytes, m.stereo === undefined ? -1 : m.stereo, m.subsong || 0);
    post({ type: 'wav', id: m.id, bytes }, bytes ? [bytes.buffer] : []);
  },
};

self.onmessage = (e) => {
  const m = e.data;
  const command = commands[m.cmd];
  if (!command) return;
  if (m.cmd === 'init' || m.cmd === 'audio-port' || m.cmd === 'audio') { command(m); return; }
  const after = playerCommands.has(m.cmd) ? readyPlayer : m.cmd === 'memory' || m.cmd === 'stop' ? readyBoth : ready;
  after.then(() => {
    try { command(m); } catch (err) { post({ type: 'error', text: String(err && err.message || err) }); }
  }, () => {});
};
