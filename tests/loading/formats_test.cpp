// What the readers make of the files people have: S3M samples as stored
// (16-bit, stereo, signed), a last pattern ending at the file's end, MOD
// periods, finetunes, panning and commands, and the exact mode's pitch and
// timing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "player/device/card.h"
#include "player/device/playback.h"
#include "player/engine/arithmetic.h"
#include "player/engine/tables.h"
#include "player/loading/effect_codes.h"
#include "player/loading/mod.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"
#include "tests/support/load_rig.h"
#include "tests/support/playback_fixture.h"
#include "tools/mod/mod_writer.h"
#include "tools/s3m/s3m_writer.h"

using testing_support::CardKind;
using testing_support::LoadRig;

namespace {

s3m::Module OneNoteSong(std::vector<s3m::Instrument> instruments) {
  s3m::Module m(4);
  m.orders = {0, 255};
  m.instruments = std::move(instruments);
  s3m::Pattern p;
  p.rows.resize(1);
  s3m::Cell c;
  c.note = s3m::Note(4, 0);
  c.instrument = 1;
  p.rows[0].push_back(c);
  m.patterns.push_back(p);
  return m;
}

s3m::Instrument Bytes8(size_t n, uint8_t value) {
  s3m::Instrument in;
  in.data.assign(n, value);
  return in;
}

LoadRig RigWith(std::vector<uint8_t> file) {
  if (file.size() < 1084) file.resize(1084, 0);
  return LoadRig({{"SONG.S3M", file}});
}

// ---------------------------------------------------------------- S3M samples

TEST(S3mSamples, SixteenBitDataKeepTheirWordsOnAnEvenAddressInsideOneBank) {
  // 16-bit samples: length and loop points count samples; the header's
  // format word 2 asks for the sign of each word's high byte to be flipped.
  s3m::Instrument wide;
  wide.sixteenBit = true;
  for (int i = 0; i < 100; ++i) {
    wide.data.push_back(static_cast<uint8_t>(i));
    wide.data.push_back(static_cast<uint8_t>(0x80 + i));
  }
  wide.loop = true;
  wide.loopStart = 10;
  wide.loopEnd = 50;
  LoadRig rig = RigWith(s3m::Write(OneNoteSong({Bytes8(3, 0x80), wide})));
  ASSERT_EQ(rig.Load("SONG.S3M"), kLoadOk);
  SampleHeader* s = SampleAt(1, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->is16Bit, 1);
  EXPECT_EQ(+s->sampleLength, 200u);
  EXPECT_EQ(+s->loopStart, 20u);
  EXPECT_EQ(+s->sampleEnd, 100u);
  EXPECT_EQ(+s->cardAddress, 4u);  // after 3 bytes and a spare one: already even
  for (uint32_t i = 0; i < 50; ++i) {
    EXPECT_EQ(rig.CardByte(4 + 2 * i), i);
    EXPECT_EQ(rig.CardByte(5 + 2 * i), i);  // 80h + i, sign flipped
  }
  // Two spare bytes: the loop start's word follows the loop end.
  EXPECT_EQ(rig.CardByte(104), 10);
  EXPECT_EQ(rig.CardByte(105), 10);
  EXPECT_EQ(GetCardMemoryUsed(), 106u);

  // A sample that would cross into the next bank starts there.
  std::vector<s3m::Instrument> many;
  for (int i = 0; i < 4; ++i) many.push_back(Bytes8(60000, 0x80));
  s3m::Instrument big;
  big.sixteenBit = true;
  big.data.assign(40000, 0x80);
  many.push_back(big);
  LoadRig rig2 = RigWith(s3m::Write(OneNoteSong(many)));
  ASSERT_EQ(rig2.Load("SONG.S3M"), kLoadOk);
  EXPECT_EQ(+SampleAt(4, 0)->cardAddress, 0x40000u);
  EXPECT_EQ(GetCardMemoryUsed(), 0x40000u + 40000u + 2u);
}

TEST(S3mSamples, StereoPlaysTheLeftHalfAndTheFormatWordDecidesTheSign) {
  s3m::Instrument stereo;
  stereo.stereo = true;
  stereo.data.assign(100, 0x90);                     // left
  stereo.data.insert(stereo.data.end(), 100, 0x10);  // right
  s3m::Instrument after = Bytes8(10, 0xA0);
  LoadRig rig = RigWith(s3m::Write(OneNoteSong({stereo, after})));
  ASSERT_EQ(rig.Load("SONG.S3M"), kLoadOk);
  EXPECT_EQ(+SampleAt(0, 0)->sampleLength, 100u);
  EXPECT_EQ(+SampleAt(1, 0)->cardAddress, 101u);
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(rig.CardByte(i), 0x10) << i;
  EXPECT_EQ(rig.CardByte(101), 0x20);

  // Format word 1: the data are signed already.
  s3m::Module signedSong = OneNoteSong({Bytes8(10, 0x90)});
  signedSong.sampleFormat = 1;
  LoadRig rig2 = RigWith(s3m::Write(signedSong));
  ASSERT_EQ(rig2.Load("SONG.S3M"), kLoadOk);
  EXPECT_EQ(rig2.CardByte(0), 0x90);
}

TEST(S3mSamples, ALastPatternEndingAtTheFilesEndLoads) {
  // No sample data: the file ends with the pattern, whose length word counts
  // itself.
  s3m::Module m(4);
  m.orders = {0, 255};
  s3m::Instrument none;
  none.type = 0;
  m.instruments.push_back(none);
  s3m::Pattern p;
  p.rows.resize(64);
  for (int r = 0; r < 64; ++r) {
    for (int c = 0; c < 4; ++c) p.rows[r].push_back({c, s3m::Note(4, r % 12), 1, 32, s3m::Cmd('D'), 1});
  }
  m.patterns.push_back(p);
  std::vector<uint8_t> file = s3m::Write(m);
  // The writer's two spare bytes after the pattern.
  file.pop_back();
  file.pop_back();
  ASSERT_GT(file.size(), 1084u);
  LoadRig rig({{"SONG.S3M", file}});
  EXPECT_EQ(rig.Load("SONG.S3M"), kLoadOk);
  EXPECT_EQ(player->SongHeader.usedChannels, 4);
}

// ---------------------------------------------------------------- MOD

TEST(ModReader, PeriodsBecomeNotesAndFinetunesRates) {
  EXPECT_EQ(ModNoteOfPeriod(0), kNoNote);
  EXPECT_EQ(ModNoteOfPeriod(428), 0x40);  // the trackers' C-2: middle C
  EXPECT_EQ(ModNoteOfPeriod(856), 0x30);
  EXPECT_EQ(ModNoteOfPeriod(113), 0x5B);
  EXPECT_EQ(ModNoteOfPeriod(1712), 0x20);  // extended octaves
  EXPECT_EQ(ModNoteOfPeriod(57), 0x6B);
  EXPECT_EQ(ModNoteOfPeriod(430), 0x40);  // off the table: the nearest
  // An eighth of a semitone a finetune step, from the Amiga's 8287 Hz.
  EXPECT_EQ(ModFinetuneRate(0), 8287u);
  for (int f = -8; f <= 7; ++f) {
    EXPECT_NEAR(ModFinetuneRate(f), 8287.14 * std::pow(2.0, f / 96.0), 0.6) << f;
  }
}

TEST(ModReader, CommandsBecomeEffectCodes) {
  struct Case {
    uint8_t command, parameter;
    uint8_t effect, value;
  };
  // Commands whose zero parameter means nothing become no effect, so the
  // engine's shared parameter memory cannot stand in for them.
  const Case cases[] = {
      {0x0, 0x00, kNoEffect, 0},
      {0x0, 0x37, kFxArpeggio, 0x73},
      {0x1, 0x00, kNoEffect, 0},
      {0x1, 0x10, kFxPortamentoUp, 0x10},
      {0x2, 0xF3, kFxPortamentoDown, 0xF3},  // no fine slides in this format
      {0x3, 0x00, kFxTonePortamento, 0},
      {0x4, 0x40, kFxVibrato, 0x40},
      {0x5, 0x00, kFxTonePortamento, 0},
      {0x5, 0x34, kFxTonePortamentoVolumeSlide, 0x30},
      {0x6, 0x00, kFxVibrato, 0},
      {0x6, 0x05, kFxVibratoVolumeSlide, 0x05},
      {0x7, 0x21, kFxTremolo, 0x21},
      {0x8, 0x80, kFxSetPanning, 0x80},
      {0xA, 0x00, kNoEffect, 0},
      {0xA, 0x0F, kFxVolumeSlide, 0x0F},
      {0xA, 0xF2, kFxVolumeSlide, 0xF0},
      {0xB, 0x05, kFxPositionJump, 5},
      {0xC, 0x50, kFxSetVolume, 64},
      {0xD, 0x32, kFxPatternBreak, 32},
      {0xD, 0x70, kFxPatternBreak, 0},
      {0xE, 0x01, kFxFilter, 1},
      {0xE, 0x10, kNoEffect, 0},
      {0xE, 0x13, kFxFinePortamentoUp, 3},
      {0xE, 0x20, kNoEffect, 0},
      {0xE, 0x2F, kFxFinePortamentoDown, 15},
      {0xE, 0x31, kFxGlissando, 1},
      {0xE, 0x46, kFxVibratoWaveform, 2},
      {0xE, 0x5E, kFxSetFinetune, 0xE},
      {0xE, 0x60, kFxPatternLoop, 0},
      {0xE, 0x63, kFxPatternLoop, 3},
      {0xE, 0x75, kFxTremoloWaveform, 1},
      {0xE, 0x8C, kFxSetPanning, 0xCC},
      {0xE, 0x90, kNoEffect, 0},
      {0xE, 0x93, kFxRetrigger, 3},
      {0xE, 0xA0, kNoEffect, 0},
      {0xE, 0xA2, kFxFineVolumeSlideUp, 2},
      {0xE, 0xB0, kNoEffect, 0},
      {0xE, 0xB4, kFxFineVolumeSlideDown, 4},
      {0xE, 0xC0, kFxSetVolume, 0},
      {0xE, 0xC2, kFxNoteCut, 2},
      {0xE, 0xD0, kNoEffect, 0},
      {0xE, 0xD3, kFxNoteDelay, 3},
      {0xE, 0xE0, kNoEffect, 0},
      {0xE, 0xE2, kFxPatternDelay, 2},
      {0xE, 0xF1, kFxFunkRepeat, 1},
      {0xF, 0x00, kNoEffect, 0},
      {0xF, 0x1F, kFxSetSpeed, 0x1F},
      {0xF, 0x20, kFxSetTempo, 0x20},
      {0xF, 0x7D, kFxSetTempo, 125},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.command) << " " << int(c.parameter));
    Cell cell = kEmptyCell;
    ConvertModEffect(0, c.command, c.parameter, &cell);
    EXPECT_EQ(cell.effect, c.effect);
    EXPECT_EQ(cell.parameter, c.value);
  }
  // The sample offset keeps its own memory, per channel.
  std::memset(player->lastParameter, 0, sizeof player->lastParameter);
  Cell cell = kEmptyCell;
  ConvertModEffect(1, 0x9, 0x00, &cell);
  EXPECT_EQ(cell.effect, kNoEffect);
  ConvertModEffect(1, 0x9, 0x12, &cell);
  ConvertModEffect(1, 0x9, 0x00, &cell);
  EXPECT_EQ(cell.effect, kFxSampleOffset);
  EXPECT_EQ(cell.parameter, 0x12);
  ConvertModEffect(2, 0x9, 0x00, &cell);
  EXPECT_EQ(cell.effect, kNoEffect);
}

