// Writes IT modules from a compact description.
#include "tools/it/it_writer.h"

#include <algorithm>
#include <cstring>

namespace it {

namespace {

constexpr uint32_t kHeaderSize = 192;
constexpr uint32_t kInstrumentSize = 554;
constexpr uint32_t kSampleHeaderSize = 80;
constexpr uint32_t kMacroBytes = 32;
constexpr uint32_t kMacroGlobals = 9;

void Put8(std::vector<uint8_t>& f, uint32_t at, uint32_t v) {
  if (at < f.size()) f[at] = static_cast<uint8_t>(v);
}
void Put16(std::vector<uint8_t>& f, uint32_t at, uint32_t v) {
  Put8(f, at, v);
  Put8(f, at + 1, v >> 8);
}
void Put32(std::vector<uint8_t>& f, uint32_t at, uint32_t v) {
  Put16(f, at, v & 0xFFFF);
  Put16(f, at + 2, v >> 16);
}
void PutText(std::vector<uint8_t>& f, uint32_t at, const std::string& s, size_t max) {
  for (size_t i = 0; i < s.size() && i < max; ++i) Put8(f, static_cast<uint32_t>(at + i), static_cast<uint8_t>(s[i]));
}
void Append(std::vector<uint8_t>& f, const std::vector<uint8_t>& part) { f.insert(f.end(), part.begin(), part.end()); }

// ---------------------------------------------------------------- compression

struct BitWriter {
  std::vector<uint8_t> bytes;
  uint32_t bit = 0;
  void Write(uint32_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i, ++bit) {
      if ((bit >> 3) >= bytes.size()) bytes.push_back(0);
      if ((value >> i) & 1) bytes[bit >> 3] = static_cast<uint8_t>(bytes[bit >> 3] | (1u << (bit & 7)));
    }
  }
};

struct Widths {
  int largest, shortBits, half;
};

// The values a width carries as sample changes (the rest are its codes for
// changing the width).
void RangeOf(const Widths& w, int width, int& lo, int& hi) {
  const int valueBits = w.largest - 1;
  if (width < 7) {
    lo = -(1 << (width - 1)) + 1;
    hi = (1 << (width - 1)) - 1;
  } else if (width < w.largest) {
    lo = -(1 << (width - 1)) + w.half;
    hi = (1 << (width - 1)) - 1 - w.half;
  } else {
    lo = -(1 << (valueBits - 1));
    hi = (1 << (valueBits - 1)) - 1;
  }
}

int NeededWidth(const Widths& w, int delta) {
  for (int width = 1; width <= w.largest; ++width) {
    int lo, hi;
    RangeOf(w, width, lo, hi);
    if (delta >= lo && delta <= hi) return width;
  }
  return w.largest;
}

void ChangeWidth(const Widths& w, BitWriter& out, int& width, int next) {
  const int v = next < width ? next : next - 1;
  if (width < 7) {
    out.Write(1u << (width - 1), static_cast<uint32_t>(width));
    out.Write(static_cast<uint32_t>(v - 1), static_cast<uint32_t>(w.shortBits));
  } else if (width < w.largest) {
    const uint32_t full = (1u << (w.largest - 1)) - 1;  // 0xFF or 0xFFFF
    const uint32_t border = (full >> (w.largest - width)) - static_cast<uint32_t>(w.half);
    out.Write(border + static_cast<uint32_t>(v), static_cast<uint32_t>(width));
  } else {
    out.Write((1u << (w.largest - 1)) | static_cast<uint32_t>(next - 1), static_cast<uint32_t>(width));
  }
  width = next;
}

std::vector<uint8_t> CompressBlock(const std::vector<int16_t>& values, size_t from, size_t count, bool sixteenBit,
                                   bool doubleDelta) {
  const Widths w = sixteenBit ? Widths{17, 4, 8} : Widths{9, 3, 4};
  const int modulus = sixteenBit ? 65536 : 256;
  auto wrap = [&](int v) {
    v %= modulus;
    if (v < 0) v += modulus;
    return v >= modulus / 2 ? v - modulus : v;
  };
  BitWriter out;
  int width = w.largest;
  int previous = 0;
  int previousDelta = 0;
  for (size_t i = from; i < from + count; ++i) {
    const int value = values[i];
    int delta = wrap(value - previous);
    previous = value;
    if (doubleDelta) {
      const int d = delta;
      delta = wrap(d - previousDelta);
      previousDelta = d;
    }
    const int needed = NeededWidth(w, delta);
    int lo, hi;
    RangeOf(w, width, lo, hi);
    if (delta < lo || delta > hi || width - needed > 2) ChangeWidth(w, out, width, needed);
    const uint32_t mask = width >= w.largest ? (1u << (w.largest - 1)) - 1 : (1u << width) - 1;
    out.Write(static_cast<uint32_t>(delta) & mask, static_cast<uint32_t>(width));
  }
  return out.bytes;
}

// ---------------------------------------------------------------- parts

std::vector<uint8_t> EnvelopeBytes(const Envelope& e) {
  std::vector<uint8_t> b(82, 0);
  b[0] = e.flags;
  b[1] = static_cast<uint8_t>(std::min<size_t>(e.points.size(), 25));
  b[2] = e.loopStart;
  b[3] = e.loopEnd;
  b[4] = e.sustainStart;
  b[5] = e.sustainEnd;
  for (size_t i = 0; i < e.points.size() && i < 25; ++i) {
    b[6 + 3 * i] = static_cast<uint8_t>(e.points[i].second);
    Put16(b, static_cast<uint32_t>(7 + 3 * i), e.points[i].first);
  }
  return b;
}

std::vector<uint8_t> InstrumentBytes(const Instrument& ins) {
  std::vector<uint8_t> h(kInstrumentSize, 0);
  std::memcpy(h.data(), "IMPI", 4);
  for (int k = 0; k < 120; ++k) {
    std::pair<uint8_t, uint8_t> entry{static_cast<uint8_t>(k), ins.sample};
    if (k < static_cast<int>(ins.keyboard.size())) entry = ins.keyboard[static_cast<size_t>(k)];
    h[64 + 2 * k] = entry.first;
    h[65 + 2 * k] = entry.second;
  }
  PutText(h, 32, ins.name, 26);
  const uint8_t pan = ins.pan < 0 ? 0x80 | 32 : static_cast<uint8_t>(ins.pan);
  if (ins.oldFormat) {
    const Envelope& e = ins.volumeEnvelope;
    h[17] = static_cast<uint8_t>(((e.flags & kEnvelopeOn) ? 1 : 0) | ((e.flags & kEnvelopeLoop) ? 2 : 0) |
                                 ((e.flags & kEnvelopeSustain) ? 4 : 0));
    h[18] = e.loopStart;
    h[19] = e.loopEnd;
    h[20] = e.sustainStart;
    h[21] = e.sustainEnd;
    Put16(h, 24, ins.fadeout);
    h[26] = ins.newNoteAction;
    h[27] = ins.duplicateCheck != 0 ? 1 : 0;
    Put16(h, 28, 0x0100);
    for (int i = 0; i < 25; ++i) {
      if (i < static_cast<int>(e.points.size())) {
        h[504 + 2 * i] = static_cast<uint8_t>(e.points[static_cast<size_t>(i)].first);
        h[505 + 2 * i] = static_cast<uint8_t>(e.points[static_cast<size_t>(i)].second);
      } else {
        h[504 + 2 * i] = 0xFF;
      }
    }
    return h;
  }
  h[17] = ins.newNoteAction;
  h[18] = ins.duplicateCheck;
  h[19] = ins.duplicateAction;
  Put16(h, 20, ins.fadeout);
  h[22] = static_cast<uint8_t>(ins.pitchPanSeparation);
  h[23] = ins.pitchPanCentre;
  h[24] = ins.globalVolume;
  h[25] = pan;
  h[26] = ins.randomVolume;
  h[27] = ins.randomPan;
  Put16(h, 28, 0x0214);
  h[58] = ins.filterCutoff < 0 ? 0 : static_cast<uint8_t>(0x80 | ins.filterCutoff);
  h[59] = ins.filterResonance < 0 ? 0 : static_cast<uint8_t>(0x80 | ins.filterResonance);
  Put16(h, 62, 0xFFFF);
  auto put = [&](uint32_t at, const Envelope& e) {
    const std::vector<uint8_t> b = EnvelopeBytes(e);
    std::copy(b.begin(), b.end(), h.begin() + at);
  };
  put(304, ins.volumeEnvelope);
  put(386, ins.panningEnvelope);
  put(468, ins.pitchEnvelope);
  return h;
}

uint32_t FramesOf(const Sample& s) {
  const uint32_t frames = static_cast<uint32_t>(s.data.size()) / (s.stereo ? 2 : 1);
  return s.frames == 0xFFFFFFFF ? frames : s.frames;
}

std::vector<uint8_t> SampleHeaderBytes(const Sample& s, uint32_t dataAt) {
  std::vector<uint8_t> h(kSampleHeaderSize, 0);
  std::memcpy(h.data(), "IMPS", 4);
  h[17] = s.globalVolume;
  uint8_t flags = s.data.empty() ? 0 : 0x01;
  if (s.sixteenBit) flags |= 0x02;
  if (s.stereo) flags |= 0x04;
  if (s.compression != Compression::kNone) flags |= 0x08;
  if (s.loop) flags |= 0x10;
  if (s.sustainLoop) flags |= 0x20;
  if (s.pingPong) flags |= 0x40;
  if (s.sustainPingPong) flags |= 0x80;
  h[18] = flags;
  h[19] = s.volume;
  PutText(h, 20, s.name, 26);
  uint8_t coding = s.signedData ? 0x01 : 0x00;
  if (s.delta || s.compression == Compression::kBlocksDoubleDelta) coding |= 0x04;
  h[46] = coding;
  h[47] = s.pan < 0 ? 32 : static_cast<uint8_t>(0x80 | s.pan);
  Put32(h, 48, FramesOf(s));
  Put32(h, 52, s.loopStart);
  Put32(h, 56, s.loopEnd);
  Put32(h, 60, s.c5Speed);
  Put32(h, 64, s.sustainStart);
  Put32(h, 68, s.sustainEnd);
  Put32(h, 72, dataAt);
  h[76] = s.vibratoSpeed;
  h[77] = s.vibratoDepth;
  h[78] = s.vibratoRate;
  h[79] = s.vibratoType;
  return h;
}

std::vector<uint8_t> PatternBytes(const Pattern& p) {
  std::vector<uint8_t> d;
  uint8_t lastMask[64] = {};
  bool maskKnown[64] = {};
  Cell last[64];
  bool known[64][4] = {};
  for (int r = 0; r < p.rows; ++r) {
    if (r < static_cast<int>(p.cells.size())) {
      for (const Cell& c : p.cells[static_cast<size_t>(r)]) {
        const int n = c.channel & 63;
        uint8_t mask = 0;
        std::vector<uint8_t> values;
        auto field = [&](bool present, int slot, bool same, uint8_t store, uint8_t reuse, std::vector<uint8_t> bytes) {
          if (!present) return;
          if (known[n][slot] && same) {
            mask |= reuse;
          } else {
            mask |= store;
            values.insert(values.end(), bytes.begin(), bytes.end());
            known[n][slot] = true;
          }
        };
        field(c.note != kNoNote, 0, last[n].note == c.note, 0x01, 0x10, {c.note});
        field(c.instrument != 0, 1, last[n].instrument == c.instrument, 0x02, 0x20, {c.instrument});
        field(c.volume != kNoVolume, 2, last[n].volume == c.volume, 0x04, 0x40, {c.volume});
        field(c.command != 0, 3, last[n].command == c.command && last[n].param == c.param, 0x08, 0x80,
              {c.command, c.param});
        if (c.note != kNoNote) last[n].note = c.note;
        if (c.instrument != 0) last[n].instrument = c.instrument;
        if (c.volume != kNoVolume) last[n].volume = c.volume;
        if (c.command != 0) {
          last[n].command = c.command;
          last[n].param = c.param;
        }
        if (mask == 0) continue;
        if (!maskKnown[n] || lastMask[n] != mask) {
          d.push_back(static_cast<uint8_t>((n + 1) | 0x80));
          d.push_back(mask);
          lastMask[n] = mask;
          maskKnown[n] = true;
        } else {
          d.push_back(static_cast<uint8_t>(n + 1));
        }
        d.insert(d.end(), values.begin(), values.end());
      }
    }
    d.push_back(0);
  }
  const uint32_t length = static_cast<uint32_t>(d.size());
  const uint8_t header[8] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(p.rows), static_cast<uint8_t>(p.rows >> 8), 0, 0, 0, 0};
  d.insert(d.begin(), header, header + 8);
  return d;
}

