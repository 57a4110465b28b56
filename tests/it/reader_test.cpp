// The IT reader: the header's song variables and channels, packed patterns
// with their masks and remembered values, instruments old and new, samples
// in every coding (both block compressions among them), and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "player/loading/effect_codes.h"
#include "player/loading/it.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"
#include "tests/it/it_fixture.h"
#include "tests/support/load_rig.h"
#include "tools/it/it_writer.h"

using testing_support::LoadRig;

namespace {

using ittest::At;
using ittest::Rows;

LoadRig Rig(const std::vector<uint8_t>& file) { return LoadRig({{"SONG.IT", file}}); }

it::Module SampleMode(std::vector<it::Sample> samples) {
  it::Module m;
  m.name = "samples";
  m.flags = 0x01;
  m.orders = {0};
  m.patterns.push_back(Rows(4, {{0, At(0, it::Note(5, 0), 1)}}));
  m.samples = std::move(samples);
  return m;
}

std::vector<int16_t> Noise(size_t n, bool sixteenBit, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<int16_t> v(n);
  int x = 0;
  for (size_t i = 0; i < n; ++i) {
    // Runs of small and of large changes, so that every width is used.
    const int span = (i / 700) % 3 == 0 ? 3 : ((i / 700) % 3 == 1 ? 40 : (sixteenBit ? 30000 : 127));
    x += static_cast<int>(random() % (2 * span + 1)) - span;
    if (sixteenBit) {
      x = std::max(-32768, std::min(32767, x));
    } else {
      x = std::max(-128, std::min(127, x));
    }
    v[i] = static_cast<int16_t>(x);
  }
  return v;
}

// ---------------------------------------------------------------- header and patterns

TEST(ItReader, HeaderOrdersAndChannels) {
  it::Module m;
  m.name = "header song";
  m.flags = 0x01 | 0x04;  // stereo, instruments, Amiga slides
  m.speed = 4;
  m.tempo = 150;
  m.globalVolume = 96;
  m.orders = {1, 254, 0, 1};
  m.channelPan[0] = 0;
  m.channelPan[3] = 0x80 | 32;  // disabled
  m.channelPan[5] = 64;
  m.channelPan[7] = 100;  // surround: the centre
  m.channelVolume[5] = 40;
  m.patterns.push_back(Rows(32, {{0, At(0, it::Note(5, 0), 1)},
                                 {1, At(3, it::Note(5, 0), 1)},
                                 {2, At(5, it::Note(5, 0), 1)},
                                 {3, At(7, it::Note(5, 0), 1, it::kNoVolume, 'B', 3)}}));
  m.patterns.push_back(Rows(64, {}));
  m.instruments = {ittest::Instrument()};
  m.samples = {it::SquareSample()};
  LoadRig rig = Rig(it::Write(m));
  ASSERT_EQ(rig.Load("SONG.IT"), kLoadOk);
  const SongHeaderRecord& s = player->SongHeader;
  EXPECT_EQ(s.formatCode, kFormatIt);
  EXPECT_STREQ(s.songName, "header song");
  EXPECT_EQ(s.songLength, 3) << "the skip marker is left out";
  EXPECT_EQ(std::vector<int>(s.orderList, s.orderList + 3), (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(s.patternCount, 2);
  EXPECT_EQ(s.patternLastRow[0], 31);
  EXPECT_EQ(s.instrumentCount, 1);
  EXPECT_EQ(s.linearPitch, 0);
  EXPECT_EQ(s.initialSpeed, 4);
  EXPECT_EQ(s.initialTempo, 150);
  EXPECT_EQ(s.initialGlobalVolume, 48);
  EXPECT_EQ(s.newNoteActions, 1);
  EXPECT_EQ(s.channelCount, 3) << "the disabled channel is not played";
  EXPECT_EQ(s.defaultPanning[0], kPanExplicit + 0);
  EXPECT_EQ(s.defaultPanning[1], kPanExplicit + 15);
  EXPECT_EQ(s.defaultPanning[2], kPanExplicit + 8);
  EXPECT_EQ(s.initialChannelVolume[1], 40);
  // The jump to file order 3 lands on the song's order 2.
  uint8_t cells[32 * 5];
  ASSERT_EQ(GetPatternRow(0, 3, cells), 1);
  EXPECT_EQ(cells[2 * 5 + 2], kFxPositionJump);
  EXPECT_EQ(cells[2 * 5 + 3], 2);
}

// Cells written with masks and remembered values come out whole.
TEST(ItReader, PackedCellsWithRememberedValues) {
  it::Module m = SampleMode({it::SquareSample(), it::SquareSample()});
  m.patterns[0] = Rows(8, {{0, At(0, it::Note(5, 0), 1, 32, 'A', 3)},
                           {1, At(0, it::Note(5, 0), 1, 32, 'A', 3)},  // every field the same: all remembered
                           {2, At(0, it::Note(6, 2), 2, 200)},         // portamento in the volume column
                           {3, At(0, it::kNoteOff, 0)},
                           {4, At(0, it::kNoteCut, 0)},
                           {5, At(1, it::Note(3, 11), 2, 140, 'T', 0x90)}});
  LoadRig rig = Rig(it::Write(m));
  ASSERT_EQ(rig.Load("SONG.IT"), kLoadOk);
  struct Want {
    int row, channel;
    uint8_t note, instrument, effect, param, volume;
  };
  const Want wants[] = {
      {0, 0, 0x40, 0, kFxSetSpeed, 3, 32},
      {1, 0, 0x40, 0, kFxSetSpeed, 3, 32},
      {2, 0, 0x52, 1, kFxTonePortamento, 0x60, kNoVolume},
      {3, 0, kKeyOff, kNoInstrument, kNoEffect, 0, kNoVolume},
      {4, 0, kNoNote, kNoInstrument, kNoEffect, 0, 0},
      {5, 1, 0x2B, 1, kFxSetTempo, 0x90, 0xB2},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.row);
    uint8_t cells[32 * 5];
    ASSERT_EQ(GetPatternRow(0, static_cast<uint16_t>(w.row), cells), 1);
    const uint8_t* c = cells + 5 * w.channel;
    EXPECT_EQ(c[0], w.note);
    EXPECT_EQ(c[1], w.instrument);
    EXPECT_EQ(c[2], w.effect);
    EXPECT_EQ(c[3], w.param);
    EXPECT_EQ(c[4], w.volume);
  }
}

// ---------------------------------------------------------------- samples

// Every coding reaches the card as the values the writer was given.
TEST(ItSamples, EveryCodingReachesTheCardAsWritten) {
  struct Case {
    const char* what;
    bool sixteenBit, signedData, delta, stereo;
    it::Compression compression;
  };
  const Case cases[] = {
      {"8-bit signed", false, true, false, false, it::Compression::kNone},
      {"8-bit unsigned", false, false, false, false, it::Compression::kNone},
      {"16-bit signed", true, true, false, false, it::Compression::kNone},
      {"16-bit unsigned", true, false, false, false, it::Compression::kNone},
      {"8-bit delta", false, true, true, false, it::Compression::kNone},
      {"16-bit delta", true, true, true, false, it::Compression::kNone},
      {"8-bit stereo: the left half", false, true, false, true, it::Compression::kNone},
      {"8-bit compressed", false, true, false, false, it::Compression::kBlocks},
      {"8-bit compressed, double delta", false, true, false, false, it::Compression::kBlocksDoubleDelta},
      {"16-bit compressed", true, true, false, false, it::Compression::kBlocks},
      {"16-bit compressed, double delta", true, true, false, false, it::Compression::kBlocksDoubleDelta},
      {"16-bit compressed stereo", true, true, false, true, it::Compression::kBlocks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    it::Sample s;
    s.sixteenBit = c.sixteenBit;
    s.signedData = c.signedData;
    s.delta = c.delta;
    s.stereo = c.stereo;
    s.compression = c.compression;
    // More than one block of the compressions, and an odd length.
    const size_t frames = c.sixteenBit ? 0x4000 * 2 + 777 : 0x8000 + 1234;
    s.data = Noise(frames * (c.stereo ? 2 : 1), c.sixteenBit, static_cast<unsigned>(frames));
    LoadRig rig = Rig(it::Write(SampleMode({s})));
    ASSERT_EQ(rig.Load("SONG.IT"), kLoadOk);
    const SampleHeader* h = SampleAt(0, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(+h->sampleEnd, frames * (c.sixteenBit ? 2 : 1));
    for (uint32_t i = 0; i < frames; ++i) {
      int v;
      if (c.sixteenBit) {
        v = static_cast<int16_t>(rig.CardByte(h->cardAddress + 2 * i) | (rig.CardByte(h->cardAddress + 2 * i + 1) << 8));
      } else {
        v = static_cast<int8_t>(rig.CardByte(h->cardAddress + i));
      }
      ASSERT_EQ(v, s.data[i]) << i;
    }
  }
}

TEST(ItSamples, TheDecoderUndoesTheWritersBlocks) {
  for (bool sixteen : {false, true}) {
    for (bool doubleDelta : {false, true}) {
      SCOPED_TRACE(std::to_string(sixteen) + std::to_string(doubleDelta));
      const uint32_t n = sixteen ? kItBlockSamples16 : kItBlockSamples8;
      const std::vector<int16_t> values = Noise(n, sixteen, 7);
      const std::vector<uint8_t> packed = it::Compress(values, sixteen, doubleDelta);
      ASSERT_GE(packed.size(), 2u);
      const uint32_t length = packed[0] | (packed[1] << 8);
      ASSERT_EQ(length + 2, packed.size()) << "one block";
      std::vector<uint8_t> out(2 * n);
      ASSERT_TRUE(DecodeItBlock(packed.data() + 2, length, out.data(), n, sixteen, doubleDelta));
      for (uint32_t i = 0; i < n; ++i) {
        const int v = sixteen ? static_cast<int16_t>(out[2 * i] | (out[2 * i + 1] << 8)) : static_cast<int8_t>(out[i]);
        ASSERT_EQ(v, values[i]) << i;
      }
      // Without its last byte the block runs out before its last value.
      EXPECT_FALSE(DecodeItBlock(packed.data() + 2, length - 1, out.data(), n, sixteen, doubleDelta));
    }
  }
}

// A damaged block ends the load with its own refusal: a width out of range,
// data that run out, a block of no bytes.
TEST(ItSamples, ADamagedBlockIsRefused) {
  it::Sample s;
  s.compression = it::Compression::kBlocks;
  s.data = Noise(5000, false, 3);
  const it::Module m = SampleMode({s});
  const it::Layout layout = it::LayoutOf(m);
  const uint32_t at = layout.sampleData[0];
  struct Damage {
    const char* what;
    std::vector<uint8_t> block;  // the first block's bytes, its length before them
  };
  const Damage damages[] = {
      {"a width of 11", {2, 0, 0x0A, 0x01}},
      {"data that run out", {3, 0, 0x12, 0x34, 0x56}},
      {"no bytes", {0, 0}},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> file = it::Write(m);
    std::copy(d.block.begin(), d.block.end(), file.begin() + at);
    LoadRig rig = Rig(file);
    EXPECT_EQ(rig.Load("SONG.IT"), kLoadDamagedSample);
    EXPECT_EQ(player->SongHeader.bytesRead, 0u);
  }
}

// ---------------------------------------------------------------- instruments

TEST(ItReader, OldAndNewInstruments) {
  for (bool old : {false, true}) {
    SCOPED_TRACE(old ? "old format" : "new format");
    it::Module m = ittest::Song({{0, At(0, it::Note(5, 0), 1)}}, {});
    m.compatibleWith = old ? 0x0100 : 0x0214;
    it::Instrument ins;
    ins.name = "keys";
    ins.oldFormat = old;
    ins.newNoteAction = 3;
    ins.duplicateCheck = 1;
    ins.fadeout = old ? 16 : 64;
    ins.volumeEnvelope.points = {{0, 0}, {4, 64}, {20, 32}, {40, 0}};
    ins.volumeEnvelope.flags = it::kEnvelopeOn | it::kEnvelopeSustain;
    ins.volumeEnvelope.sustainStart = ins.volumeEnvelope.sustainEnd = 2;
    // Keys below C-5 play the second sample a fifth higher.
    ins.keyboard.resize(120);
    for (int k = 0; k < 120; ++k) {
      ins.keyboard[static_cast<size_t>(k)] = k < 60 ? std::pair<uint8_t, uint8_t>{static_cast<uint8_t>(k + 7), 2}
                                                    : std::pair<uint8_t, uint8_t>{static_cast<uint8_t>(k), 1};
    }
    m.instruments = {ins};
    m.samples = {it::SquareSample(), it::SquareSample(3000)};
    LoadRig rig = Rig(it::Write(m));
    ASSERT_EQ(rig.Load("SONG.IT"), kLoadOk);
    InstrumentRecord* record = InstrumentAt(0);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name, "keys");
    ASSERT_EQ(record->sampleCount, 2);
    const InstrumentExtension* e = ExtensionOf(record);
    ASSERT_NE(e, nullptr);
    const InstrumentKeyboard* k = KeyboardOf(record);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(+k->volume.flags, 1 | 2);
    EXPECT_EQ(k->volume.count, 4);
    EXPECT_EQ(+k->volume.x[2], 20);
    EXPECT_EQ(k->volume.y[1], 64);
    EXPECT_EQ(k->volume.sustainStart, 2);
    EXPECT_EQ(k->volume.sustainEnd, 2);
    EXPECT_EQ(+e->fadeout, old ? 16 * 64 : 64 * 32);
    // Key 59 (the tracker's B-4) plays the second sample 7 semitones up; key
    // 60 the first as it is.
    const SampleHeader* samples = SamplesOf(record);
    ASSERT_LT(k->keySample[59], 2);
    ASSERT_LT(k->keySample[60], 2);
    EXPECT_EQ(+samples[k->keySample[59]].sampleLength, 3000u);
    EXPECT_EQ(k->keyTranspose[59], 7);
    EXPECT_EQ(+samples[k->keySample[60]].sampleLength, 2000u);
    EXPECT_EQ(k->keyTranspose[60], 0);
    EXPECT_EQ(+samples[0].newNoteAction, old ? 3 : 3);
    EXPECT_EQ(+samples[0].duplicateCheck & 0x0F, 1);
  }
}

// Envelopes of up to 25 points and keyboards that give every key its own
// sample and transposition are kept whole.
TEST(ItReader, LongEnvelopesAndFullKeyboardsAreKeptWhole) {
  it::Module m = ittest::Song({{0, At(0, it::Note(5, 0), 1)}}, {});
  it::Instrument ins = ittest::Instrument();
  for (int i = 0; i < 25; ++i) ins.volumeEnvelope.points.push_back({static_cast<uint16_t>(i * 10), static_cast<int8_t>(i % 2 ? 64 : 20)});
  ins.volumeEnvelope.flags = it::kEnvelopeOn | it::kEnvelopeLoop | it::kEnvelopeSustain;
  ins.volumeEnvelope.loopStart = 13;
  ins.volumeEnvelope.loopEnd = 17;
  ins.volumeEnvelope.sustainStart = 5;
  ins.volumeEnvelope.sustainEnd = 20;
  // Every key plays C-5 of one of three samples: 120 pairs of sample and
  // transposition.
  ins.keyboard.resize(120);
  for (int k = 0; k < 120; ++k) ins.keyboard[static_cast<size_t>(k)] = {60, static_cast<uint8_t>(k % 3 + 1)};
  m.instruments = {ins};
  m.samples = {it::SquareSample(1000), it::SquareSample(2000), it::SquareSample(3000)};
  LoadRig rig = Rig(it::Write(m));
  ASSERT_EQ(rig.Load("SONG.IT"), kLoadOk);
  InstrumentRecord* record = InstrumentAt(0);
  const InstrumentKeyboard* k = KeyboardOf(record);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->volume.count, 25);
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(+k->volume.x[i], i * 10) << i;
    EXPECT_EQ(k->volume.y[i], i % 2 ? 64 : 20) << i;
  }
  EXPECT_EQ(k->volume.loopStart, 13);
  EXPECT_EQ(k->volume.loopEnd, 17);
  EXPECT_EQ(k->volume.sustainStart, 5);
  EXPECT_EQ(k->volume.sustainEnd, 20);
  ASSERT_EQ(record->sampleCount, 3) << "each sample once";
  for (int key = 0; key < 120; ++key) {
    SCOPED_TRACE(key);
    ASSERT_LT(k->keySample[key], 3);
    EXPECT_EQ(+SamplesOf(record)[k->keySample[key]].sampleLength, 1000u * (key % 3 + 1));
    EXPECT_EQ(k->keyTranspose[key], 60 - key);
  }
}

// ---------------------------------------------------------------- refusals and counts

TEST(ItReader, AModuleInsideAContainerIsRefusedAsSuch) {
  std::vector<uint8_t> file = {0xC1, 0x83, 0x2A, 0x9E};  // another container's signature
  file.resize(300, 0);
  const std::vector<uint8_t> module = it::Write(SampleMode({it::SquareSample()}));
  file.insert(file.end(), module.begin(), module.end());
  LoadRig rig = Rig(file);
  EXPECT_EQ(rig.Load("SONG.IT"), kLoadInContainer);
}

TEST(ItReader, FiltersAndMidiMacrosAreCounted) {
  it::Module m = ittest::Song({{0, At(0, it::Note(5, 0), 1, it::kNoVolume, 'Z', 0x40)},
                               {1, At(0, it::kNoNote, 0, it::kNoVolume, 'Z', 0x81)},
                               {2, At(0, it::kNoNote, 0, it::kNoVolume, 'S', 0xF1)},
                               {3, At(0, it::kNoNote, 0, it::kNoVolume, 'Z', 0x10)}},
                              {ittest::Instrument(), ittest::Instrument()});
  m.instruments[1].filterCutoff = 60;
  // Default macros: Z00-Z7F the cutoff (SF0), Z80-Z8F the resonance. A
  // file's own: SF1 sends a MIDI message.
  LoadRig rig = Rig(it::Write(m));
  ASSERT_EQ(rig.Load("SONG.IT"), kLoadOk);
  uint16_t instruments = 0;
  uint32_t filters = 0, midi = 0;
  GetUnsupported(&instruments, &filters, &midi);
  EXPECT_EQ(instruments, 1);
  EXPECT_EQ(filters, 2u) << "Z40 and Z81; Z10 after SF1 reaches an empty macro";
  EXPECT_EQ(midi, 0u);

  m.macros.assign(16 + 128, "");
  m.macros[0] = "F0F000z";
  m.macros[1] = "90 z 7F";
  LoadRig own = Rig(it::Write(m));
  ASSERT_EQ(own.Load("SONG.IT"), kLoadOk);
  GetUnsupported(&instruments, &filters, &midi);
  EXPECT_EQ(filters, 1u);
  EXPECT_EQ(midi, 1u);
}

}  // namespace

