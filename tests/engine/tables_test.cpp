// Pitch and volume tables and the period and note conversions.
#include <gtest/gtest.h>

#include "player/device/card.h"
#include "player/engine/state.h"
#include "player/engine/tables.h"
#include "player/loading/song.h"
#include "player/state.h"

namespace {

// The table holds 64 rows to a semitone, so row 64 is C# and row 768 is the C an octave up, with
// half the period of row 0 (856 against 1712).
TEST(PeriodTable, FollowsTheOctaveFormulaAtItsTellingRows) {
  struct Row {
    int k;
    uint16_t period;
  };
  for (Row r : {Row{0, 1712}, Row{1, 1710}, Row{64, 1616}, Row{128, 1525}, Row{192, 1440}, Row{256, 1359},
                Row{320, 1283}, Row{384, 1211}, Row{448, 1143}, Row{512, 1078}, Row{576, 1018}, Row{640, 961},
                Row{704, 907}, Row{767, 857}, Row{768, 856}})
    EXPECT_EQ(PeriodTable[r.k], r.period) << r.k;
  // Equal neighbours are allowed: near the end an exact step is about 0.77, so whole-number
  // periods must sometimes repeat. Only a rise would be wrong.
  for (int k = 1; k <= 768; ++k) EXPECT_LE(PeriodTable[k], PeriodTable[k - 1]) << k;
}

// The second argument counts 64ths of a semitone, so 9 * 64 is A. The scale works against 4096:
// 2048 halves the period, just as one octave up does.
TEST(NotePeriod, ScalesBySampleRateAndShiftsByOctave) {
  EXPECT_EQ(NotePeriod(4096, 0, 4), 1712u);       // C-4 at 8363 Hz
  EXPECT_EQ(NotePeriod(4096, 0, 5), 856u);        // C-5
  EXPECT_EQ(NotePeriod(4096, 9 * 64, 4), 1018u);
  EXPECT_EQ(NotePeriod(2048, 0, 4), 856u);        // a 16726 Hz sample
  // FrequencyOf divides this numerator by the period and drops the fraction: 327680 / 1712 = 191.4
  // gives 191, and 327680 / 1018 = 321.9 gives 321. A period of 4 would give 81920, which is past
  // 16 bits.
  player->FreqNumerator = 0x50000;
  EXPECT_EQ(FrequencyOf(1712), 191);
  EXPECT_EQ(FrequencyOf(1018), 321);
  // Periods too short for 16 bits are held at the top; 0 does not divide.
  EXPECT_EQ(FrequencyOf(4), 0xFFFF);
  EXPECT_EQ(FrequencyOf(0), 0xFFFF);
}

// Each range starts at the semitone's PeriodTable value rounded down to a multiple of 4 (1525
// becomes 1524, 1359 becomes 1356) and ends just below the start of the semitone before it.
// Checking both ends catches a boundary that is off by one group.
TEST(SemitoneLookup, RangesOfEachSemitone) {
  struct Range {
    int from, to;
    uint8_t semitone;
  };
  for (Range r : {Range{1712, 1813, 0}, Range{1616, 1711, 1}, Range{1524, 1615, 2}, Range{1440, 1523, 3},
                  Range{1356, 1439, 4}, Range{1280, 1355, 5}, Range{1208, 1279, 6}, Range{1140, 1207, 7},
                  Range{1076, 1139, 8}, Range{1016, 1075, 9}, Range{960, 1015, 10}, Range{0, 959, 11}}) {
    EXPECT_EQ(SemitoneLookup[r.from], r.semitone) << r.from;
    EXPECT_EQ(SemitoneLookup[r.to], r.semitone) << r.to;
  }
}

TEST(NoteFromPeriod, FindsSemitoneAndOctave) {
  // The mode lives in the shared player state, so it is set here rather than taken from whatever
  // ran before.
  player->SongHeader.linearPitch = 0;
  struct Case {
    uint32_t period, scale;
    uint8_t semitone, octave;
  };
  // The period is first brought back to scale 4096 and to the table's octave. 856 at scale 2048
  // counts as 1712, and 2816 halves to 1408, which lies in the range of semitone 4, one octave
  // below octave 4.
  for (Case c : {Case{1712, 4096, 0, 4},     // C-4
                 Case{1711, 4096, 1, 4},     // between two semitones: the higher note
                 Case{856, 4096, 0, 5},      // C-5
                 Case{1018, 4096, 9, 4},
                 Case{856, 2048, 0, 4},      // C-4 of a 16726 Hz sample
                 Case{2816, 4096, 4, 3}}) {  // the upper limit: E-3
    // A zeroed channel has no transposition, so the sounding pitch and the written note must
    // agree.
    ChannelState ch{};
    ch.period = c.period;
    ch.pitchScale = c.scale;
    NoteFromPeriod(ch);
    EXPECT_EQ(ch.pitchSemitone, c.semitone) << c.period;
    EXPECT_EQ(ch.pitchOctave, c.octave) << c.period;
    EXPECT_EQ(ch.noteSemitone, c.semitone) << c.period;
    EXPECT_EQ(ch.noteOctave, c.octave) << c.period;
  }
}

TEST(NoteFromPeriod, TakesTheSampleTranspositionBackOut) {
  player->SongHeader.linearPitch = 0;
  ChannelState ch{};
  ch.pitchScale = 4096;
  ch.period = 1712;  // sounds C-4
  // Taking 3 semitones from semitone 0 borrows an octave: 12 - 3 = 9, and the octave becomes 4 - 1
  // - 1 = 2.
  ch.transposeSemitones = 3;
  ch.transposeOctaves = 1;
  NoteFromPeriod(ch);
  // Written: C-4 minus 3 semitones and one octave: A-2.
  EXPECT_EQ(ch.noteSemitone, 9);
  EXPECT_EQ(ch.noteOctave, 2);
  // Extreme periods stay inside the tables.
  ch = ChannelState{};
  // Going from scale 1 to 4096 multiplies the period by 4096, far more than 32 bits hold for this
  // input. Only the bounds are checked, as no particular note is expected.
  ch.pitchScale = 1;
  ch.period = 0xFFFFFFFF;
  NoteFromPeriod(ch);
  EXPECT_LE(ch.pitchSemitone, 11);
  EXPECT_LE(ch.noteOctave, 9);
}

TEST(FinetuneRates, FollowTheFinetuneFormula) {
  struct Row {
    int i;
    uint16_t rate;
  };
  // Row 128 is the untuned rate, and 128 rows make one semitone: row 0 is 8363 / 2^(1/12) = 7894.
  // Row 255 stops one step short of a semitone up.
  for (Row r : {Row{0, 7894}, Row{112, 8303}, Row{128, 8363}, Row{144, 8424}, Row{240, 8797}, Row{255, 8856}})
    EXPECT_EQ(FinetuneRates[r.i], r.rate) << r.i;
}

TEST(WaveTables, ShapesAndFirstValues) {
  const int16_t sineStart[] = {0, 6, 13, 19, 25, 31, 38};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(WaveTables[kWaveSine][i], sineStart[i]) << i;
  EXPECT_EQ(WaveTables[kWaveSine][64], 256);
  EXPECT_EQ(WaveTables[kWaveSine][128], 0);
  EXPECT_EQ(WaveTables[kWaveSine][192], -256);
  EXPECT_EQ(WaveTables[kWaveRampDown][0], 256);
  // The ramps move by 2 an entry, so the last one is 256 - 2 * 255 = -254 and the far extreme is
  // not reached within the cycle.
  EXPECT_EQ(WaveTables[kWaveRampDown][255], -254);
  EXPECT_EQ(WaveTables[kWaveSquare][127], 256);
  EXPECT_EQ(WaveTables[kWaveSquare][128], -256);
  EXPECT_EQ(WaveTables[kWaveRampUp][0], -256);
  EXPECT_EQ(WaveTables[kWaveRampUp][255], 254);
  // The random wave is a fixed table, so its values can be pinned like those of the other shapes.
  const int16_t randomStart[] = {-256, -240, 184,  -153, -117, 87,  -93,  -174,
                                 -66,  -39,  -215, -13,  -220, 174, -226, -106};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(WaveTables[kWaveRandom][i], randomStart[i]) << i;
  for (int i = 0; i < 256; ++i) {
    EXPECT_GE(WaveTables[kWaveRandom][i], -256);
    EXPECT_LE(WaveTables[kWaveRandom][i], 255);
  }
}

TEST(BaseVolumeTable, GivenRowsAndMonotonyAndAmplitude) {
  const uint16_t low[16] = {0x4000, 0x7000, 0x7FF0, 0x8FF0, 0x9400, 0x9C00, 0x9FF0, 0xA400,
                            0xA600, 0xAA00, 0xAC00, 0xAFF0, 0xB100, 0xB300, 0xB400, 0xB600};
  // Every 16th level from 16 to 256. Together with the low levels this pins the ends of each
  // stretch, and the loop below covers the levels between.
  const uint16_t rows[16] = {0xB700, 0xC780, 0xD1C0, 0xD7C0, 0xDDC0, 0xE1E0, 0xE4E0, 0xE7E0,
                             0xEAE0, 0xEDE0, 0xF070, 0xF1F0, 0xF370, 0xF4F0, 0xF670, 0xF7F0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(BaseVolumeTable[i], low[i]) << i;
  for (int r = 0; r < 16; ++r) EXPECT_EQ(BaseVolumeTable[16 + 16 * r], rows[r]) << r;
  for (int l = 1; l <= 256; ++l) {
    EXPECT_GT(BaseVolumeTable[l], BaseVolumeTable[l - 1]) << l;
    EXPECT_EQ(BaseVolumeTable[l] & 0x0F, 0) << l;
  }
  // Above level 16 the amplitude stays near 191 per level.
  for (int l = 16; l <= 256; ++l) {
    // The top four bits are an exponent and the next eight a fraction. Level 16 is B700h: 2^11 *
    // (1 + 112/256) = 2944, against 191 * 16 = 3056, a ratio of 0.963.
    const uint16_t v = BaseVolumeTable[l];
    const double amplitude = (1 << (v >> 12)) * (1.0 + ((v >> 4) & 0xFF) / 256.0);
    EXPECT_NEAR(amplitude / (191.0 * l), 1.0, 0.05) << l;
  }
}

// The gain, in 64ths, scales the distance above 4000h, not the amplitude. At 60 the top entry is
// 4000h + (47088 * 60 >> 6) = EC71h. The product needs more than 16 bits and must be formed before
// the shift.
TEST(VolumeTable, ScalesTowardSilenceByTheGain) {
  BuildVolumeTable(64);
  for (int i = 0; i <= 256; ++i) EXPECT_EQ(player->VolumeTable[i], BaseVolumeTable[i]) << i;
  BuildVolumeTable(60);
  EXPECT_EQ(player->VolumeTable[0], 0x4000);
  EXPECT_EQ(player->VolumeTable[256], 0x4000 + ((0xF7F0 - 0x4000) * 60 >> 6));
  EXPECT_EQ(player->VolumeTable[128], 0x4000 + ((0xE7E0 - 0x4000) * 60 >> 6));
  for (int i = 1; i <= 256; ++i) EXPECT_GE(player->VolumeTable[i], player->VolumeTable[i - 1]) << i;
  BuildVolumeTable(0);
  for (int i = 0; i <= 256; ++i) EXPECT_EQ(player->VolumeTable[i], 0x4000) << i;
}

}  // namespace