struct Built {
  std::vector<uint8_t> bytes;
  Layout layout;
};

Built Build(const Module& m) {
  Built b;
  std::vector<uint8_t>& f = b.bytes;
  f.assign(kHeaderSize, 0);
  std::memcpy(f.data(), "IMPM", 4);
  PutText(f, 4, m.name, 26);
  Put16(f, 30, 0x1004);
  const uint32_t orders = static_cast<uint32_t>(m.orders.size()) + 1;
  const uint32_t instruments = static_cast<uint32_t>(m.instruments.size());
  const uint32_t samples = static_cast<uint32_t>(m.samples.size());
  const uint32_t patterns = static_cast<uint32_t>(m.patterns.size());
  Put16(f, 32, orders);
  Put16(f, 34, instruments);
  Put16(f, 36, samples);
  Put16(f, 38, patterns);
  Put16(f, 40, m.createdWith);
  Put16(f, 42, m.compatibleWith);
  const bool macros = !m.macros.empty();
  Put16(f, 44, static_cast<uint32_t>(m.flags | (macros ? 0x80 : 0)));
  uint16_t special = 0;
  if (!m.message.empty()) special |= 0x01;
  if (macros) special |= 0x08;
  Put16(f, 46, special);
  f[48] = m.globalVolume;
  f[49] = m.mixVolume;
  f[50] = m.speed;
  f[51] = m.tempo;
  f[52] = m.separation;
  f[53] = 0;
  std::copy(m.channelPan.begin(), m.channelPan.end(), f.begin() + 64);
  std::copy(m.channelVolume.begin(), m.channelVolume.end(), f.begin() + 128);
  for (uint8_t o : m.orders) f.push_back(o);
  f.push_back(255);
  const uint32_t pointersAt = static_cast<uint32_t>(f.size());
  f.resize(f.size() + 4 * (instruments + samples + patterns), 0);

  if (macros) {
    std::vector<uint8_t> config((kMacroGlobals + 16 + 128) * kMacroBytes, 0);
    for (size_t i = 0; i < m.macros.size() && i < 16 + 128; ++i) {
      PutText(config, static_cast<uint32_t>((kMacroGlobals + i) * kMacroBytes), m.macros[i], kMacroBytes - 1);
    }
    Append(f, config);
  }
  if (!m.message.empty()) {
    Put16(f, 54, static_cast<uint32_t>(m.message.size() + 1));
    Put32(f, 56, static_cast<uint32_t>(f.size()));
    f.insert(f.end(), m.message.begin(), m.message.end());
    f.push_back(0);
  }

  for (uint32_t i = 0; i < instruments; ++i) {
    Put32(f, pointersAt + 4 * i, static_cast<uint32_t>(f.size()));
    b.layout.instruments.push_back(static_cast<uint32_t>(f.size()));
    Append(f, InstrumentBytes(m.instruments[i]));
  }
  const uint32_t sampleHeadersAt = static_cast<uint32_t>(f.size());
  f.resize(f.size() + kSampleHeaderSize * samples, 0);
  for (uint32_t p = 0; p < patterns; ++p) {
    Put32(f, pointersAt + 4 * (instruments + samples + p), static_cast<uint32_t>(f.size()));
    b.layout.patterns.push_back(static_cast<uint32_t>(f.size()));
    Append(f, PatternBytes(m.patterns[p]));
  }
  for (uint32_t k = 0; k < samples; ++k) {
    const uint32_t headerAt = sampleHeadersAt + kSampleHeaderSize * k;
    const uint32_t dataAt = static_cast<uint32_t>(f.size());
    const std::vector<uint8_t> header = SampleHeaderBytes(m.samples[k], dataAt);
    std::copy(header.begin(), header.end(), f.begin() + headerAt);
    Put32(f, pointersAt + 4 * (instruments + k), headerAt);
    b.layout.samples.push_back(headerAt);
    b.layout.sampleData.push_back(dataAt);
    Append(f, SampleData(m.samples[k]));
  }
  b.layout.size = static_cast<uint32_t>(f.size());
  return b;
}

}  // namespace

