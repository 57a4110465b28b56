// Writes XM modules from a compact description.
#include "tools/xm/xm_writer.h"

#include <algorithm>
#include <cstring>

namespace xm {

namespace {

// The header size counts from this field, not from the start of the file: a size of 276 puts the
// first pattern at 60 + 276 = 336, just past the 256 orders at 80.
constexpr uint32_t kHeaderSizeField = 60;
constexpr uint32_t kOrderTable = 80;
constexpr uint32_t kInstrumentHeaderWithSamples = 263;
constexpr uint32_t kInstrumentHeaderWithout = 29;

// Stores the low 16 bits, low byte first. A write that would cross the end of the buffer is
// dropped whole.
void Put16(std::vector<uint8_t>& f, uint32_t at, uint32_t v) {
  if (at + 2 > f.size()) return;
  f[at] = static_cast<uint8_t>(v);
  f[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& f, uint32_t at, uint32_t v) {
  Put16(f, at, v & 0xFFFF);
  Put16(f, at + 2, v >> 16);
}
// Cuts text longer than max and adds no terminator; shorter text is padded by the zeros already in
// the buffer.
void PutText(std::vector<uint8_t>& f, uint32_t at, const std::string& s, size_t max) {
  size_t n = std::min(s.size(), max);
  if (at + n > f.size()) return;
  std::memcpy(f.data() + at, s.data(), n);
}

// A nonzero headerSize in the description wins, whether or not it suits the samples present.
// LayoutOf and InstrumentHeader both ask here, so their sizes agree.
uint32_t InstrumentHeaderSize(const Instrument& ins) {
  if (ins.headerSize != 0) return ins.headerSize;
  return ins.samples.empty() ? kInstrumentHeaderWithout : kInstrumentHeaderWithSamples;
}

uint32_t SampleBytes(const Sample& s) { return static_cast<uint32_t>(s.data.size()) * (s.sixteenBit ? 2 : 1); }

// The length a sample header declares, where 0xFFFFFFFF means the real one. LayoutOf places data
// by SampleBytes instead, so a declared length that differs does not move anything in the file.
uint32_t WrittenBytes(const Sample& s) { return s.lengthBytes == 0xFFFFFFFF ? SampleBytes(s) : s.lengthBytes; }

// The instrument header proper, from its size field to the end of its
// header (the sample headers follow).
std::vector<uint8_t> InstrumentHeader(const Instrument& ins) {
  uint32_t size = InstrumentHeaderSize(ins);
  // Room for the full header even when size is smaller, because the fixed offsets below run up to
  // 240. The resize at the end cuts it back to size.
  std::vector<uint8_t> h(std::max<uint32_t>(size, kInstrumentHeaderWithSamples), 0);
  Put32(h, 0, size);
  PutText(h, 4, ins.name, 22);
  h[26] = ins.type;
  Put16(h, 27, static_cast<uint32_t>(ins.samples.size()));
  Put32(h, 29, ins.sampleHeaderSize);
  std::copy(ins.noteMap.begin(), ins.noteMap.end(), h.begin() + 33);
  auto envelope = [&](const Envelope& e, uint32_t points, uint32_t count, uint32_t sustain, uint32_t type) {
    // Twelve points of 4 bytes fill a table exactly: the volume points start at 129 and 129 + 48 =
    // 177, where the panning points begin.
    for (size_t i = 0; i < e.points.size() && i < 12; ++i) {
      Put16(h, static_cast<uint32_t>(points + 4 * i), e.points[i].first);
      Put16(h, static_cast<uint32_t>(points + 4 * i + 2), e.points[i].second);
    }
    h[count] = static_cast<uint8_t>(e.points.size());
    h[sustain] = e.sustain;
    h[sustain + 1] = e.loopStart;
    h[sustain + 2] = e.loopEnd;
    h[type] = e.flags;
  };
  envelope(ins.volumeEnvelope, 129, 225, 227, 233);
  envelope(ins.panningEnvelope, 177, 226, 230, 234);
  h[235] = ins.vibratoType;
  h[236] = ins.vibratoSweep;
  h[237] = ins.vibratoDepth;
  h[238] = ins.vibratoRate;
  Put16(h, 239, ins.fadeout);
  h.resize(size);
  return h;
}

std::vector<uint8_t> SampleHeader(const Sample& s, uint32_t size) {
  std::vector<uint8_t> h(std::max<uint32_t>(size, 40), 0);
  // The description counts loops in samples, the file in bytes: a 16-bit loop start of 100 is
  // stored as 200.
  const uint32_t unit = s.sixteenBit ? 2 : 1;
  Put32(h, 0, WrittenBytes(s));
  Put32(h, 4, s.loopStart * unit);
  Put32(h, 8, s.loopLength * unit);
  h[12] = s.volume;
  // Loop type sits in the low two bits and the 16-bit flag in bit 4, so type 1 on a 16-bit sample
  // gives 0x11.
  h[13] = static_cast<uint8_t>(s.finetune);
  h[14] = static_cast<uint8_t>((s.loopType & 3) | (s.sixteenBit ? 0x10 : 0));
  h[15] = s.panning;
  h[16] = static_cast<uint8_t>(s.relativeNote);
  PutText(h, 18, s.name, 22);
  h.resize(size);
  return h;
}

}  // namespace

// Stores each value as its difference from the one before, starting from 0. Differences wrap:
// 8-bit 100 then -100 gives 100 and 56, and a reader's wrapping sum 100 + 56 = 156 is -100 again.
std::vector<uint8_t> DeltaCode(const Sample& s) {
  std::vector<uint8_t> out;
  int16_t old = 0;
  for (int16_t v : s.data) {
    if (s.sixteenBit) {
      uint16_t d = static_cast<uint16_t>(v - old);
      out.push_back(static_cast<uint8_t>(d));
      out.push_back(static_cast<uint8_t>(d >> 8));
    } else {
      out.push_back(static_cast<uint8_t>(static_cast<int8_t>(v) - static_cast<int8_t>(old)));
    }
    old = v;
  }
  return out;
}

std::vector<uint8_t> PackPattern(const Pattern& pattern, int channels) {
  // Raw data goes out as it is, ahead of any look at rows, cells or the unpacked flag.
  if (pattern.useRaw) return pattern.rawData;
  std::vector<uint8_t> out;
  bool any = false;
  for (const auto& row : pattern.cells) any = any || !row.empty();
  if (!any) return out;  // an empty pattern is stored without data
  for (int r = 0; r < pattern.rows; ++r) {
    for (int c = 0; c < channels; ++c) {
      // Each channel of each row must produce a cell, since a reader finds its place only by
      // counting them. Channels not listed, and rows past the end of cells, use the default cell.
      Cell cell;
      cell.channel = c;
      if (r < static_cast<int>(pattern.cells.size())) {
        for (const Cell& x : pattern.cells[r]) {
          // With several entries for one channel, the last one wins.
          if (x.channel == c) cell = x;
        }
      }
      uint8_t fields[5] = {cell.note, cell.instrument, cell.volume, cell.effect, cell.param};
      if (pattern.unpacked) {
        out.insert(out.end(), fields, fields + 5);
        continue;
      }
      // Bit 7 marks a packed cell and bits 0 to 4 tell which fields follow. Note 49 with
      // instrument 1 and nothing else becomes 0x83, 49, 1; an all-zero cell is the single byte
      // 0x80.
      uint8_t lead = 0x80;
      for (int k = 0; k < 5; ++k) {
        if (fields[k] != 0) lead = static_cast<uint8_t>(lead | (1 << k));
      }
      out.push_back(lead);
      for (int k = 0; k < 5; ++k) {
        if (fields[k] != 0) out.push_back(fields[k]);
      }
    }
  }
  return out;
}

// Walks the module in file order and records where each part starts: patterns, then for each
// instrument its header, its sample headers and its sample data. Write copies to these positions,
// so a change in size or order here must be matched there.
Layout LayoutOf(const Module& m) {
  Layout l;
  uint32_t pos = kHeaderSizeField + m.headerSize;
  for (const Pattern& p : m.patterns) {
    l.patterns.push_back(pos);
    pos += p.headerSize + static_cast<uint32_t>(PackPattern(p, m.channels).size());
  }
  for (const Instrument& ins : m.instruments) {
    l.instruments.push_back(pos);
    pos += InstrumentHeaderSize(ins);
    if (!ins.samples.empty()) pos += ins.sampleHeaderSize * static_cast<uint32_t>(ins.samples.size());
    std::vector<uint32_t> data;
    for (const Sample& s : ins.samples) {
      data.push_back(pos);
      pos += SampleBytes(s);
    }
    l.sampleData.push_back(data);
  }
  l.size = pos;
  return l;
}

// Takes all positions from LayoutOf, then fills a zeroed buffer of the full size. PackPattern runs
// again here and gives the same bytes, so the sizes still hold.
std::vector<uint8_t> Write(const Module& m) {
  Layout l = LayoutOf(m);
  // At least 336 bytes, so the fixed fields and the order table fit even when headerSize is small;
  // the final resize trims the file to the layout's size.
  std::vector<uint8_t> f(std::max<uint32_t>(l.size, kOrderTable + 256), 0);
  std::memcpy(f.data(), "Extended Module: ", 17);
  PutText(f, 17, m.name, 20);
  f[37] = 0x1A;
  PutText(f, 38, m.tracker, 20);
  Put16(f, 58, m.version);
  Put32(f, kHeaderSizeField, m.headerSize);
  // 0xFFFF asks for the real count, here and in the two counts below. Another value is written as
  // given, even if it disagrees with the contents.
  Put16(f, 64, m.songLength == 0xFFFF ? static_cast<uint32_t>(m.orders.size()) : m.songLength);
  Put16(f, 66, m.restart);
  Put16(f, 68, m.channels);
  Put16(f, 70, m.patternCount == 0xFFFF ? static_cast<uint32_t>(m.patterns.size()) : m.patternCount);
  Put16(f, 72, m.instrumentCount == 0xFFFF ? static_cast<uint32_t>(m.instruments.size()) : m.instrumentCount);
  Put16(f, 74, m.flags);
  Put16(f, 76, m.speed);
  Put16(f, 78, m.tempo);
  for (size_t i = 0; i < m.orders.size() && i < 256; ++i) f[kOrderTable + i] = m.orders[i];

  for (size_t p = 0; p < m.patterns.size(); ++p) {
    const Pattern& pat = m.patterns[p];
    std::vector<uint8_t> data = PackPattern(pat, m.channels);
    uint32_t at = l.patterns[p];
    Put32(f, at, pat.headerSize);
    f[at + 4] = 0;
    Put16(f, at + 5, static_cast<uint32_t>(pat.rows));
    Put16(f, at + 7, static_cast<uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), f.begin() + at + pat.headerSize);
  }

