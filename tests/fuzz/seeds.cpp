#include "tests/fuzz/seeds.h"

#include "tools/it/it_writer.h"
#include "tools/mod/mod_writer.h"
#include "tools/s3m/s3m_writer.h"
#include "tools/xm/xm_writer.h"

namespace fuzz {

namespace {

std::vector<uint8_t> Ramp(size_t n, int seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed * 31 + i * 3);
  return v;
}

s3m::Instrument Sample(size_t length, int seed, bool loop = false, uint32_t loopStart = 0, uint32_t loopEnd = 0) {
  s3m::Instrument in;
  in.data = Ramp(length, seed);
  in.loop = loop;
  in.loopStart = loopStart;
  in.loopEnd = loopEnd;
  return in;
}

// Every command letter once, then rows that jump, break and loop.
s3m::Module Basic() {
  s3m::Module m(4);
  m.name = "seed";
  m.orders = {0, 1, 254, 0, 255};
  for (int i = 0; i < 3; ++i) m.instruments.push_back(Sample(300 + 200 * i, i, i == 1, 20, 250));
  s3m::Pattern p;
  p.rows.resize(64);
  const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int r = 0; r < 26; ++r) {
    p.rows[r] = {{r % 4, s3m::Note(4, r % 12), static_cast<uint8_t>(1 + r % 3), static_cast<uint8_t>(r * 2),
                  s3m::Cmd(letters[r]), static_cast<uint8_t>(r * 9)}};
  }
  m.patterns.push_back(p);
  m.patterns.push_back(s3m::Pattern{});
  return m;
}

// Fast rows through effects at the edges of their parameters, on samples at
// the edges of their loops: the playing target's way into the engine.
s3m::Module Effects() {
  s3m::Module m(8);
  m.name = "effects";
  m.initialSpeed = 2;
  m.initialTempo = 255;
  m.orders = {0, 1, 2, 1, 255};
  m.instruments.push_back(Sample(2, 1, true, 0, 2));        // a loop of two bytes
  m.instruments.push_back(Sample(600, 2, true, 500, 100));  // loop start after its end
  m.instruments.push_back(Sample(400, 3, true, 10, 4000));  // loop end past the data
  m.instruments.push_back(Sample(0, 4));                    // no data
  s3m::Instrument fast = Sample(1000, 5, true, 0, 1000);
  fast.c2Rate = 65535;
  m.instruments.push_back(fast);
  s3m::Instrument slow = Sample(64, 6);
  slow.c2Rate = 0;
  m.instruments.push_back(slow);
  const uint8_t params[] = {0x00, 0xFF, 0x0F, 0xF0, 0x80, 0x01, 0xEF, 0xDF};
  for (int p = 0; p < 3; ++p) {
    s3m::Pattern pat;
    pat.rows.resize(64);
    for (int r = 0; r < 64; ++r) {
      for (int c = 0; c < 8; ++c) {
        const int k = p * 64 * 8 + r * 8 + c;
        const uint8_t command = static_cast<uint8_t>(1 + k % 24);  // A..X
        const uint8_t info = params[(k / 24) % 8];
        const uint8_t note = (k % 11 == 0) ? s3m::kKeyOff : s3m::Note(k % 9, k % 12);
        pat.rows[r].push_back({c, note, static_cast<uint8_t>(1 + k % 7), static_cast<uint8_t>(k % 70), command, info});
      }
    }
    pat.rows[40].push_back({0, s3m::kNoNote, 0, 255, s3m::Cmd('S'), 0xB2});  // pattern loop
    pat.rows[50].push_back({1, s3m::kNoNote, 0, 255, s3m::Cmd('C'), 0x63});  // break beyond the rows
    pat.rows[60].push_back({2, s3m::kNoNote, 0, 255, s3m::Cmd('B'), 0x07});  // jump past the orders
    m.patterns.push_back(pat);
  }
  return m;
}

mod::Sample ModSample(size_t length, int seed, uint32_t loopStart = 0, uint32_t loopLength = 0, int finetune = 0) {
  mod::Sample s;
  s.data.resize(length);
  for (size_t i = 0; i < length; ++i) s.data[i] = static_cast<int8_t>(seed * 29 + i * 5);
  s.loopStart = loopStart;
  s.loopLength = loopLength;
  s.finetune = finetune;
  return s;
}

