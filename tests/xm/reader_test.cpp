// The XM reader: header cases, patterns of their own lengths, instrument
// records with their extensions, delta-coded samples in card memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "player/device/card.h"
#include "player/loading/effect_codes.h"
#include "player/loading/loader.h"
#include "player/loading/song.h"
#include "player/loading/xm.h"
#include "player/player.h"
#include "player/state.h"
#include "tests/support/load_rig.h"
#include "tools/xm/xm_writer.h"

using testing_support::LoadRig;

namespace {

xm::Pattern Rows(int rows, std::vector<std::pair<int, xm::Cell>> cells) {
  xm::Pattern p;
  p.rows = rows;
  p.cells.resize(static_cast<size_t>(rows));
  for (auto& [row, cell] : cells) p.cells.at(static_cast<size_t>(row)).push_back(cell);
  return p;
}

xm::Cell NoteCell(int channel, uint8_t note, uint8_t instrument, uint8_t volume = 0, uint8_t effect = 0,
                  uint8_t param = 0) {
  return xm::Cell{channel, note, instrument, volume, effect, param};
}

xm::Instrument OneSample(xm::Sample s, std::string name = "lead") {
  xm::Instrument ins;
  ins.name = std::move(name);
  ins.samples.push_back(std::move(s));
  return ins;
}

// Two patterns of 64 and 32 rows, two instruments.
xm::Module Basic() {
  xm::Module m;
  m.name = "basic song";
  m.channels = 6;
  m.orders = {0, 1, 0};
  m.restart = 1;
  m.speed = 5;
  m.tempo = 140;
  m.patterns.push_back(Rows(64, {{0, NoteCell(0, xm::Note(4, 0), 1, xm::Volume(40))}}));
  m.patterns.push_back(Rows(32, {{3, NoteCell(4, xm::Note(5, 2), 2)}}));
  m.instruments.push_back(OneSample(xm::SquareSample(300)));
  m.instruments.push_back(OneSample(xm::SquareSample(200, true), "bass"));
  return m;
}

LoadRig Rig(const std::vector<uint8_t>& file) { return LoadRig({{"SONG.XM", file}}); }

// ---------------------------------------------------------------- headers

struct HeaderCase {
  const char* what;
  xm::Module module;
  uint8_t result;
  uint16_t songLength;
  uint16_t restart;
  uint8_t linear;
};

TEST(XmHeader, Cases) {
  std::vector<HeaderCase> cases;
  cases.push_back({"basic", Basic(), kLoadOk, 3, 1, 1});
  {
    xm::Module m = Basic();
    m.flags = 0;
    cases.push_back({"Amiga frequency table", m, kLoadOk, 3, 1, 0});
  }
  {
    xm::Module m = Basic();
    m.headerSize = 276 + 40;  // patterns begin after the larger header
    cases.push_back({"larger header", m, kLoadOk, 3, 1, 1});
  }
  {
    xm::Module m = Basic();
    m.restart = 3;
    cases.push_back({"restart beyond the song", m, kLoadOk, 3, 0, 1});
  }
  {
    xm::Module m = Basic();
    m.songLength = 300;
    m.orders.assign(256, 0);
    cases.push_back({"more orders than the table", m, kLoadOk, 256, 1, 1});
  }
  {
    xm::Module m = Basic();
    m.channels = 33;
    cases.push_back({"33 channels", m, kLoadUnknownFormat, 0, 0, 0});
  }
  {
    xm::Module m = Basic();
    m.patternCount = 257;
    cases.push_back({"257 patterns", m, kLoadUnknownFormat, 0, 0, 0});
  }
  {
    xm::Module m = Basic();
    m.instrumentCount = 129;
    cases.push_back({"129 instruments", m, kLoadUnknownFormat, 0, 0, 0});
  }
  {
    xm::Module m = Basic();
    m.headerSize = 12;
    cases.push_back({"header too small for its own fields", m, kLoadUnknownFormat, 0, 0, 0});
  }
  for (HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    LoadRig rig = Rig(xm::Write(c.module));
    ASSERT_EQ(rig.Load("SONG.XM"), c.result);
    EXPECT_EQ(player->SongHeader.formatCode, kFormatXm);
    EXPECT_EQ(rig.machine->dos().OpenFiles(), 0u);
    if (c.result != kLoadOk) {
      EXPECT_EQ(player->SongHeader.bytesRead, 0u);
      EXPECT_EQ(player->SongHeader.instrumentTable[0].segment, 0) << "no block left behind";
      continue;
    }
    EXPECT_STREQ(player->SongHeader.songName, "basic song");
    EXPECT_EQ(player->SongHeader.songLength, c.songLength);
    EXPECT_EQ(player->SongHeader.restartOrder, c.restart);
    EXPECT_EQ(player->SongHeader.linearPitch, c.linear);
    EXPECT_EQ(player->SongHeader.channelCount, 6);
    EXPECT_EQ(player->SongHeader.usedChannels, 5);
    EXPECT_EQ(player->SongHeader.patternCount, 2);
    EXPECT_EQ(player->SongHeader.instrumentCount, 2);
    EXPECT_EQ(player->SongHeader.initialSpeed, 5);
    EXPECT_EQ(player->SongHeader.initialTempo, 140);
    EXPECT_EQ(player->SongHeader.bpmTempo, 1);
    EXPECT_EQ(player->SongHeader.stereo, 1);
    EXPECT_EQ(player->SongHeader.patternLastRow[0], 63);
    EXPECT_EQ(player->SongHeader.patternLastRow[1], 31);
    EXPECT_EQ(player->SongHeader.bytesRead, xm::LayoutOf(c.module).size);
  }
}

TEST(XmHeader, PatternRowCountsAndEmptyPatterns) {
  xm::Module m = Basic();
  m.patterns.clear();
  m.patterns.push_back(Rows(1, {{0, NoteCell(0, xm::Note(4, 0), 1)}}));
  m.patterns.push_back(Rows(256, {{255, NoteCell(1, xm::Note(4, 0), 1)}}));
  m.patterns.push_back(Rows(100, {}));  // stored without data
  xm::Pattern zero = Rows(64, {{0, NoteCell(0, xm::Note(4, 0), 1)}});
  zero.rows = 0;  // taken as 64 rows; the writer stores no rows for it
  m.patterns.push_back(zero);
  xm::Pattern unpacked = Rows(8, {{7, NoteCell(2, xm::Note(3, 11), 2, xm::Volume(64), xm::Fx('C'), 0x20)}});
  unpacked.unpacked = true;
  m.patterns.push_back(unpacked);
  m.orders = {0, 1, 2, 3, 4, 9};
  LoadRig rig = Rig(xm::Write(m));
  ASSERT_EQ(rig.Load("SONG.XM"), kLoadOk);
  EXPECT_EQ(player->SongHeader.patternLastRow[0], 0);
  EXPECT_EQ(player->SongHeader.patternLastRow[1], 255);
  EXPECT_EQ(player->SongHeader.patternLastRow[2], 99);
  EXPECT_EQ(player->SongHeader.patternTable[2].segment, 0);
  EXPECT_EQ(player->SongHeader.patternLastRow[3], 63);
  EXPECT_EQ(player->SongHeader.patternLastRow[4], 7);
  EXPECT_EQ(player->SongHeader.songLength, 5) << "the order naming a pattern the file does not hold is left out";
  EXPECT_EQ(player->SongHeader.patternsUsed, 5);

  // Pattern 1's last row holds its cell after 255 empty rows; pattern 4's
  // unpacked cell reads as the packed one would.
  const uint8_t* p1 = FarToHost(player->SongHeader.patternTable[1]);
  for (int r = 0; r < 255; ++r) ASSERT_EQ(p1[r], 0) << r;
  EXPECT_EQ(p1[255], 0x21);
  EXPECT_EQ(p1[256], 0x40);  // C-4
  EXPECT_EQ(p1[257], 0x00);
  const uint8_t* p4 = FarToHost(player->SongHeader.patternTable[4]);
  for (int r = 0; r < 7; ++r) ASSERT_EQ(p4[r], 0) << r;
  const uint8_t cell[] = {0xE2, 0x3B, 0x01, 0x8C, 0x20, 0x40, 0x00};
  EXPECT_EQ(std::memcmp(p4 + 7, cell, sizeof cell), 0);
}

// Orders that name patterns the file does not hold are left out wherever
// they stand; jumps, the restart order and the file's order count keep to
// the orders as the file numbers them.
TEST(XmHeader, OrdersOfPatternsTheFileDoesNotHoldAreLeftOut) {
  xm::Module m = Basic();
  m.orders = {0, 7, 1, 0, 2};  // patterns 7 and 2 are not in the file
  m.restart = 2;
  m.patterns[0] = Rows(64, {{0, NoteCell(0, xm::Note(4, 0), 1, 0, xm::Fx('B'), 3)}});
  LoadRig rig = Rig(xm::Write(m));
  ASSERT_EQ(rig.Load("SONG.XM"), kLoadOk);
  const SongHeaderRecord& s = player->SongHeader;
  ASSERT_EQ(s.songLength, 3);
  EXPECT_EQ(s.orderList[0], 0);
  EXPECT_EQ(s.orderList[1], 1);
  EXPECT_EQ(s.orderList[2], 0);
  EXPECT_EQ(s.fileOrderCount, 5);
  EXPECT_EQ(s.restartOrder, 1) << "file order 2 is song order 1";
  uint8_t cells[32 * 5];
  ASSERT_EQ(GetPatternRow(0, 0, cells), 1);
  EXPECT_EQ(cells[2], kFxPositionJump);
  EXPECT_EQ(cells[3], 2) << "B03 goes to the song's third order";
  EXPECT_EQ(player->xmOrderMap[1], 1) << "a jump to a left-out order goes to the one after it";
  EXPECT_EQ(player->xmOrderMap[4], 3) << "and past the last, to the end";
}

TEST(XmHeader, CutOffFilesEndWithReadFailure) {
  xm::Module m = Basic();
  std::vector<uint8_t> whole = xm::Write(m);
  xm::Layout l = xm::LayoutOf(m);
  for (uint32_t cut : {l.patterns[1] + 5, l.instruments[1] + 100, l.size - 10}) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> f(whole.begin(), whole.begin() + cut);
    LoadRig rig = Rig(f);
    EXPECT_EQ(rig.Load("SONG.XM"), kLoadReadFailed);
    EXPECT_EQ(player->SongHeader.bytesRead, 0u);
    EXPECT_EQ(rig.machine->dos().OpenFiles(), 0u);
  }
}

