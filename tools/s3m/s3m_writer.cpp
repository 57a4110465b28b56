// Writes S3M modules from a compact description.
#include "tools/s3m/s3m_writer.h"

#include <algorithm>
#include <cstring>

namespace s3m {

namespace {

constexpr uint32_t kHeaderSize = 0x60;
constexpr uint32_t kInstrumentHeaderSize = 0x50;

// Rounds up to the next multiple of 16 and leaves multiples alone: 0x67 becomes 0x70. File
// pointers count 16-byte units, so their targets need this.
uint32_t Align16(uint32_t v) { return (v + 15u) & ~15u; }

// S3M words are little-endian, low byte first.
void Put16(std::vector<uint8_t>& f, uint32_t at, uint32_t v) {
  f[at] = static_cast<uint8_t>(v);
  f[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& f, uint32_t at, uint32_t v) {
  Put16(f, at, v & 0xFFFF);
  Put16(f, at + 2, v >> 16);
}
void PutText(std::vector<uint8_t>& f, uint32_t at, const std::string& s, size_t max) {
  size_t n = std::min(s.size(), max);
  std::memcpy(f.data() + at, s.data(), n);
}

// Length counts samples per channel, not bytes: 400 bytes of 16-bit stereo data give 100. The
// value 0xFFFFFFFF means it was not set by the caller.
uint32_t WrittenLength(const Instrument& ins) {
  const uint32_t bytesPerSample = (ins.sixteenBit ? 2u : 1u) * (ins.stereo ? 2u : 1u);
  return ins.length == 0xFFFFFFFF ? static_cast<uint32_t>(ins.data.size()) / bytesPerSample : ins.length;
}

bool HasData(const Instrument& ins) { return ins.type == 1 && !ins.data.empty(); }

}  // namespace

// Four channels get the codes 0, 8, 1, 9 and the other 28 get 255. Panning is filled for all 32,
// enabled or not.
Module::Module(int channels) {
  for (int i = 0; i < 32; ++i) {
    if (i < channels) {
      // Left and right in turn: L1 R1 L2 R2 ...; beyond 16 the codes repeat.
      channelSettings[i] = static_cast<uint8_t>((i % 2 ? 8 : 0) + (i / 2) % 8);
    } else {
      channelSettings[i] = 0xFF;
    }
    panning[i] = static_cast<uint8_t>(i % 2 ? 0x2C : 0x23);
  }
}

std::vector<uint8_t> PackPattern(const Pattern& pattern) {
  // Raw bytes go out untouched, with no row ends added or checked.
  if (pattern.useRaw) return pattern.rawData;
  std::vector<uint8_t> out;
  for (size_t r = 0; r < 64; ++r) {
    if (r < pattern.rows.size()) {
      for (const Cell& c : pattern.rows[r]) {
        // The lead byte holds the channel in its low five bits and flags for what follows. Channel
        // 2 with note 0x40, instrument 1 and volume 32 packs to 62 40 01 20.
        uint8_t lead = static_cast<uint8_t>(c.channel & 31);
        if (c.note != kNoNote || c.instrument != 0) lead |= 0x20;
        if (c.volume != 255) lead |= 0x40;
        if (c.command != 0 || c.info != 0) lead |= 0x80;
        // For channel 0 such a lead byte would be 0, which a reader takes as the end of the row.
        if (lead == (c.channel & 31)) continue;  // nothing to store
        out.push_back(lead);
        // Note and instrument share one flag, so both are written even when only one is set; the
        // other keeps its "none" value.
        if (lead & 0x20) {
          out.push_back(c.note);
          out.push_back(c.instrument);
        }
        if (lead & 0x40) out.push_back(c.volume);
        if (lead & 0x80) {
          out.push_back(c.command);
          out.push_back(c.info);
        }
      }
    }
    // Each row ends with a 0, missing ones included, so an empty pattern packs to 64 zero bytes.
    out.push_back(0);
  }
  return out;
}

Layout LayoutOf(const Module& module) {
  Layout l;
  uint32_t pos = kHeaderSize + static_cast<uint32_t>(module.orders.size()) +
                 2 * static_cast<uint32_t>(module.instruments.size()) +
                 2 * static_cast<uint32_t>(module.patterns.size()) + (module.writePanning ? 32 : 0);
  // With 3 orders, one instrument, one pattern and no panning block, the tables end at 0x67 and
  // the first instrument header starts at 0x70. Headers are 0x50 bytes long, so the following ones
  // stay aligned by themselves.
  pos = Align16(pos);
  for (size_t i = 0; i < module.instruments.size(); ++i) {
    l.instrumentHeaders.push_back(pos);
    pos += kInstrumentHeaderSize;
  }
  for (const Pattern& p : module.patterns) {
    pos = Align16(pos);
    l.patterns.push_back(pos);
    // The data, and two spare bytes: the length word counts itself, so a
    // reader taking it as the data length reads two bytes more.
    pos += 2 + static_cast<uint32_t>(PackPattern(p).size()) + 2;
  }
  for (const Instrument& ins : module.instruments) {
    if (HasData(ins)) {
      pos = Align16(pos);
      l.sampleData.push_back(pos);
      pos += static_cast<uint32_t>(ins.data.size());
    } else {
      // Keeps the index in step with the instruments. Offset 0 is the file header, so it cannot be
      // mistaken for real data.
      l.sampleData.push_back(0);
    }
  }
  l.size = pos;
  return l;
}

std::vector<uint8_t> Write(const Module& m) {
  Layout l = LayoutOf(m);
  std::vector<uint8_t> f(l.size, 0);

  PutText(f, 0, m.name, 28);
  f[0x1C] = 0x1A;
  f[0x1D] = 16;
  Put16(f, 0x20, static_cast<uint32_t>(m.orders.size()));
  Put16(f, 0x22, static_cast<uint32_t>(m.instruments.size()));
  Put16(f, 0x24, static_cast<uint32_t>(m.patterns.size()));
  Put16(f, 0x26, m.flags);
  Put16(f, 0x28, m.trackerVersion);
  Put16(f, 0x2A, m.sampleFormat);
  std::memcpy(f.data() + 0x2C, "SCRM", 4);
  f[0x30] = m.globalVolume;
  f[0x31] = m.initialSpeed;
  f[0x32] = m.initialTempo;
  f[0x33] = m.masterVolume;
  f[0x34] = m.ultraClickRemoval;
  f[0x35] = m.writePanning ? 0xFC : 0;
  std::memcpy(f.data() + 0x40, m.channelSettings, 32);

  // The tables follow one another in the order LayoutOf summed them: orders, instrument pointers,
  // pattern pointers, panning. A change to one function needs the same change in the other.
  uint32_t pos = kHeaderSize;
  for (uint8_t o : m.orders) f[pos++] = o;
  for (uint32_t at : l.instrumentHeaders) {
    // The shift loses nothing because LayoutOf aligned the offset; 16 bits of 16-byte units reach
    // offsets below 1 MiB.
    Put16(f, pos, at >> 4);
    pos += 2;
  }
  for (uint32_t at : l.patterns) {
    Put16(f, pos, at >> 4);
    pos += 2;
  }
  if (m.writePanning) std::memcpy(f.data() + pos, m.panning, 32);

  for (size_t i = 0; i < m.instruments.size(); ++i) {
    const Instrument& ins = m.instruments[i];
    uint32_t h = l.instrumentHeaders[i];
    f[h] = ins.type;
    PutText(f, h + 1, ins.fileName, 12);
    // The data pointer has 24 bits, with its top byte stored ahead of the low word: offset
    // 0x123450 becomes 0x12345, written 01 45 23. Instruments without data get 0.
    uint32_t para = l.sampleData[i] >> 4;
    f[h + 0x0D] = static_cast<uint8_t>(para >> 16);
    Put16(f, h + 0x0E, para & 0xFFFF);
    // Other types leave these fields at zero, whatever the description holds.
    if (ins.type == 1) {
      Put32(f, h + 0x10, WrittenLength(ins));
      Put32(f, h + 0x14, ins.loopStart);
      Put32(f, h + 0x18, ins.loopEnd);
      f[h + 0x1C] = ins.volume;
      f[h + 0x1F] = static_cast<uint8_t>((ins.loop ? 1 : 0) | (ins.stereo ? 2 : 0) | (ins.sixteenBit ? 4 : 0));
      Put32(f, h + 0x20, ins.c2Rate);
    }
    PutText(f, h + 0x30, ins.name, 28);
    std::memcpy(f.data() + h + 0x4C, ins.type == 1 ? "SCRS" : "\0\0\0\0", 4);
  }

  for (size_t p = 0; p < m.patterns.size(); ++p) {
    std::vector<uint8_t> data = PackPattern(m.patterns[p]);
    uint32_t at = l.patterns[p];
    int word = m.patterns[p].lengthWord;
    // An empty pattern gives 64 + 2 = 66. An override changes only this word; the packed data is
    // still written whole.
    Put16(f, at, word >= 0 ? static_cast<uint32_t>(word) : static_cast<uint32_t>(data.size() + 2));
    std::copy(data.begin(), data.end(), f.begin() + at + 2);
  }

  for (size_t i = 0; i < m.instruments.size(); ++i) {
    if (l.sampleData[i] == 0) continue;
    const auto& d = m.instruments[i].data;
    std::copy(d.begin(), d.end(), f.begin() + l.sampleData[i]);
  }
  return f;
}

}  // namespace s3m