// Every effect 0-F and every E-command, on notes across the period range.
mod::Module ModEffects(const std::string& signature, int channels) {
  mod::Module m;
  m.name = "mod seed";
  m.signature = signature;
  m.channels = channels;
  m.orders = {0, 1, 0};
  const int samples = signature.empty() ? 15 : 31;
  m.samples.push_back(ModSample(600, 1, 100, 400, -8));
  m.samples.push_back(ModSample(300, 2, 0, 2, 7));
  m.samples.push_back(ModSample(200, 3, 150, 100));  // loop past the data
  m.samples.push_back(ModSample(0, 4));
  while (static_cast<int>(m.samples.size()) < 5 && static_cast<int>(m.samples.size()) < samples)
    m.samples.push_back(ModSample(64, 5));
  // Files without a signature are told by plausible headers: no finetune.
  if (signature.empty())
    for (mod::Sample& s : m.samples) s.finetune = 0;
  const uint8_t params[] = {0x00, 0xFF, 0x0F, 0xF0, 0x1F, 0x20, 0x80, 0x41};
  for (int p = 0; p < 2; ++p) {
    mod::Pattern pat;
    pat.rows.resize(64);
    for (int r = 0; r < 64; ++r) {
      for (int c = 0; c < channels; ++c) {
        const int k = p * 64 * channels + r * channels + c;
        const uint8_t effect = static_cast<uint8_t>(k % 16);
        uint8_t parameter = params[(k / 16) % 8];
        if (effect == 0xE) parameter = static_cast<uint8_t>(((k / 16) % 16) << 4 | (k % 5));
        const uint16_t period = (k % 7 == 0) ? 0 : mod::Period(k % 5, k % 12);
        pat.rows[r].push_back({c, period, static_cast<uint8_t>(1 + k % 5), effect, parameter});
      }
    }
    m.patterns.push_back(pat);
  }
  return m;
}

// Instruments with envelopes, auto-vibrato and fade-out on 8- and 16-bit
// samples with forward and ping-pong loops; patterns of their own lengths;
// the volume column and the XM effects.
xm::Module XmEffects(bool linear) {
  xm::Module m;
  m.name = "xm seed";
  m.flags = linear ? 1 : 0;
  m.channels = 6;
  m.speed = 2;
  m.tempo = 250;
  m.orders = {0, 1, 2, 1};
  m.restart = 1;
  const int rows[] = {64, 16, 1};
  for (int p = 0; p < 3; ++p) {
    xm::Pattern pat;
    pat.rows = rows[p];
    pat.cells.resize(rows[p]);
    for (int r = 0; r < rows[p]; ++r) {
      for (int c = 0; c < m.channels; ++c) {
        const int k = p * 409 + r * m.channels + c;
        xm::Cell cell;
        cell.channel = c;
        cell.note = (k % 13 == 0) ? xm::kKeyOff : (k % 5 == 0 ? xm::kNoNote : xm::Note(k % 8, k % 12));
        cell.instrument = static_cast<uint8_t>(k % 4);
        cell.volume = static_cast<uint8_t>(k % 3 == 0 ? 0x10 + k % 0x50 : 0x60 + (k * 7) % 0xA0);
        cell.effect = static_cast<uint8_t>(k % 34);
        const uint8_t params[] = {0x00, 0xFF, 0x0F, 0xF0, 0x11, 0x80, 0x3F, 0xE1};
        cell.param = params[(k / 34) % 8];
        pat.cells[r].push_back(cell);
      }
    }
    m.patterns.push_back(pat);
  }
  for (int i = 0; i < 3; ++i) {
    xm::Instrument in;
    in.name = "instrument";
    in.volumeEnvelope.points = {{0, 64}, {4, 20}, {8, 48}, {30, 0}};
    in.volumeEnvelope.flags = xm::kEnvelopeOn | (i == 0 ? xm::kEnvelopeSustain : xm::kEnvelopeLoop);
    in.volumeEnvelope.sustain = 1;
    in.volumeEnvelope.loopStart = 1;
    in.volumeEnvelope.loopEnd = 2;
    in.panningEnvelope.points = {{0, 0}, {10, 64}};
    in.panningEnvelope.flags = i == 1 ? xm::kEnvelopeOn : 0;
    in.vibratoType = static_cast<uint8_t>(i);
    in.vibratoSweep = 10;
    in.vibratoDepth = 8;
    in.vibratoRate = 20;
    in.fadeout = static_cast<uint16_t>(i == 2 ? 0xFFF : 0x400);
    xm::Sample a = xm::SquareSample(300, i == 1);
    a.loopType = i == 2 ? xm::kLoopPingPong : xm::kLoopForward;
    a.loopStart = 50;
    a.loopLength = 200;
    a.relativeNote = static_cast<int8_t>(i * 12 - 12);
    a.finetune = static_cast<int8_t>(i * 60 - 60);
    xm::Sample b = xm::SquareSample(64, i == 2);
    b.loopType = xm::kLoopPingPong;
    b.loopStart = 0;
    b.loopLength = 2;
    in.samples = {a, b};
    for (int n = 0; n < 96; ++n) in.noteMap[n] = static_cast<uint8_t>(n % 2);
    m.instruments.push_back(in);
  }
  return m;
}