TEST(XmHeader, ModuleInsideALargerFile) {
  std::vector<uint8_t> song = xm::Write(Basic());
  std::vector<uint8_t> file(3000 + song.size() + 500, 0x66);
  std::fill(file.begin(), file.begin() + 3000, 0x55);
  std::copy(song.begin(), song.end(), file.begin() + 3000);
  LoadRig rig = Rig(file);
  ASSERT_EQ(rig.Load("SONG.XM", 3000), kLoadOk);
  EXPECT_EQ(player->SongHeader.formatCode, kFormatXm);
  EXPECT_EQ(player->SongHeader.bytesRead, song.size());
  EXPECT_EQ(player->SongHeader.patternLastRow[1], 31);
}

// ---------------------------------------------------------------- instruments and samples

TEST(XmInstruments, RecordsCarryTheExtension) {
  xm::Instrument ins;
  ins.name = "strings";
  for (int n = 0; n < 96; ++n) ins.noteMap[static_cast<size_t>(n)] = n < 48 ? 0 : 1;
  ins.volumeEnvelope = {{{0, 64}, {10, 32}, {20, 48}, {40, 0}}, xm::kEnvelopeOn | xm::kEnvelopeSustain, 1, 0, 0};
  ins.panningEnvelope = {{{0, 32}, {5, 64}, {9, 0}}, xm::kEnvelopeOn | xm::kEnvelopeLoop, 0, 1, 2};
  ins.vibratoType = 1;
  ins.vibratoSweep = 8;
  ins.vibratoDepth = 6;
  ins.vibratoRate = 30;
  ins.fadeout = 0x300;
  xm::Sample a = xm::SquareSample(400);
  a.name = "low";
  a.finetune = -16;
  a.relativeNote = -13;
  a.volume = 50;
  a.panning = 20;
  a.loopType = xm::kLoopPingPong;
  a.loopStart = 100;
  a.loopLength = 200;
  xm::Sample b = xm::SquareSample(300, true);
  b.name = "high";
  b.relativeNote = 24;
  b.loopType = xm::kLoopNone;
  ins.samples = {a, b};
  xm::Module m = Basic();
  m.instruments = {ins, xm::Instrument{}};  // the second holds no sample
  LoadRig rig = Rig(xm::Write(m));
  ASSERT_EQ(rig.Load("SONG.XM"), kLoadOk);

  InstrumentRecord* r = InstrumentAt(0);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->name, "strings");
  EXPECT_EQ(r->hasExtension, 1);
  EXPECT_EQ(r->sampleCount, 2);
  const InstrumentExtension* e = ExtensionOf(r);
  EXPECT_EQ(+e->noteMap[23], 0x00);
  EXPECT_EQ(+e->noteMap[24], 0x11);
  EXPECT_EQ(+e->volumeFlags, 3);
  EXPECT_EQ(+e->volumePointCount, 4);
  EXPECT_EQ(+e->volumePointPositions[2], 20);
  EXPECT_EQ(+e->volumePointValues[1], 32);
  EXPECT_EQ(+e->volumeSustainPoint, 1);
  EXPECT_EQ(+e->panningFlags, 5);
  EXPECT_EQ(+e->panningPointCount, 3);
  EXPECT_EQ(+e->panningPointValues[1], 64);
  EXPECT_EQ(+e->panningLoopStart, 1);
  EXPECT_EQ(+e->panningLoopEnd, 2);
  EXPECT_EQ(+e->vibratoType, 1);
  EXPECT_EQ(+e->vibratoSweep, 8);
  EXPECT_EQ(+e->vibratoDepth, 6);
  EXPECT_EQ(+e->vibratoRate, 30);
  EXPECT_EQ(+e->fadeout, 0x300);

  const SampleHeader* s = SamplesOf(r);
  EXPECT_STREQ(s[0].name, "low");
  EXPECT_EQ(+s[0].sampleLength, 400u);
  EXPECT_EQ(+s[0].loopType, kLoopBidirectional);
  EXPECT_EQ(+s[0].loopStart, 100u);
  EXPECT_EQ(+s[0].sampleEnd, 300u);
  EXPECT_EQ(+s[0].defaultVolume, 50);
  EXPECT_EQ(+s[0].panning, 20);
  EXPECT_EQ(+s[0].c4Rate, 8303);  // an eighth of a semitone below 8363 Hz
  // After a ping-pong loop's end the card holds the last byte again.
  EXPECT_EQ(rig.CardByte(s[0].cardAddress + 300), rig.CardByte(s[0].cardAddress + 299));
  EXPECT_EQ(+s[0].relativeNote, 0xEB) << "-13 semitones: two octaves down, eleven up";
  EXPECT_EQ(+s[1].is16Bit, 1);
  EXPECT_EQ(+s[1].sampleLength, 600u);
  EXPECT_EQ(+s[1].sampleEnd, 600u);
  EXPECT_EQ(+s[1].loopType, kLoopNone);
  EXPECT_EQ(+s[1].relativeNote, 0x20);
  EXPECT_EQ(+s[1].cardAddress % 2, 0u);

  InstrumentRecord* empty = InstrumentAt(1);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->sampleCount, 0);
  EXPECT_EQ(empty->hasExtension, 0);
}