namespace {

// Samples the card cannot hold as they are fit it smaller, as every
// format's do: a 16-bit one is stored as 8-bit (its high bytes).
TEST(ItSamples, SamplesTooLargeForTheCardAreFittedToIt) {
  it::Sample a;
  a.sixteenBit = true;
  a.compression = it::Compression::kBlocks;
  a.data = Noise(300000, true, 11);
  it::Sample b = a;
  b.compression = it::Compression::kNone;
  b.data = Noise(300000, true, 12);
  LoadRig rig = Rig(it::Write(SampleMode({a, b})));
  ASSERT_EQ(rig.Load("SONG.IT"), kLoadOk);
  int reduced = 0;
  for (uint16_t i = 0; i < 2; ++i) {
    const SampleHeader* h = SampleAt(i, 0);
    ASSERT_NE(h, nullptr);
    // The record is packed: its fields are read by value.
    const uint32_t end = h->sampleEnd;
    const uint32_t address = h->cardAddress;
    const uint8_t reduction = h->reduction;
    const uint8_t sixteen = h->is16Bit;
    ASSERT_GT(end, 0u);
    if ((reduction & kReducedTo8Bit) == 0) continue;
    ++reduced;
    EXPECT_EQ(sixteen, 0);
    const std::vector<int16_t>& data = i == 0 ? a.data : b.data;
    for (uint32_t k = 0; k < 1000; ++k) ASSERT_EQ(static_cast<int8_t>(rig.CardByte(address + k)), data[k] >> 8) << k;
  }
  EXPECT_GE(reduced, 1);
}

}  // namespace

