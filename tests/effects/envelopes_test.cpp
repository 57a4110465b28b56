// Instruments with extension: envelopes, fade-out and auto-vibrato. No module
// reader makes such instruments, so the tests build the record with its
// extension in DOS memory after the fixture song has loaded.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "player/engine/effects.h"
#include "player/engine/tables.h"
#include "player/loading/song.h"
#include "player/state.h"
#include "tests/support/playback_fixture.h"

namespace {

using namespace playertest;

constexpr uint8_t C4 = s3m::Note(4, 0);

// Builds a neutral extension. Both envelopes run flat from position 0 to 100, volume at 64 and
// panning at 32, so neither changes the sound. The flag fields stay zero, which keeps both
// envelopes off until a test sets them.
InstrumentExtension Extension() {
  InstrumentExtension e{};
  e.volumePointCount = 2;
  e.volumePointPositions[1] = 100;
  e.volumePointValues[0] = e.volumePointValues[1] = 64;
  e.panningPointCount = 2;
  e.panningPointPositions[1] = 100;
  e.panningPointValues[0] = e.panningPointValues[1] = 32;
  return e;
}

// Writes one envelope's points into parallel position and value arrays. Both arrays must have room
// for all the points, and entries beyond them keep their old contents.
void SetPoints(uint8_t& count, uint16_t* x, uint8_t* y, const std::vector<std::pair<uint16_t, uint8_t>>& points) {
  count = static_cast<uint8_t>(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    x[i] = points[i].first;
    y[i] = points[i].second;
  }
}

class EnvelopeTest : public PlaybackTest {
 protected:
  ChannelState& ch() { return player->Channels[0]; }

  // Instrument 2 (index 1) becomes a record with `extension` and the same
  // sample; instrument 1 stays plain.
  void PlayWith(const std::vector<RowCells>& rows, const InstrumentExtension& extension) {
    // The order list holds a single pattern, so the rows given start at order 0. Loading must come
    // first, because the steps below copy from the loaded record and redirect an entry of the
    // loaded instrument table.
    s3m::Module m = MakeSong({MakePattern(rows)}, {0});
    // A second plain instrument gives the table an entry at index 1, which is then redirected to
    // the extended record.
    m.instruments.push_back(SquareSample());
    // Fatal assertions need a function without a return value, so this helper returns nothing and
    // a failure here leaves only the helper.
    ASSERT_EQ(Load(m), kLoadOk);
    InstrumentRecord* plain = InstrumentAt(1);
    ASSERT_NE(plain, nullptr);
    // The header is taken by value, so the new record refers to the same sample on the card and no
    // second upload is needed.
    const SampleHeader sample = *SamplesOf(plain);
    // The record, its extension and its one sample header lie back to back, in the order of the
    // three copies below.
    const uint32_t size = sizeof(InstrumentRecord) + sizeof(InstrumentExtension) + sizeof(SampleHeader);
    uint16_t segment = 0;
    uint16_t largest = 0;
    // DOS hands out memory in paragraphs of 16 bytes, so the size is rounded up: 33 bytes would
    // need 3 paragraphs.
    ASSERT_EQ(DosAllocate(static_cast<uint16_t>((size + 15) / 16), &segment, &largest), kDosOk);
    uint8_t* at = FarToHost(FarPtr{0, segment});
    InstrumentRecord head{};
    // Nine bytes are the eight letters and the terminating zero.
    std::memcpy(head.name, "extended", 9);
    head.hasExtension = 1;
    head.sampleCount = 1;
    std::memcpy(at, &head, sizeof head);
    std::memcpy(at + sizeof head, &extension, sizeof extension);
    std::memcpy(at + sizeof head + sizeof extension, &sample, sizeof sample);
    // The redirection happens before playback starts, so the first row already finds the extended
    // record.
    player->SongHeader.instrumentTable[1] = FarPtr{0, segment};
    ASSERT_NE(ExtensionOf(InstrumentAt(1)), nullptr);
    StartPlayback(0x30, 0x24, 0);
    ASSERT_EQ(player->EngineState.installed, 1);
  }