// The card holds the decoded values: 8-bit bytes, 16-bit little-endian
// words, through pieces larger than one pass through the transfer buffer.
TEST(XmSamples, DeltaDecodingOf8And16BitData) {
  xm::Sample eight;
  eight.data.resize(70000);
  for (size_t i = 0; i < eight.data.size(); ++i)
    eight.data[i] = static_cast<int16_t>(static_cast<int8_t>(i * 37 + (i >> 9)));
  xm::Sample sixteen;
  sixteen.sixteenBit = true;
  sixteen.data.resize(40000);
  for (size_t i = 0; i < sixteen.data.size(); ++i) sixteen.data[i] = static_cast<int16_t>(i * 1237 - 30000);
  xm::Module m = Basic();
  m.instruments = {OneSample(eight), OneSample(sixteen)};
  LoadRig rig = Rig(xm::Write(m));
  ASSERT_EQ(rig.Load("SONG.XM"), kLoadOk);
  const SampleHeader* a = SampleAt(0, 0);
  const SampleHeader* b = SampleAt(1, 0);
  ASSERT_EQ(+a->sampleEnd, 70000u);
  ASSERT_EQ(+b->sampleEnd, 80000u);
  for (uint32_t i = 0; i < 70000; ++i) {
    ASSERT_EQ(static_cast<int8_t>(rig.CardByte(a->cardAddress + i)), eight.data[i]) << i;
  }
  for (uint32_t i = 0; i < 40000; ++i) {
    int16_t v =
        static_cast<int16_t>(rig.CardByte(b->cardAddress + 2 * i) | (rig.CardByte(b->cardAddress + 2 * i + 1) << 8));
    ASSERT_EQ(v, sixteen.data[i]) << i;
  }
}