// Every command and volume-column value through IT's packed rows, in
// instrument mode (new or old instruments, with envelopes and every new
// note action and duplicate check) or sample mode, on samples in each
// coding, the compressed ones among them.
it::Module ItEffects(bool instruments, bool oldInstruments) {
  it::Module m;
  m.name = "effects";
  m.flags = static_cast<uint16_t>(0x01 | 0x08 | (instruments ? 0x04 : 0) | (oldInstruments ? 0x10 : 0x20));
  m.compatibleWith = oldInstruments ? 0x0100 : 0x0214;
  m.speed = 3;
  m.orders = {0, 1, 254, 0};
  m.channelPan[1] = 100;
  m.channelPan[2] = 0x80 | 32;
  const it::Compression codings[] = {it::Compression::kNone, it::Compression::kBlocks,
                                     it::Compression::kBlocksDoubleDelta};
  for (int k = 0; k < 6; ++k) {
    it::Sample s = it::SquareSample(static_cast<uint32_t>(300 + 150 * k), k % 2 == 1);
    s.compression = codings[k % 3];
    s.stereo = k == 4;
    if (s.stereo) s.data.insert(s.data.end(), s.data.begin(), s.data.end());
    s.signedData = k != 3;
    s.sustainLoop = k == 2;
    s.sustainStart = 10;
    s.sustainEnd = 200;
    s.pingPong = k == 5;
    s.vibratoDepth = static_cast<uint8_t>(k * 8);
    s.vibratoRate = static_cast<uint8_t>(k * 5);
    s.vibratoSpeed = 20;
    s.pan = k == 1 ? 10 : -1;
    m.samples.push_back(s);
  }
  if (instruments) {
    for (int i = 0; i < 5; ++i) {
      it::Instrument ins;
      ins.oldFormat = oldInstruments;
      ins.newNoteAction = static_cast<uint8_t>(i % 4);
      ins.duplicateCheck = static_cast<uint8_t>(i % 4);
      ins.duplicateAction = static_cast<uint8_t>((i + 1) % 3);
      ins.fadeout = static_cast<uint16_t>(i * 40);
      ins.sample = static_cast<uint8_t>(1 + i);
      ins.filterCutoff = i == 3 ? 50 : -1;
      for (int p = 0; p < (i == 4 ? 25 : 4); ++p)
        ins.volumeEnvelope.points.push_back({static_cast<uint16_t>(p * 5), static_cast<int8_t>((p * 23) % 65)});
      ins.volumeEnvelope.flags = static_cast<uint8_t>(it::kEnvelopeOn | (i % 2 ? it::kEnvelopeLoop : 0) |
                                                      (i % 3 ? it::kEnvelopeSustain : 0));
      ins.volumeEnvelope.loopStart = 1;
      ins.volumeEnvelope.loopEnd = 3;
      ins.volumeEnvelope.sustainStart = ins.volumeEnvelope.sustainEnd = 2;
      ins.panningEnvelope.points = {{0, -32}, {10, 32}, {20, 0}};
      ins.panningEnvelope.flags = i % 2 ? it::kEnvelopeOn : 0;
      m.instruments.push_back(ins);
    }
  }
  const uint8_t params[] = {0x00, 0xFF, 0x0F, 0xF0, 0x80, 0x01, 0xEF, 0xDF, 0x71, 0x73};
  for (int p = 0; p < 2; ++p) {
    it::Pattern pat;
    pat.rows = p == 0 ? 64 : 200;
    pat.cells.resize(static_cast<size_t>(pat.rows));
    for (int r = 0; r < pat.rows; ++r) {
      for (int c = 0; c < 6; ++c) {
        const int k = p * 64 * 6 + r * 6 + c;
        it::Cell cell;
        cell.channel = c == 5 ? 40 : c;
        cell.note = k % 13 == 0 ? it::kNoteOff : (k % 17 == 0 ? it::kNoteCut : static_cast<uint8_t>(k % 120));
        cell.instrument = static_cast<uint8_t>(1 + k % 6);
        cell.volume = static_cast<uint8_t>(k % 213);
        cell.command = static_cast<uint8_t>(1 + k % 26);
        cell.param = params[(k / 26) % 10];
        pat.cells[static_cast<size_t>(r)].push_back(cell);
      }
    }
    m.patterns.push_back(pat);
  }
  return m;
}

}  // namespace