  template <typename F>
  std::vector<int> OverTicks(int n, F value) {
    // Each value is read after its tick has run, so the first entry lies one tick beyond the
    // caller's position. The function returns a vector, so a failed tick is reported with a
    // non-fatal check.
    std::vector<int> out;
    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(NextTick());
      out.push_back(value());
    }
    return out;
  }
};

TEST_F(EnvelopeTest, SustainPointHoldsWhileTheKeyIsDownAndReleaseContinues) {
  InstrumentExtension e = Extension();
  e.volumeFlags = 0x03;  // on, sustain
  // The first segment falls 32 in 4 ticks, or 8 a tick, and so does the second.
  SetPoints(e.volumePointCount, e.volumePointPositions, e.volumePointValues, {{0, 64}, {4, 32}, {8, 0}});
  e.volumeSustainPoint = 1;
  e.fadeout = 0x100;
  PlayWith({{0, {At(0, C4, 2)}}, {1, {At(0, s3m::kKeyOff, 0)}}}, e);
  RunToRow(0);
  EXPECT_EQ(ch().instrumentKind, 1);
  // The row tick already takes an envelope step: 64 - 8 = 56.
  EXPECT_EQ(ch().volEnvValue, 56);
  auto value = [this] { return static_cast<int>(ch().volEnvValue); };
  // Five ticks finish the row at speed 6. The envelope reaches 32 at position 4 and stays there,
  // because the sustain point is index 1.
  EXPECT_EQ(OverTicks(5, value), (std::vector<int>{48, 40, 32, 32, 32}));
  EXPECT_EQ(OverTicks(6, value), (std::vector<int>{24, 16, 8, 0, 0, 0}));  // key-off row
  EXPECT_EQ(ch().keyReleased, 1);
  // The fade starts on the key-off row's own tick, so six ticks take 0x600 and leave 0x7A00.
  EXPECT_EQ(ch().fadeoutLevel, 0x8000 - 6 * 0x100);
}

TEST_F(EnvelopeTest, LoopEndJumpsBackToTheLoopStartBeforeAdvancing) {
  InstrumentExtension e = Extension();
  e.volumeFlags = 0x05;  // on, loop
  // The first segment falls 16 a tick. The third point lies behind the loop end and is never
  // reached.
  SetPoints(e.volumePointCount, e.volumePointPositions, e.volumePointValues, {{0, 64}, {2, 32}, {4, 0}});
  e.volumeLoopStart = 0;
  e.volumeLoopEnd = 1;
  PlayWith({{0, {At(0, C4, 2)}}}, e);
  RunToRow(0);
  EXPECT_EQ(ch().volEnvValue, 48);
  auto value = [this] { return static_cast<int>(ch().volEnvValue); };
  // At position 2 the loop end is met. The next step goes back to position 0 and advances from
  // there at once, so 48 follows 32 and the value 64 does not reappear.
  EXPECT_EQ(OverTicks(5, value), (std::vector<int>{32, 48, 32, 48, 32}));
}

// One key-off scenario: the envelope flags and fade speed of the instrument, and what the channel
// must show over the six ticks of the key-off row.
struct KeyOffCase {
  const char* name;
  uint8_t volumeFlags;
  uint16_t fadeout;
  std::vector<int> volumes;  // key-off row tick and the five ticks after it
  uint8_t keyReleasedAfter;
};

class KeyOffTest : public EnvelopeTest, public ::testing::WithParamInterface<KeyOffCase> {};