namespace {

// The song's pan separation draws the channels' pans towards the centre.
TEST(ItReader, PanSeparationNarrowsTheChannelPans) {
  for (const auto& [separation, left, right] : {std::tuple{128, 0, 15}, std::tuple{64, 4, 11}, std::tuple{0, 8, 8}}) {
    SCOPED_TRACE(separation);
    it::Module m = SampleMode({it::SquareSample()});
    m.separation = static_cast<uint8_t>(separation);
    m.channelPan[0] = 0;
    m.channelPan[1] = 64;
    m.patterns[0] = Rows(4, {{0, At(0, it::Note(5, 0), 1)}, {0, At(1, it::Note(5, 0), 1)}});
    LoadRig rig = Rig(it::Write(m));
    ASSERT_EQ(rig.Load("SONG.IT"), kLoadOk);
    EXPECT_EQ(player->SongHeader.defaultPanning[0], kPanExplicit + left);
    EXPECT_EQ(player->SongHeader.defaultPanning[1], kPanExplicit + right);
  }
}

}  // namespace

// Samples the first card cannot hold as the file has them are stored
// smaller; one without a loop then plays its stored part, never past it into
// the next sample, and a sustain-looped one keeps its loops inside it.
TEST(ItSamples, ASampleStoredSmallerPlaysOnlyWhatIsStored) {
  std::vector<it::Sample> samples;
  for (int k = 0; k < 3; ++k) {
    it::Sample s = it::SquareSample(400000, true);  // 800 000 bytes each
    s.loop = false;
    if (k == 1) {
      s.sustainLoop = true;
      s.sustainStart = 1000;
      s.sustainEnd = 300000;
    }
    samples.push_back(s);
  }
  LoadRig rig = Rig(it::Write(SampleMode(samples)));
  SetCardModel(0);
  ASSERT_EQ(rig.Load("SONG.IT"), kLoadOk);
  ASSERT_EQ(GetCardMemorySize(), 0x100000u);
  for (uint16_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const SampleHeader* h = SampleAt(k, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(+h->reduction, 0) << "stored smaller";
    const uint32_t stored = (800000u >> (h->reduction & 0x80 ? 1 : 0)) >> (h->reduction & 0x0F);
    EXPECT_LE(+h->sampleEnd, stored);
    EXPECT_GE(+h->sampleEnd, stored - 2);
    if (k + 1 < 3) {
      EXPECT_LE(h->cardAddress + h->sampleEnd, +SampleAt(k + 1, 0)->cardAddress) << "within its own memory";
    }
    const SampleTraits* t = SampleTraitsOf(InstrumentAt(k));
    ASSERT_NE(t, nullptr);
    if (k == 1) {
      EXPECT_EQ(t->sustainType, kLoopForward);
      EXPECT_LT(+t->sustainEnd, +h->sampleEnd);
      EXPECT_EQ(t->sustainEnd * 800000.0 / stored, 2 * 300000.0);
    }
  }
}
