// Odd song data never takes the engine outside its tables: random cells,
// and pattern bytes that are no packed rows at all.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/platform.h"
#include "player/engine/rows.h"
#include "player/engine/service.h"
#include "player/engine/state.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"
#include "tests/engine/engine_fixture.h"

namespace {

using enginetest::EngineTest;
using enginetest::OnePatternSong;

class Robustness : public EngineTest {
 protected:
  void Start(int channels) {
    s3m::Cell c;
    c.channel = channels - 1;
    c.note = s3m::Note(4, 0);
    c.instrument = 1;
    s3m::Module m = OnePatternSong(channels, {{c}});
    m.instruments.push_back(enginetest::LoopedSample(64, 1));      // the slowest rate
    m.instruments.push_back(enginetest::LoopedSample(64, 65535));  // the fastest
    ASSERT_EQ(Load(m), kLoadOk);
    StartPlayback(0xFF, 0x24, 0);
    DisableInterrupts();
  }
  uint16_t Block(uint16_t bytes) {
    uint16_t segment = 0, largest = 0;
    EXPECT_EQ(DosAllocate(static_cast<uint16_t>(bytes / 16 + 1), &segment, &largest), 0);
    return segment;
  }
  // Runs the engine's interrupt work for `interrupts` interrupts.
  void Play(int interrupts) {
    for (int i = 0; i < interrupts; ++i) EngineInterrupt();
  }
};

TEST_F(Robustness, RandomCellsInEveryField) {
  Start(8);
  std::mt19937 random(1234);
  const uint16_t segment = Block(64 * kMaxPackedRow);
  uint8_t* out = FarToHost(FarPtr{0, segment});
  for (int row = 0; row < 64; ++row) {
    Cell cells[kMaxChannels];
    for (Cell& c : cells) c = kEmptyCell;
    for (int n = 0; n < 8; ++n) {
      if (random() % 3 == 0) continue;
      cells[n].note = static_cast<uint8_t>(random() % 4 == 0 ? random() : (random() % 10) * 16 + random() % 12);
      cells[n].instrument = static_cast<uint8_t>(random() % 4 == 0 ? random() : random() % 3);
      cells[n].effect = static_cast<uint8_t>(random() % (kFxFirstUnused + 1));
      cells[n].parameter = static_cast<uint8_t>(random());
      cells[n].volume = static_cast<uint8_t>(random());
    }
    out += PackCells(cells, out);
  }
  player->SongHeader.patternTable[0] = FarPtr{0, segment};
  player->SongHeader.orderList[1] = 0;
  player->SongHeader.songLength = 2;
  // Tempo and speed change as the cells say; 200 000 interrupts is about
  // 160 seconds at 1250 Hz.
  for (int round = 0; round < 40; ++round) {
    Play(5000);
    if (player->EngineState.speed == 0)
      player->EngineState.speed = player->EngineState.tickCountdown = 3;  // keep rows coming
    if (player->EngineState.TickIncrement == 0) player->EngineState.TickIncrement = 0x0A3D70A3;
  }
  for (int n = 0; n < 8; ++n) {
    const ChannelState& ch = player->Channels[n];
    EXPECT_LE(ch.outputLevel, 256);
    EXPECT_LE(ch.pitchSemitone, 11);
    EXPECT_LE(ch.pitchOctave, 9);
    EXPECT_LE(ch.noteSemitone, 11);
  }
}

TEST_F(Robustness, PatternBytesThatAreNoRows) {
  Start(32);
  const uint32_t limit = static_cast<uint32_t>(kMaxPackedRow) * kMaxRows;  // the largest packed pattern
  const uint16_t segment = Block(static_cast<uint16_t>(limit + 64));
  uint8_t* data = FarToHost(FarPtr{0, segment});
  player->SongHeader.patternTable[0] = FarPtr{0, segment};
  player->SongHeader.patternLastRow[0] = 255;
  auto readRow = [](uint16_t row) {
    player->EngineState.orderIndex = 0;
    player->EngineState.rowToRead = row;
    ReadRow();
  };

  // A pattern's worth of channel 1's note and instrument without a row end,
  // then a row end and a cell of channel 2 that only a read past the
  // pattern's size would find.
  for (uint32_t i = 0; i < limit; ++i) data[i] = 0x21;
  const uint8_t beyond[] = {0x00, 0x22, 0x45, 0x02, 0x00};
  std::memcpy(data + limit, beyond, sizeof beyond);
  readRow(0);
  for (int n = 0; n < kMaxChannels; ++n) {
    const Cell& c = player->RowBuffer[n];
    if (n == 1) {
      EXPECT_EQ(c.note, 0x21);
      EXPECT_EQ(c.instrument, 0x21);
      EXPECT_EQ(c.effect, kNoEffect);
      EXPECT_EQ(c.volume, kNoVolume);
    } else {
      EXPECT_TRUE(CellIsEmpty(c)) << "channel " << n;
    }
  }
  // The first row takes the whole pattern: no later row exists.
  for (uint16_t row : {1, 2, 63, 200, 255}) {
    readRow(row);
    for (int n = 0; n < kMaxChannels; ++n) EXPECT_TRUE(CellIsEmpty(player->RowBuffer[n])) << row << " " << n;
  }

  // Random lead bytes without a row end: whatever the engine makes of them,
  // the channels' pitches and volumes stay within their ranges.
  std::mt19937 random(99);
  for (uint32_t i = 0; i < limit + 64; ++i) data[i] = static_cast<uint8_t>(random() | 1);
  for (uint16_t row : {0, 1, 63, 200, 255}) readRow(row);
  for (int i = 0; i < 200; ++i) {
    Play(100);
    for (uint16_t n = 0; n < EngineChannels(); ++n) {
      const ChannelState& ch = player->Channels[n];
      ASSERT_LE(ch.volume, 64) << n;
      ASSERT_LE(ch.baseVolume, 64) << n;
      ASSERT_LT(ch.pitchSemitone, 12) << n;
      ASSERT_LE(ch.pitchOctave, 9) << n;
    }
  }
}

}  // namespace