TEST(XmSamples, DecodersContinueAcrossPieces) {
  uint8_t bytes[] = {10, 5, 0xFB, 0x80};
  uint8_t previous = 0;
  DecodeDelta8(bytes, 2, &previous);
  DecodeDelta8(bytes + 2, 2, &previous);
  EXPECT_EQ(bytes[0], 10);
  EXPECT_EQ(bytes[1], 15);
  EXPECT_EQ(bytes[2], 10);
  EXPECT_EQ(bytes[3], 0x8A);
  uint8_t words[] = {0x00, 0x10, 0x00, 0xF0, 0x34, 0x12};
  uint16_t last = 0;
  DecodeDelta16(words, 4, &last);
  DecodeDelta16(words + 4, 2, &last);
  EXPECT_EQ(words[0] | (words[1] << 8), 0x1000);
  EXPECT_EQ(words[2] | (words[3] << 8), 0x0000);
  EXPECT_EQ(words[4] | (words[5] << 8), 0x1234);
}

// A 16-bit sample never spans two 256 KiB banks: one that would is moved to
// the next bank's start.
TEST(XmSamples, SixteenBitSamplesStayInsideOneBank) {
  xm::Sample big;
  big.data.assign(200000, 1);  // 8-bit, 200000 bytes
  xm::Sample word;
  word.sixteenBit = true;
  word.data.assign(40000, 7);  // 80000 bytes: would cross 262144
  xm::Module m = Basic();
  m.instruments = {OneSample(big), OneSample(word)};
  LoadRig rig = Rig(xm::Write(m));
  ASSERT_EQ(rig.Load("SONG.XM"), kLoadOk);
  EXPECT_EQ(+SampleAt(0, 0)->cardAddress, 0u);
  EXPECT_EQ(+SampleAt(1, 0)->cardAddress, 0x40000u);
  EXPECT_EQ(rig.CardByte(0x40000), 7);
  EXPECT_EQ(player->SongHeader.cardBankUsed[0], 0x40000u);
  EXPECT_EQ(player->SongHeader.cardBankUsed[1], 80002u);
}

