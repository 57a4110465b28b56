// Writes MOD modules from a compact description.
#include "tools/mod/mod_writer.h"

#include <algorithm>
#include <cstring>

namespace mod {

namespace {

// Amiga periods of octaves 1..3 (finetune 0); patterns always store these,
// a sample's finetune applies when it plays.
constexpr uint16_t kPeriods[36] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
};

constexpr uint32_t kTitleSize = 20;
constexpr uint32_t kSampleHeaderSize = 30;

// MOD words are big-endian, so the high byte goes first; bits above 16 are dropped.
void Put16be(std::vector<uint8_t>& f, uint32_t at, uint32_t v) {
  f[at] = static_cast<uint8_t>(v >> 8);
  f[at + 1] = static_cast<uint8_t>(v);
}
// Longer text is cut at max and no terminator is added; after shorter text the field keeps the
// zeros the buffer was filled with.
void PutText(std::vector<uint8_t>& f, uint32_t at, const std::string& s, size_t max) {
  size_t n = std::min(s.size(), max);
  std::memcpy(f.data() + at, s.data(), n);
}

bool Flt8(const Module& m) { return m.signature == "FLT8"; }
int SampleSlots(const Module& m) { return m.signature.empty() ? 15 : 31; }

// Orders 0, 2, 1 give 3 patterns, and an empty order list gives 0. A patternCount of zero or more
// overrides this, whatever the orders name.
uint32_t StoredPatterns(const Module& m) {
  if (m.patternCount >= 0) return static_cast<uint32_t>(m.patternCount);
  uint32_t highest = 0;
  for (uint8_t o : m.orders) highest = std::max<uint32_t>(highest, o + 1u);
  return highest;
}

// Rounds up to an even size because headers count samples in 16-bit words: 5 bytes take 6, and 6
// stay 6.
uint32_t DataBytes(const Sample& s) { return static_cast<uint32_t>((s.data.size() + 1) & ~size_t{1}); }

}  // namespace

// Octave 2, semitone 0 reads entry 12, which is 428. Octaves below 0 act as 0 and those above 4 as
// 4; halving drops the fraction, so 113 becomes 56.
uint16_t Period(int octave, int semitone) {
  semitone = std::clamp(semitone, 0, 11);
  if (octave <= 0) return static_cast<uint16_t>(kPeriods[semitone] * 2);
  if (octave >= 4) return static_cast<uint16_t>(kPeriods[24 + semitone] / 2);
  return kPeriods[(octave - 1) * 12 + semitone];
}

Layout LayoutOf(const Module& m) {
  Layout l;
  uint32_t slots = static_cast<uint32_t>(SampleSlots(m));
  // With a signature the patterns start at 20 + 31 * 30 + 2 + 128 + 4 = 1084, without one at 20 +
  // 15 * 30 + 2 + 128 = 600.
  l.patterns = kTitleSize + slots * kSampleHeaderSize + 2 + 128 + (m.signature.empty() ? 0 : 4);
  l.patternSize = 64u * 4u * static_cast<uint32_t>(m.channels);
  uint32_t pos = l.patterns + StoredPatterns(m) * l.patternSize;
  for (const Sample& s : m.samples) {
    // Empty samples get an entry too, so the index here matches m.samples.
    l.sampleData.push_back(pos);
    pos += DataBytes(s);
  }
  l.size = pos;
  return l;
}

std::vector<uint8_t> Write(const Module& m) {
  Layout l = LayoutOf(m);
  std::vector<uint8_t> f(l.size, 0);
  PutText(f, 0, m.name, kTitleSize);

  int slots = SampleSlots(m);
  for (int i = 0; i < slots && i < static_cast<int>(m.samples.size()); ++i) {
    const Sample& s = m.samples[i];
    uint32_t h = kTitleSize + static_cast<uint32_t>(i) * kSampleHeaderSize;
    PutText(f, h, s.name, 22);
    // lengthWords changes only this header field; the layout and the bytes stored still follow the
    // data's real size.
    uint32_t words = s.lengthWords >= 0 ? static_cast<uint32_t>(s.lengthWords) : DataBytes(s) / 2;
    Put16be(f, h + 22, words);
    // Keeps the low four bits in two's complement, so -1 is stored as 15 and -8 as 8.
    f[h + 24] = static_cast<uint8_t>(s.finetune & 0x0F);
    f[h + 25] = s.volume;
    // Loop points are stored in words; a loop length of 1 word stands for no loop.
    Put16be(f, h + 26, s.loopStart / 2);
    Put16be(f, h + 28, s.loopLength > 2 ? s.loopLength / 2 : 1);
  }

  uint32_t at = kTitleSize + static_cast<uint32_t>(slots) * kSampleHeaderSize;
  f[at] = static_cast<uint8_t>(std::min<size_t>(m.orders.size(), 128));
  f[at + 1] = m.restart;
  for (size_t i = 0; i < m.orders.size() && i < 128; ++i) {
    // FLT8 orders count the stored 4-channel halves.
    f[at + 2 + i] = static_cast<uint8_t>(Flt8(m) ? m.orders[i] * 2 : m.orders[i]);
  }
  if (!m.signature.empty()) PutText(f, at + 130, m.signature, 4);

  uint32_t stored = StoredPatterns(m);
  for (size_t p = 0; p < m.patterns.size(); ++p) {
    const Pattern& pattern = m.patterns[p];
    for (size_t r = 0; r < pattern.rows.size() && r < 64; ++r) {
      for (const Cell& c : pattern.rows[r]) {
        // A channel outside the row would land in a neighbouring row's cells, so it is skipped.
        if (c.channel < 0 || c.channel >= m.channels) continue;
        uint32_t cell = 0;
        if (Flt8(m)) {
          // Pattern p is stored as halves 2p (channels 0-3) and 2p + 1 (4-7).
          uint32_t half = static_cast<uint32_t>(2 * p + (c.channel >= 4 ? 1 : 0));
          // Patterns past the stored count have no room in the layout; their cells would overwrite
          // sample data.
          if (p >= stored) continue;
          // A half is 64 rows of 16 bytes: pattern 1, row 2, channel 5 goes to half 3, at 3 * 1024
          // + 32 + 4 = 3108 past the first pattern.
          cell = l.patterns + half * (64u * 16u) + static_cast<uint32_t>(r) * 16u +
                 static_cast<uint32_t>(c.channel % 4) * 4u;
        } else {
          if (p >= stored) continue;
          cell = l.patterns + static_cast<uint32_t>(p) * l.patternSize +
                 (static_cast<uint32_t>(r) * static_cast<uint32_t>(m.channels) + static_cast<uint32_t>(c.channel)) * 4u;
        }
        // The sample number is split over bytes 0 and 2, around the 12-bit period: sample 0x12,
        // period 0x1AC, effect 0xC and parameter 0x20 give 11 AC 2C 20.
        f[cell] = static_cast<uint8_t>((c.sample & 0xF0) | ((c.period >> 8) & 0x0F));
        f[cell + 1] = static_cast<uint8_t>(c.period);
        f[cell + 2] = static_cast<uint8_t>(((c.sample & 0x0F) << 4) | (c.effect & 0x0F));
        f[cell + 3] = c.parameter;
      }
    }
  }

  for (size_t i = 0; i < m.samples.size(); ++i) {
    const auto& d = m.samples[i].data;
    // Copies the real size only, so the pad byte of an odd sample stays 0.
    if (!d.empty()) std::memcpy(f.data() + l.sampleData[i], d.data(), d.size());
  }
  return f;
}

}  // namespace mod
