// The page's machine, in a worker of its own so that a busy page does not
// break the sound: runs the intro or a module a frame (or a stretch of
// virtual time) at a time, hands its sound straight to the audio worklet
// through the port the page gives it, and posts its frames, the player's
// place and the run's end to the page. A helper worker of the same kind
// reads songs' facts and renders songs to WAV beside the playing one.
'use strict';

importScripts('halvex.js', 'player_core.js');

const kRate = 44100;
const kQueueTarget = Math.round(kRate * 0.1);  // frames kept queued in the worklet
const kStatusMs = 33;                           // the player's place, this often

let ready = null;
let run = null;     // {kind, fast, paced, started, grabs: [], file}
let paused = false;
let audio = { port: null, on: false, queued: 0, sentSinceReport: 0, underruns: 0, epoch: 0 };
let lastStatus = 0;
let lastPicture = 0;
let pumpTimer = 0;
let wallStart = 0, virtualStart = 0;
let currentFile = null;  // the playing song's name in the DOS folder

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
  const m = { type: 'status', kind: run.kind, seconds: core.virtualSeconds(), underruns: audio.underruns,
              refused: core.audioRefused(), paused };
  if (run.kind === 'module') m.player = core.status();
  post(m);
}

function finish() {
  const wallMs = performance.now() - run.started;
  clearTimeout(pumpTimer);
  if (run.kind === 'intro') { core.composeNow(); sendFrame(true); }
  sendGrabs();
  sendAudio();
  sendStatus(true);
  if (audio.port) audio.port.postMessage({ type: 'end' });
  const ended = { kind: run.kind, id: run.id, audioHash: core.audioHash(), audioFrames: core.audioFrames(), audioOffset: core.audioOffset(),
                  exitCode: core.exitCode(), seconds: core.virtualSeconds(), wallMs, refused: core.audioRefused() };
  if (run.kind === 'module') ended.player = core.status();
  if (run.trace) { ended.trace = run.trace; ended.kept = core.audioKept(); }
  run.done = true;
  post({ type: 'ended', ended });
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
    core.step(false, 250);
    checkEpoch();
    core.drainAudio();
    if (run.kind === 'module' && run.trace) {
      const s = core.status();
      if (s.loaded) run.trace.push([s.elapsed, s.order, s.row, s.lines.length ? s.row - s.firstRow : -1]);
    }
    if (core.state() !== 1) { finish(); return; }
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
  if (run.kind === 'module' && core.busy()) {
    settleRequests();
    pumpTimer = setTimeout(pumpPaced, 0);
    return;
  }
  const withSound = audio.port && audio.on;
  if (withSound) {
    sendAudio();
    while (queued() < kQueueTarget && performance.now() - t0 < 20) {
      const ran = core.step(true, 20);
      checkEpoch();
      sendAudio();
      sendFrame(false);
      if (core.state() !== 1) { finish(); return; }
      if (!ran) break;
    }
  } else {
    const target = virtualStart + (performance.now() - wallStart) / 1000;
    while (core.virtualSeconds() < target && performance.now() - t0 < 20) {
      core.step(true, 20);
      checkEpoch();
      core.drainAudio();
      sendFrame(false);
      if (core.state() !== 1) { finish(); return; }
    }
    if (target - core.virtualSeconds() > 0.25) restartClock();
  }
  sendGrabs();
  sendStatus(false);
  pumpTimer = setTimeout(pumpPaced, 4);
}

function restartClock() {
  wallStart = performance.now();
  virtualStart = core.virtualSeconds();
}

function begin(kind, m) {
  run = { kind, id: m.id, fast: !!m.fast, started: performance.now(), done: false,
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

function forgetCurrentFile() {
  if (currentFile) core.dropFile(currentFile);
  currentFile = null;
}

// Requests to the playing module wait for its program's next turn; while
// paused it is given that turn here.
function settleRequests() {
  if (!run || run.done) return;
  const t0 = performance.now();
  while (core.busy() && core.state() === 1 && performance.now() - t0 < 30) {
    core.step(false, 100);
    checkEpoch();
    if (run.fast || !audio.port || !audio.on) core.drainAudio(); else sendAudio();
  }
  restartClock();
  if (core.state() !== 1) { finish(); return; }
  sendStatus(true);
  if (paused && core.busy()) setTimeout(settleRequests, 0);
}

const commands = {
  init() {
    ready = core.load().then(() => post({ type: 'ready' }),
                             (err) => post({ type: 'error', text: 'cannot start: ' + err }));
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
    forgetCurrentFile();
    if (m.ownSong) core.putFile('plim.s3m', m.ownSong);
    core.setGrabs((m.grabs || []).join(','));
    core.startIntro(!!m.ownSong, !m.fast);
    begin('intro', m);
  },
  module(m) {
    forgetCurrentFile();
    core.setGrabs('');
    core.putFile(m.file, m.bytes);
    currentFile = m.file;
    if (!core.startModule(m.file, m.total === undefined ? -1 : m.total, m.loop, m.mutes || 0)) {
      post({ type: 'ended', ended: { kind: 'module', id: m.id, player: { loaded: false, result: 1 } } });
      return;
    }
    begin('module', m);
  },
  stop() {
    clearTimeout(pumpTimer);
    ++chain;
    run = null;
    core.stop();
    forgetCurrentFile();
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
  seek(m) { if (run && run.kind === 'module') { core.seek(m.seconds); if (paused) settleRequests(); } },
  mutes(m) { if (run && run.kind === 'module') { core.setMutes(m.mask); if (paused) settleRequests(); } },
  loop(m) { if (run && run.kind === 'module') { core.setLoop(m.on); if (paused) settleRequests(); } },
  still() {
    const s = run ? core.still() : null;
    if (s) post({ type: 'still', width: s.width, height: s.height, pixels: s.pixels, seconds: core.virtualSeconds() },
                [s.pixels.buffer]);
  },
  trace() { post({ type: 'trace', trace: run && run.trace ? run.trace : [] }); },
  memory() { post({ type: 'memory', heap: core.heapUsed(), memory: core.memoryBytes() }); },

  // The helper's work: a song's facts, or the song as a WAV file.
  probe(m) {
    const name = 'probe.mod';
    core.putFile(name, m.bytes);
    const info = core.probe(name);
    core.dropFile(name);
    post({ type: 'probe', id: m.id, info });
  },
  wav(m) {
    const name = 'render.mod';
    core.putFile(name, m.bytes);
    const bytes = core.renderWav(name);
    core.dropFile(name);
    post({ type: 'wav', id: m.id, bytes }, bytes ? [bytes.buffer] : []);
  },
};

self.onmessage = (e) => {
  const m = e.data;
  const command = commands[m.cmd];
  if (!command) return;
  if (m.cmd === 'init' || m.cmd === 'audio-port' || m.cmd === 'audio') { command(m); return; }
  ready.then(() => {
    try { command(m); } catch (err) { post({ type: 'error', text: String(err && err.message || err) }); }
  });
};