std::vector<uint8_t> Compress(const std::vector<int16_t>& values, bool sixteenBit, bool doubleDelta) {
  const size_t perBlock = sixteenBit ? 0x4000 : 0x8000;
  std::vector<uint8_t> out;
  for (size_t from = 0; from < values.size(); from += perBlock) {
    const size_t n = std::min(perBlock, values.size() - from);
    const std::vector<uint8_t> block = CompressBlock(values, from, n, sixteenBit, doubleDelta);
    out.push_back(static_cast<uint8_t>(block.size()));
    out.push_back(static_cast<uint8_t>(block.size() >> 8));
    Append(out, block);
  }
  return out;
}

std::vector<uint8_t> SampleData(const Sample& s) {
  if (s.compression != Compression::kNone) {
    const bool doubleDelta = s.compression == Compression::kBlocksDoubleDelta;
    if (!s.stereo) return Compress(s.data, s.sixteenBit, doubleDelta);
    const size_t half = s.data.size() / 2;
    std::vector<uint8_t> out = Compress(std::vector<int16_t>(s.data.begin(), s.data.begin() + static_cast<long>(half)),
                                        s.sixteenBit, doubleDelta);
    Append(out, Compress(std::vector<int16_t>(s.data.begin() + static_cast<long>(half), s.data.end()), s.sixteenBit,
                         doubleDelta));
    return out;
  }
  std::vector<uint8_t> out;
  int previous = 0;
  for (int16_t v : s.data) {
    int value = v;
    if (s.delta) {
      const int d = value - previous;
      previous = value;
      value = d;
    }
    if (s.sixteenBit) {
      uint16_t word = static_cast<uint16_t>(value);
      if (!s.signedData && !s.delta) word = static_cast<uint16_t>(word ^ 0x8000);
      out.push_back(static_cast<uint8_t>(word));
      out.push_back(static_cast<uint8_t>(word >> 8));
    } else {
      uint8_t byte = static_cast<uint8_t>(value);
      if (!s.signedData && !s.delta) byte = static_cast<uint8_t>(byte ^ 0x80);
      out.push_back(byte);
    }
  }
  return out;
}

std::vector<uint8_t> Write(const Module& module) { return Build(module).bytes; }

Layout LayoutOf(const Module& module) { return Build(module).layout; }

Sample SquareSample(uint32_t n, bool sixteenBit) {
  Sample s;
  s.name = "square";
  s.sixteenBit = sixteenBit;
  const int high = sixteenBit ? 12000 : 48;
  for (uint32_t i = 0; i < n; ++i) s.data.push_back(static_cast<int16_t>((i / 16) % 2 ? high : -high));
  s.loop = true;
  s.loopStart = 0;
  s.loopEnd = n;
  return s;
}

}  // namespace it