// ---------------------------------------------------------------- cells

struct CellCase {
  const char* what;
  XmCell in;
  Cell out;
};

TEST(XmCells, TranslatedIntoThePlayersCodes) {
  const std::vector<CellCase> cases = {
      {"C-4 instrument 1", {49, 1, 0, 0, 0}, {0x40, 0, kNoEffect, 0, 0xFF}},
      {"B-7", {96, 0, 0, 0, 0}, {0x7B, 0xFF, kNoEffect, 0, 0xFF}},
      {"key off", {97, 0, 0, 0, 0}, {0xFE, 0xFF, kNoEffect, 0, 0xFF}},
      {"volume 64", {0, 0, 0x50, 0, 0}, {0xFF, 0xFF, kNoEffect, 0, 0x40}},
      {"volume 0", {0, 0, 0x10, 0, 0}, {0xFF, 0xFF, kNoEffect, 0, 0x00}},
      {"column slide down", {0, 0, 0x63, 0, 0}, {0xFF, 0xFF, kNoEffect, 0, 0x53}},
      {"column tone portamento", {0, 0, 0xF4, 0, 0}, {0xFF, 0xFF, kNoEffect, 0, 0xE4}},
      {"arpeggio 000 is none", {0, 0, 0, 0x0, 0x00}, {0xFF, 0xFF, kNoEffect, 0, 0xFF}},
      {"volume slide, both nibbles slide up", {0, 0, 0, 0xA, 0x23}, {0xFF, 0xFF, kFxVolumeSlide, 0x20, 0xFF}},
      {"pattern break in decimal", {0, 0, 0, 0xD, 0x32}, {0xFF, 0xFF, kFxPatternBreak, 32, 0xFF}},
      {"F1F speed", {0, 0, 0, 0xF, 0x1F}, {0xFF, 0xFF, kFxSetSpeed, 0x1F, 0xFF}},
      {"F20 tempo", {0, 0, 0, 0xF, 0x20}, {0xFF, 0xFF, kFxSetTempo, 0x20, 0xFF}},
      {"E5F finetune +7/8", {0, 0, 0, 0xE, 0x5F}, {0xFF, 0xFF, kFxSetFinetune, 0x07, 0xFF}},
      {"E50 finetune -1", {0, 0, 0, 0xE, 0x50}, {0xFF, 0xFF, kFxSetFinetune, 0x08, 0xFF}},
      {"E8C panning", {0, 0, 0, 0xE, 0x8C}, {0xFF, 0xFF, kFxSetPanning, 0xCC, 0xFF}},
      {"E93 retrigger", {0, 0, 0, 0xE, 0x93}, {0xFF, 0xFF, kFxRetrigger, 0x03, 0xFF}},
      {"EC0 cuts at once", {0, 0, 0, 0xE, 0xC0}, {0xFF, 0xFF, kFxSetVolume, 0x00, 0xFF}},
      {"ED0 is no delay", {0, 0, 0, 0xE, 0xD0}, {0xFF, 0xFF, kNoEffect, 0, 0xFF}},
      {"G global volume", {0, 0, 0, 16, 0x70}, {0xFF, 0xFF, kFxSetGlobalVolume, 0x40, 0xFF}},
      {"H global slide", {0, 0, 0, 17, 0x04}, {0xFF, 0xFF, kFxGlobalVolumeSlide, 0x04, 0xFF}},
      {"K key off at tick", {0, 0, 0, 20, 0x03}, {0xFF, 0xFF, kFxKeyOffAtTick, 0x03, 0xFF}},
      {"L envelope position", {0, 0, 0, 21, 0x10}, {0xFF, 0xFF, kFxSetEnvelopePosition, 0x10, 0xFF}},
      {"P panning slide", {0, 0, 0, 25, 0x30}, {0xFF, 0xFF, kFxPanningSlide, 0x30, 0xFF}},
      {"R multi-retrigger", {0, 0, 0, 27, 0x62}, {0xFF, 0xFF, kFxRetrigger, 0x62, 0xFF}},
      {"T tremor, on and off one tick longer", {0, 0, 0, 29, 0x21}, {0xFF, 0xFF, kFxTremor, 0x32, 0xFF}},
      {"X1 extra fine up", {0, 0, 0, 33, 0x15}, {0xFF, 0xFF, kFxExtraFinePortamentoUp, 0x05, 0xFF}},
      {"X2 extra fine down", {0, 0, 0, 33, 0x2A}, {0xFF, 0xFF, kFxExtraFinePortamentoDown, 0x0A, 0xFF}},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.what);
    ClearXmEffectMemory();
    Cell out{};
    ConvertXmCell(0, c.in, &out);
    EXPECT_EQ(out.note, c.out.note);
    EXPECT_EQ(out.instrument, c.out.instrument);
    EXPECT_EQ(out.effect, c.out.effect);
    EXPECT_EQ(out.parameter, c.out.parameter);
    EXPECT_EQ(out.volume, c.out.volume);
  }
}