mod::Module SmallMod(const char* signature = "M.K.", int channels = 4) {
  mod::Module m;
  m.signature = signature;
  m.channels = channels;
  m.orders = {0};
  mod::Sample a;
  a.data.assign(64, 30);
  a.finetune = -3;
  a.volume = 70;
  a.loopStart = 16;
  a.loopLength = 32;
  m.samples = {a};
  mod::Pattern p;
  p.rows.resize(1);
  p.rows[0] = {{channels - 1, mod::Period(2, 0), 1, 0, 0}};
  m.patterns = {p};
  return m;
}

TEST(ModReader, SampleRecordsPanningAndLimits) {
  LoadRig rig({{"SONG.S3M", mod::Write(SmallMod())}});
  ASSERT_EQ(rig.Load("SONG.S3M"), kLoadOk);
  const SongHeaderRecord& s = player->SongHeader;
  EXPECT_EQ(s.formatCode, kFormatMod);
  EXPECT_EQ(s.instrumentCount, 31);
  EXPECT_EQ(s.initialSpeed, 6);
  EXPECT_EQ(s.initialTempo, 125);
  EXPECT_EQ(s.stereo, 1);
  // Amiga channels: left, right, right, left.
  const uint8_t amiga[8] = {kPanLeft, kPanRight, kPanRight, kPanLeft, kPanLeft, kPanRight, kPanRight, kPanLeft};
  EXPECT_EQ(0, std::memcmp(s.defaultPanning, amiga, 8));
  SampleHeader* h = SampleAt(0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(+h->sampleLength, 64u);
  EXPECT_EQ(+h->loopStart, 16u);
  EXPECT_EQ(+h->sampleEnd, 48u);
  EXPECT_EQ(h->loopType, kLoopForward);
  EXPECT_EQ(h->defaultVolume, 64);
  EXPECT_EQ(+h->c4Rate, ModFinetuneRate(-3));
  EXPECT_EQ(rig.CardByte(0), 30);  // signed already: uploaded as it is
  EXPECT_EQ(SampleAt(1, 0), nullptr);
  // Notes inside the classic octaves: the classic period range.
  EXPECT_LT(s.periodMax, 0x1000u);
  EXPECT_GT(s.periodMin, 0x100u);

  // A last sample cut short still loads; what is missing is silence.
  std::vector<uint8_t> cut = mod::Write(SmallMod());
  cut.resize(cut.size() - 20);
  LoadRig rig2({{"SONG.S3M", cut}});
  EXPECT_EQ(rig2.Load("SONG.S3M"), kLoadOk);
  EXPECT_EQ(rig2.CardByte(47), 0);
}

TEST(ModReader, Flt8StoresEachPatternAsTwoHalves) {
  // A note in channel 6 comes from the second stored half.
  mod::Module m = SmallMod("FLT8", 8);
  m.patterns[0].rows[0] = {{6, mod::Period(2, 0), 1, 0, 0}};
  m.orders = {0, 1};
  mod::Pattern second;
  second.rows.resize(1);
  second.rows[0] = {{1, mod::Period(2, 0), 1, 0, 0}};
  m.patterns.push_back(second);
  LoadRig rig({{"SONG.S3M", mod::Write(m)}});
  ASSERT_EQ(rig.Load("SONG.S3M"), kLoadOk);
  EXPECT_EQ(player->SongHeader.patternCount, 2);
  EXPECT_EQ(player->SongHeader.orderList[1], 1);
  EXPECT_EQ(player->SongHeader.usedChannels, 7);
  // Pattern 1's first packed cell: channel 1 with a note.
  const uint8_t* packed = FarToHost(player->SongHeader.patternTable[1]);
  EXPECT_EQ(packed[0] & kPackChannelMask, 1);
  EXPECT_EQ(packed[1], 0x40);
}

TEST(ModReader, PatternsPastTheFilesEndStayEmptyAndTheSamplesArePlaced) {
  // Three stored patterns of 1 KiB each; the file ends inside the second.
  mod::Module m = SmallMod();
  m.orders = {0, 1, 2};
  for (int p = 1; p < 3; ++p) m.patterns.push_back(m.patterns[0]);
  std::vector<uint8_t> file = mod::Write(m);
  file.resize(1084 + 1024 + 512);
  LoadRig rig({{"SONG.S3M", file}});
  EXPECT_EQ(rig.Load("SONG.S3M"), kLoadReadFailed);
  const SongHeaderRecord& s = player->SongHeader;
  EXPECT_EQ(s.patternCount, 3);
  ASSERT_NE(s.patternTable[0].segment, 0);
  EXPECT_EQ(s.patternTable[1].segment, 0);
  EXPECT_EQ(s.patternTable[2].segment, 0);
  // The sample lies past the cut: placed in card memory all the same, its
  // data silence.
  const SampleHeader* h = SampleAt(0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_LT(h->cardAddress + h->sampleEnd, 0x100000u);
  EXPECT_EQ(rig.CardByte(h->cardAddress), 0);
}

// ---------------------------------------------------------------- playback of MOD and the exact mode

class ModPlayback : public playertest::PlaybackTest {
 protected:
  uint8_t LoadBytes(const std::vector<uint8_t>& file, uint8_t exact = 0) {
    vpc::MachineConfig config;
    config.gusBases = {0x220};
    config.lowPass = false;
    config.builtinFiles["TEST.MOD"] = file;
    machine = std::make_unique<vpc::Machine>(config);
    machine->MakeCurrent();
    SetCardBase(0x220);
    SetCardIrq(0);
    SetCardDma(0);
    SetExactMode(exact);
    static const uint8_t kName[] = "\x08TEST.MOD";
    return LoadModule(kName, 0, 0);
  }
};

TEST_F(ModPlayback, FinetuneAndAmigaPanningReachTheCard) {
  mod::Module m = SmallMod();
  m.samples.push_back(m.samples[0]);
  m.samples[0].finetune = 0;
  m.samples[1].finetune = 7;
  m.patterns[0].rows[0] = {{0, mod::Period(2, 0), 1, 0, 0}, {1, mod::Period(2, 0), 2, 0, 0}};
  ASSERT_EQ(LoadBytes(mod::Write(m)), kLoadOk);
  StartPlayback(0x30, 0x40, 0);
  NextRow();
  const ChannelState& a = player->Channels[0];
  const ChannelState& b = player->Channels[1];
  // Seven eighths of a semitone higher.
  EXPECT_NEAR(static_cast<double>(b.frequency) / a.frequency, std::pow(2.0, 7.0 / 96.0), 0.01);
  EXPECT_LT(a.pan, 0x80);
  EXPECT_GT(b.pan, 0x80);
}

TEST_F(ModPlayback, ExtendedSlidesWithoutValueKeepNoMemory) {
  // Vibrato leaves 23h in the channel's memory; EA0 and E10 after it change
  // nothing (they would slide by 23h if they took the memory).
  mod::Module m = SmallMod();
  m.patterns[0].rows.resize(4);
  m.patterns[0].rows[0] = {{0, mod::Period(2, 0), 1, 0xC, 32}};
  m.patterns[0].rows[1] = {{0, 0, 0, 0x4, 0x23}};
  m.patterns[0].rows[2] = {{0, 0, 0, 0xE, 0xA0}};
  m.patterns[0].rows[3] = {{0, 0, 0, 0xE, 0x10}};
  ASSERT_EQ(LoadBytes(mod::Write(m)), kLoadOk);
  StartPlayback(0x30, 0x24, 0);
  NextRow();
  NextRow();
  NextRow();
  EXPECT_EQ(GetChannelVolume(0), 32);
  const uint32_t period = player->Channels[0].period;
  NextRow();
  EXPECT_EQ(player->Channels[0].period, period);
}

TEST_F(ModPlayback, ExactModeLiftsTheFiveApproximations) {
  // 1. The dividend: the trackers' clock in card units, rounded, and
  //    rounded quotients with their fine part kept.
  ASSERT_EQ(LoadBytes(mod::Write(SmallMod()), 1), kLoadOk);
  EXPECT_EQ(player->FreqNumerator, 332451u);
  EXPECT_EQ(ExactFreqNumeratorFor(28), 664901u);
  EXPECT_EQ(FrequencyOf(1712), 194);  // 194.19
  EXPECT_EQ(FrequencyFineOf(1712), 48);
  EXPECT_EQ(FrequencyOf(1000), 332);  // 332.45: rounded down
  EXPECT_EQ(FrequencyOf(999), 333);   // 332.78: rounded up
  EXPECT_EQ(FrequencyFineOf(999), -55);
  // 2. Ticks with their fraction, each a whole number of 44 100 Hz frames
  //    as the trackers' mixers count them: tempo 128 is 861 frames (not
  //    861.3), 51.22 ticks a second; tempo 125 is 882 frames, 50 ticks.
  StartPlayback(0x30, 0x24, 0);
  for (const auto& [tempo, frames] : {std::pair{128, 861}, std::pair{125, 882}, std::pair{120, 918}, std::pair{33, 3340}}) {
    ComputeTickIncrement(static_cast<uint8_t>(tempo));
    const double perInterrupt = 44100.0 / frames / player->EngineState.InterruptRate;
    EXPECT_NEAR(player->EngineState.TickIncrement / 4294967296.0, perInterrupt, 1e-9) << tempo;
  }
  ComputeTickIncrement(128);
  // 4. The dither: over many interrupts the written frequency takes the two
  //    card steps around the pitch and averages to it.
  NextRow();
  ChannelState& ch = player->Channels[player->SongHeader.usedChannels - 1];
  machine->trace().Clear();
  machine->trace().enabled = true;
  machine->Spend(200'000'000);
  machine->trace().enabled = false;
  const double pitch = ch.frequency + ch.frequencyFine / 256.0;
  const int below = static_cast<int>(pitch / 2) * 2;
  // Count what the register holds on each interrupt, from the writes.
  std::vector<uint16_t> values;
  for (const playertest::CardWrite& w : playertest::CardWrites(machine->trace().records)) {
    if (w.voice == player->SongHeader.usedChannels - 1 && w.reg == kCardRegFrequency) values.push_back(w.value);
  }
  ASSERT_GT(values.size(), 50u);
  for (uint16_t v : values) EXPECT_TRUE(v == below || v == below + 2) << v;
  FreeModule();

  // 3. and 5. An S3M without Amiga limits keeps periods up to 7FFFh, and a
  //    rate beyond 16 bits counts whole.
  s3m::Module song = OneNoteSong({Bytes8(100, 0x80)});
  song.instruments[0].c2Rate = 88185;
  for (uint8_t exact : {0, 1}) {
    std::vector<uint8_t> file = s3m::Write(song);
    file.resize(2000, 0);
    ASSERT_EQ(LoadBytes(file, exact), kLoadOk);
    EXPECT_EQ(player->SongHeader.periodMax, exact ? 0x7FFFu : 0xB00u);
    EXPECT_EQ(+SampleAt(0, 0)->pitchFactor, kPitchFactorBase / (exact ? 88185u : 88185u - 65536u));
    FreeModule();
  }
}

}  // namespace

namespace {

TEST_F(ModPlayback, SixteenBitSamplesPlayAtTheirRateAndOffsetBySamples) {
  // The same 1000-sample tone in 8-bit and 16-bit data, struck together;
  // offsets of 512 and 1024 samples on the 16-bit one.
  s3m::Instrument narrow = Bytes8(1000, 0xA0);
  s3m::Instrument wide;
  wide.sixteenBit = true;
  for (int i = 0; i < 1000; ++i) {
    wide.data.push_back(0x00);
    wide.data.push_back(0xA0);
  }
  s3m::Module m(4);
  m.orders = {0, 255};
  m.instruments = {narrow, wide};
  s3m::Pattern p;
  p.rows.resize(1);
  p.rows[0] = {{0, s3m::Note(4, 0), 1, 255, 0, 0},
               {1, s3m::Note(4, 0), 2, 255, s3m::Cmd('O'), 2},
               {2, s3m::Note(4, 0), 2, 255, s3m::Cmd('O'), 4}};
  m.patterns.push_back(p);
  std::vector<uint8_t> file = s3m::Write(m);
  file.resize(std::max<size_t>(file.size(), 1084), 0);
  ASSERT_EQ(LoadBytes(file), kLoadOk);
  StartPlayback(0x30, 0x24, 0);
  NextRow();
  const ChannelState& eight = player->Channels[0];
  const ChannelState& sixteen = player->Channels[1];
  EXPECT_EQ(sixteen.frequency, eight.frequency);
  EXPECT_EQ(sixteen.sixteenBit, 1);
  const SampleHeader* s = SampleAt(1, 0);
  EXPECT_EQ(sixteen.endAddress, Translate16BitAddress(s->cardAddress + 2000));
  EXPECT_EQ(sixteen.startOffset, 512u);            // inside the sample
  EXPECT_EQ(player->Channels[2].startOffset, 0u);  // past its 1000 samples: from the start
}

}  // namespace