std::vector<Seed> MakeSeeds() {
  std::vector<Seed> seeds;
  const s3m::Module basic = Basic();
  seeds.push_back({"basic.s3m", s3m::Write(basic)});

  s3m::Module panned = basic;
  panned.writePanning = true;
  panned.masterVolume = 0x30;
  panned.initialTempo = 20;
  seeds.push_back({"panned.s3m", s3m::Write(panned)});

  s3m::Module wide(32);
  wide.orders = {0, 255};
  wide.instruments.push_back(Sample(1100, 7));
  s3m::Pattern full;
  full.rows.resize(4);
  for (int c = 0; c < 32; ++c) full.rows[0].push_back({c, s3m::Note(5, 0), 1, 40, s3m::Cmd('S'), 0xB1});
  wide.patterns.push_back(full);
  seeds.push_back({"wide.s3m", s3m::Write(wide)});

  s3m::Module raw = basic;
  raw.patterns[1].useRaw = true;
  raw.patterns[1].rawData = {0x21, 0x40, 0x01, 0x00, 0xE3};
  seeds.push_back({"raw.s3m", s3m::Write(raw)});

  seeds.push_back({"effects.s3m", s3m::Write(Effects())});

  seeds.push_back({"effects.mod", mod::Write(ModEffects("M.K.", 4))});
  seeds.push_back({"eight.mod", mod::Write(ModEffects("8CHN", 8))});
  seeds.push_back({"flt8.mod", mod::Write(ModEffects("FLT8", 8))});
  seeds.push_back({"fifteen.mod", mod::Write(ModEffects("", 4))});

  seeds.push_back({"linear.xm", xm::Write(XmEffects(true))});
  seeds.push_back({"amiga.xm", xm::Write(XmEffects(false))});

  seeds.push_back({"instruments.it", it::Write(ItEffects(true, false))});
  seeds.push_back({"old.it", it::Write(ItEffects(true, true))});
  seeds.push_back({"samples.it", it::Write(ItEffects(false, false))});

  // Signatures alone, for the readers that test them.
  std::vector<uint8_t> mod(1084 + 64, 0);
  mod[1080] = 'M';
  mod[1081] = '.';
  mod[1082] = 'K';
  mod[1083] = '.';
  seeds.push_back({"signature.mod", mod});
  const std::string xm = "Extended Module: seed";
  std::vector<uint8_t> xmBytes(xm.begin(), xm.end());
  xmBytes.resize(400, 0);
  seeds.push_back({"signature.xm", xmBytes});
  std::vector<uint8_t> itBytes = {'I', 'M', 'P', 'M'};
  itBytes.resize(400, 0);
  seeds.push_back({"signature.it", itBytes});
  return seeds;
}

}  // namespace fuzz