// A zero parameter takes the last one of the same effect on the channel,
// not whatever effect came last.
TEST(XmCells, EachEffectKeepsItsOwnParameter) {
  ClearXmEffectMemory();
  Cell out{};
  ConvertXmCell(2, XmCell{0, 0, 0, 0xA, 0x04}, &out);  // slide down 4
  ConvertXmCell(2, XmCell{0, 0, 0, 0x1, 0x20}, &out);  // portamento up 20h
  ConvertXmCell(2, XmCell{0, 0, 0, 0x6, 0x00}, &out);  // vibrato and the slide's memory
  EXPECT_EQ(out.effect, kFxVibratoVolumeSlide);
  EXPECT_EQ(out.parameter, 0x04);
  ConvertXmCell(2, XmCell{0, 0, 0, 0x1, 0x00}, &out);
  EXPECT_EQ(out.parameter, 0x20);
  ConvertXmCell(3, XmCell{0, 0, 0, 0x1, 0x00}, &out);
  EXPECT_EQ(out.parameter, 0x00) << "another channel's memory";
  ConvertXmCell(2, XmCell{0, 0, 0, 27, 0x35}, &out);
  ConvertXmCell(2, XmCell{0, 0, 0, 27, 0x02}, &out);
  EXPECT_EQ(out.parameter, 0x32) << "multi-retrigger keeps each nibble";
}

}  // namespace