TEST_P(KeyOffTest, FadeOutOrSilence) {
  const KeyOffCase c = GetParam();
  InstrumentExtension e = Extension();
  e.volumeFlags = c.volumeFlags;
  e.fadeout = c.fadeout;
  PlayWith({{0, {At(0, C4, 2)}}, {1, {At(0, s3m::kKeyOff, 0)}}}, e);
  RunToRow(0);
  // Row 0 lasts six ticks. Its remaining five are used up here, so the first value collected below
  // belongs to the key-off row tick.
  RunTicks(5);
  auto volume = [this] { return static_cast<int>(ch().volume); };
  // With speed 0x2000 the level goes 0x6000, 0x4000, 0x2000, 0 over four ticks. The fifth tick
  // can't subtract again, so it ends the note and clears the volume. Until then the volume field
  // stays at 64, since the fade is kept in a level of its own.
  EXPECT_EQ(OverTicks(6, volume), c.volumes);
  EXPECT_EQ(ch().keyReleased, c.keyReleasedAfter);
  // A fade speed of zero leaves the level full, so a released note keeps sounding at full output.
  if (c.volumeFlags == 1 && c.fadeout == 0) {
    EXPECT_EQ(ch().fadeoutLevel, 0x8000);
    EXPECT_EQ(ch().outputLevel, 256);
  }
}

// The second case has a fade speed but no volume envelope, and the key-off cuts the volume at
// once. The names become test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, KeyOffTest,
                         ::testing::Values(KeyOffCase{"FadeoutZeroNeverEnds", 0x01, 0, {64, 64, 64, 64, 64, 64}, 1},
                                           KeyOffCase{"NoEnvelopeSilencesAtOnce", 0x00, 0x100, {0, 0, 0, 0, 0, 0}, 1},
                                           KeyOffCase{"FadeoutEndsTheNote", 0x01, 0x2000, {64, 64, 64, 64, 0, 0}, 0}),
                         [](const ::testing::TestParamInfo<KeyOffCase>& info) { return std::string(info.param.name); });

struct PanCase {
  uint8_t envelopeValue;
  uint8_t outputPan;
};

class EnvelopePanningPlayTest : public EnvelopeTest, public ::testing::WithParamInterface<PanCase> {};

TEST_P(EnvelopePanningPlayTest, PanningEnvelopeMovesTheSampleCentre) {
  const PanCase c = GetParam();
  InstrumentExtension e = Extension();
  e.panningFlags = 0x01;
  e.panningPointValues[0] = e.panningPointValues[1] = c.envelopeValue;
  PlayWith({{0, {At(0, C4, 2)}}}, e);
  RunToRow(0);
  // The envelope leaves the channel's own panning alone and only shifts the position that is
  // output.
  EXPECT_EQ(ch().pan, 0x80);  // the sample's panning
  EXPECT_EQ(GetChannelPan(0), c.outputPan);
}

INSTANTIATE_TEST_SUITE_P(Values, EnvelopePanningPlayTest,
                         ::testing::Values(PanCase{64, 255}, PanCase{32, 128}, PanCase{0, 0}, PanCase{48, 192}));

struct AutoVibCase {
  uint8_t type;
  std::vector<int> deltas;  // row tick, then ticks 1..4
};

class AutoVibratoTest : public EnvelopeTest, public ::testing::WithParamInterface<AutoVibCase> {};

TEST_P(AutoVibratoTest, SweepRisesByQuartersToFullDepth) {
  const AutoVibCase c = GetParam();
  InstrumentExtension e = Extension();
  e.vibratoType = c.type;
  // A square wave of 256 at depth 8 gives 256 x 8 >> 8 = 8 at full depth. The sweep of 4 scales
  // that to 2, 4, 6 and 8 on the first four ticks.
  e.vibratoSweep = 4;
  e.vibratoDepth = 8;
  e.vibratoRate = 1;
  PlayWith({{0, {At(0, C4, 2)}}}, e);
  RunToRow(0);
  std::vector<int> deltas{ch().autoVibDelta};
  auto delta = [this] { return ch().autoVibDelta; };
  for (int d : OverTicks(4, delta)) deltas.push_back(d);
  EXPECT_EQ(deltas, c.deltas);
  // 0xFF marks a finished sweep, after which the depth is applied unscaled.
  EXPECT_EQ(ch().autoVibSweepPos, 0xFF);
  EXPECT_EQ(ch().period, 1712u);  // the offset never moves the period
  // The offset is added only when the frequency is derived: 1720 for the last square value, 1704
  // for the ramp.
  EXPECT_EQ(ch().frequency, FrequencyOf(static_cast<uint32_t>(1712 + c.deltas.back())));
}