  for (size_t i = 0; i < m.instruments.size(); ++i) {
    const Instrument& ins = m.instruments[i];
    uint32_t at = l.instruments[i];
    std::vector<uint8_t> h = InstrumentHeader(ins);
    std::copy(h.begin(), h.end(), f.begin() + at);
    // InstrumentHeader returns exactly InstrumentHeaderSize bytes, so this lands on the first
    // sample header.
    at += static_cast<uint32_t>(h.size());
    for (const Sample& s : ins.samples) {
      std::vector<uint8_t> sh = SampleHeader(s, ins.sampleHeaderSize);
      std::copy(sh.begin(), sh.end(), f.begin() + at);
      at += ins.sampleHeaderSize;
    }
    // A second pass, because an instrument's sample headers all come before its first sample data.
    for (size_t k = 0; k < ins.samples.size(); ++k) {
      std::vector<uint8_t> d = DeltaCode(ins.samples[k]);
      std::copy(d.begin(), d.end(), f.begin() + l.sampleData[i][k]);
    }
  }
  f.resize(l.size);
  return f;
}

Sample SquareSample(uint32_t n, bool sixteenBit) {
  Sample s;
  s.name = "square";
  s.sixteenBit = sixteenBit;
  s.data.resize(n);
  const int16_t high = sixteenBit ? 16000 : 64;
  // Sixteen samples low, then sixteen high. The whole sample loops, so the wave joins cleanly when
  // n is a multiple of 32: 64 gives two full cycles.
  for (uint32_t i = 0; i < n; ++i) s.data[i] = (i / 16) % 2 ? high : static_cast<int16_t>(-high);
  s.loopType = kLoopForward;
  s.loopStart = 0;
  s.loopLength = n;
  return s;
}

}  // namespace xm