INSTANTIATE_TEST_SUITE_P(Types, AutoVibratoTest,
                         ::testing::Values(AutoVibCase{1, {2, 4, 6, 8, 8}},         // square: +256
                                           AutoVibCase{5, {2, 4, 6, 8, 8}},         // taken modulo 4
                                           AutoVibCase{2, {-2, -4, -6, -8, -8}}));  // ramp up from -254

TEST_F(EnvelopeTest, PlainInstrumentAfterAnExtendedOneDropsEnvelopesAndAutoVibrato) {
  InstrumentExtension e = Extension();
  e.volumeFlags = 0x01;
  e.panningFlags = 0x01;
  e.vibratoDepth = 8;
  e.vibratoRate = 4;
  // Both instruments play on the same channel, so anything the plain one fails to reset would
  // carry over from row 0.
  PlayWith({{0, {At(0, C4, 2)}}, {1, {At(0, C4, 1)}}, {2, {At(0, s3m::kKeyOff, 0)}}}, e);
  RunToRow(0);
  EXPECT_EQ(ch().volEnvFlags, 0x01);
  NextRow();
  EXPECT_EQ(ch().instrumentKind, 0);
  EXPECT_EQ(ch().volEnvFlags, 0);
  EXPECT_EQ(ch().panEnvFlags, 0);
  EXPECT_EQ(ch().autoVibDepth, 0);
  NextRow();  // key-off on the plain instrument silences it
  EXPECT_EQ(ch().volume, 0);
}

// ---------------------------------------------------------------- the steps on their own

TEST(EnvelopeSteps, EnvelopePanningStaysInsideTheSides) {
  // The envelope moves the position by (value - 32) / 32 of the distance to the nearer side. For
  // 200 that distance is 56, so value 0 gives 144. At 0 there is no room and nothing moves, and
  // 128 + 128 is cut to 255.
  const struct {
    uint8_t pan;
    uint8_t value;
    uint8_t out;
  } cases[] = {{64, 64, 128}, {128, 64, 255}, {128, 32, 128}, {128, 0, 0},
               {200, 0, 144}, {200, 64, 255}, {0, 64, 0},     {255, 0, 254}};
  for (const auto& k : cases) {
    ChannelState c{};
    c.pan = k.pan;
    c.panEnvValue = k.value;
    EXPECT_EQ(EnvelopePanning(c), k.out) << int(k.pan) << " " << int(k.value);
  }
}

TEST(EnvelopeSteps, EnvelopesWithoutEnoughPointsStayConstant) {
  // Without points the values fall back to 64 and 32, whatever the first entry holds. A single
  // point supplies its own value. In both cases the position stays at 0.
  const struct {
    uint8_t count;
    uint8_t first;
    uint8_t volume;
    uint8_t panning;
  } cases[] = {{0, 20, 64, 32}, {1, 20, 20, 20}};
  for (const auto& k : cases) {
    ChannelState c{};
    c.volEnvFlags = c.panEnvFlags = 1;
    c.volEnvCount = c.panEnvCount = k.count;
    c.volEnvY[0] = c.panEnvY[0] = k.first;
    for (int i = 0; i < 10; ++i) {
      VolumeEnvelopeStep(c);
      PanningEnvelopeStep(c);
    }
    EXPECT_EQ(c.volEnvValue, k.volume);
    EXPECT_EQ(c.panEnvValue, k.panning);
    EXPECT_EQ(c.volEnvPos, 0);
  }
}

TEST(EnvelopeSteps, MalformedPointsNeverLeaveTheTables) {
  ChannelState c{};
  // Bits 0, 1 and 2 are on, sustain and loop, so every branch of the step runs with the bad data.
  c.volEnvFlags = 0x07;
  c.volEnvCount = 200;  // more points than a record holds
  c.volEnvLoopEnd = 11;
  c.volEnvLoopStart = 90;  // beyond the points: no jump
  c.volEnvSustain = 77;
  for (int i = 0; i < kEnvelopePoints; ++i) {
    c.volEnvX[i] = static_cast<uint16_t>(100 - i);  // falling positions
    c.volEnvY[i] = 200;                             // values beyond 64
  }
  // The checks follow each step, so the first one to stray outside the limits stops the test.
  for (int i = 0; i < 500; ++i) {
    VolumeEnvelopeStep(c);
    ASSERT_LE(c.volEnvValue, 64);
    ASSERT_LT(c.volEnvSegment, kEnvelopePoints);
  }
}

TEST(EnvelopeSteps, SetEnvelopePositionFindsTheSegment) {
  // Position 4 is exactly on point 1 and already counts as segment 1. Positions from the last
  // point on are held one before it, so 8 and 200 both give 7.
  const struct {
    uint8_t param;
    uint16_t pos;
    uint8_t segment;
  } cases[] = {{0, 0, 0}, {2, 2, 0}, {4, 4, 1}, {5, 5, 1}, {8, 7, 1}, {200, 7, 1}};
  for (const auto& k : cases) {
    ChannelState c{};
    SetPoints(c.volEnvCount, c.volEnvX, c.volEnvY, {{0, 64}, {4, 32}, {8, 0}});
    SetPoints(c.panEnvCount, c.panEnvX, c.panEnvY, {{0, 0}, {2, 32}, {4, 64}, {6, 0}});
    // The handler is called straight from the effect table, without a song or a row.
    RowEffects[kFxSetEnvelopePosition](c, kFxSetEnvelopePosition, k.param);
    EXPECT_EQ(c.volEnvPos, k.pos) << int(k.param);
    EXPECT_EQ(c.volEnvSegment, k.segment) << int(k.param);
  }
  ChannelState c{};
  // Only the panning envelope has points here. Position 5 lies between points 2 and 3, and asking
  // for 6, the last point, still leaves 5.
  SetPoints(c.panEnvCount, c.panEnvX, c.panEnvY, {{0, 0}, {2, 32}, {4, 64}, {6, 0}});
  RowEffects[kFxSetEnvelopePosition](c, kFxSetEnvelopePosition, 5);
  EXPECT_EQ(c.panEnvPos, 5);
  EXPECT_EQ(c.panEnvSegment, 2);
  RowEffects[kFxSetEnvelopePosition](c, kFxSetEnvelopePosition, 6);
  EXPECT_EQ(c.panEnvPos, 5);
  EXPECT_EQ(c.panEnvSegment, 2);
}

TEST(EnvelopeSteps, FadeOutEndsOnlyWhenTheSpeedExceedsTheLevel) {
  ChannelState c{};
  c.keyReleased = 1;
  c.volume = c.baseVolume = 50;
  c.fadeoutLevel = 0x100;
  c.fadeoutSpeed = 0x100;
  // Subtracting 0x100 from 0x100 leaves zero, which does not yet end the note. The next step finds
  // the speed above the level and clears the release flag and both volumes.
  FadeoutStep(c);
  EXPECT_EQ(c.fadeoutLevel, 0);
  EXPECT_EQ(c.keyReleased, 1);
  FadeoutStep(c);
  EXPECT_EQ(c.keyReleased, 0);
  EXPECT_EQ(c.volume, 0);
  EXPECT_EQ(c.baseVolume, 0);
}

}  // namespace
