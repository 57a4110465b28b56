// Rows and orders, and how cells become channel state: notes, instruments,
// volumes, key-off, tone portamento, the period limits.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "player/device/card.h"
#include "player/engine/rows.h"
#include "player/engine/state.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"
#include "tests/engine/engine_fixture.h"

namespace {

using enginetest::EngineTest;
using enginetest::LoopedSample;
using enginetest::OnePatternSong;
using testing_support::At;
using testing_support::Vol;

// Plays the song with the service held off and the ticks run by hand.
class Rows : public EngineTest {
 protected:
  void Start(const s3m::Module& m) {
    ASSERT_EQ(Load(m), kLoadOk);
    StartPlayback(0xFF, 0x24, 0);
    DisableInterrupts();
  }
  // Runs ticks until the next row step and returns the row it read.
  int NextRow() {
    const uint16_t before = player->EngineState.rowCounter;
    for (int guard = 0; guard < 1000; ++guard) {
      const bool rowTick = player->EngineState.speed != 0 && player->EngineState.tickCountdown == 1;
      ProcessTick();
      if (rowTick) return player->EngineState.currentRow;
    }
    ADD_FAILURE() << "no row step after row " << before;
    return -1;
  }
  // Replaces pattern p by packed rows of the given cells (channels from 0).
  void SetPattern(uint8_t p, const std::vector<std::vector<Cell>>& rows) {
    uint16_t segment = 0, largest = 0;
    ASSERT_EQ(DosAllocate(static_cast<uint16_t>((rows.size() * kMaxPackedRow) / 16 + 1), &segment, &largest), 0);
    uint8_t* out = FarToHost(FarPtr{0, segment});
    for (const auto& row : rows) {
      Cell cells[kMaxChannels];
      for (Cell& c : cells) c = kEmptyCell;
      for (size_t n = 0; n < row.size(); ++n) cells[n] = row[n];
      out += PackCells(cells, out);
    }
    player->SongHeader.patternTable[p] = FarPtr{0, segment};
    player->SongHeader.patternLastRow[p] = static_cast<uint8_t>(rows.size() - 1);
  }
  // Order index and row of the next `n` row steps.
  std::vector<std::pair<int, int>> Walk(int n) {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < n; ++i) {
      const int row = NextRow();
      out.emplace_back(player->EngineState.orderIndex, row);
    }
    return out;
  }
};

TEST_F(Rows, FirstRowOnTheSpeedthTickThenEverySpeedTicks) {
  s3m::Module m = OnePatternSong(1, {{At(0, s3m::Note(4, 0), 1)}});
  m.initialSpeed = 3;
  Start(m);
  ProcessTick();
  ProcessTick();
  EXPECT_EQ(player->Channels[0].voiceRequest, 0);
  EXPECT_EQ(player->Channels[0].tickInRow, 2);  // inside-row ticks on the silent channel
  ProcessTick();
  EXPECT_EQ(player->Channels[0].voiceRequest, 2);
  EXPECT_EQ(player->EngineState.currentRow, 0);
  EXPECT_EQ(player->Channels[0].tickInRow, 0);
  ProcessTick();
  ProcessTick();
  EXPECT_EQ(player->EngineState.rowCounter, 1);
  ProcessTick();
  EXPECT_EQ(player->EngineState.currentRow, 1);
}

TEST_F(Rows, PatternEndEntersTheNextOrderAndTheSongWrapsToTheRestart) {
  s3m::Module m = OnePatternSong(1, {{At(0, s3m::Note(4, 0), 1)}});
  m.patterns.push_back(m.patterns[0]);
  m.orders = {0, 1, 0};
  m.initialSpeed = 1;
  Start(m);
  auto walk = Walk(64 * 3 + 2);
  EXPECT_EQ(walk[0], std::make_pair(0, 0));
  EXPECT_EQ(walk[63], std::make_pair(0, 63));
  EXPECT_EQ(walk[64], std::make_pair(1, 0));
  EXPECT_EQ(walk[128], std::make_pair(2, 0));
  EXPECT_EQ(player->EngineState.songLoops, 1);
  EXPECT_EQ(walk[192], std::make_pair(0, 0));
  EXPECT_EQ(walk[193], std::make_pair(0, 1));
}

TEST_F(Rows, NullPatternPlaysAsEmptyRows) {
  s3m::Module m = OnePatternSong(2, {{At(0, s3m::Note(4, 0), 1), At(1, s3m::Note(5, 0), 1)}});
  m.orders = {0, 7};  // pattern 7 has no data
  m.initialSpeed = 1;
  Start(m);
  ASSERT_EQ(player->SongHeader.patternTable[7].segment, 0);
  Walk(64);
  for (int n = 0; n < 2; ++n) player->Channels[n].voiceRequest = 0;
  for (int row = 0; row < 64; ++row) {
    EXPECT_EQ(NextRow(), row);
    EXPECT_EQ(player->EngineState.orderIndex, 1);
    for (int n = 0; n < 2; ++n) {
      EXPECT_TRUE(CellIsEmpty(player->RowBuffer[n])) << row;
      EXPECT_EQ(player->Channels[n].voiceRequest, 0);
    }
  }
  EXPECT_EQ(NextRow(), 0);
  EXPECT_EQ(player->EngineState.orderIndex, 0);
  EXPECT_EQ(player->EngineState.songLoops, 1);
}

TEST_F(Rows, ReadRowUnpacksCellsOfUsedChannels) {
  s3m::Module m = OnePatternSong(3, {{}, {At(0, s3m::Note(4, 5), 1, 'D', 0x0F, 32), At(2, s3m::kKeyOff, 0)}});
  m.initialSpeed = 1;
  Start(m);
  NextRow();
  NextRow();
  EXPECT_EQ(player->RowBuffer[0].note, 0x45);
  EXPECT_EQ(player->RowBuffer[0].instrument, 0);
  EXPECT_EQ(player->RowBuffer[0].volume, 32);
  EXPECT_EQ(player->RowBuffer[0].effect, kFxVolumeSlide);
  EXPECT_EQ(player->RowBuffer[0].parameter, 0x0F);
  EXPECT_TRUE(CellIsEmpty(player->RowBuffer[1]));
  EXPECT_EQ(player->RowBuffer[2].note, kKeyOff);
  // Rows past the pattern's stored rows read as empty.
  player->EngineState.rowToRead = 200;
  ReadRow();
  for (int n = 0; n < 3; ++n) EXPECT_TRUE(CellIsEmpty(player->RowBuffer[n]));
}

// The row read is the row asked for wherever the read before it stopped:
// further on in the same pattern, back in it, the same row again, or in
// another pattern.
TEST_F(Rows, ReadRowFindsEveryRowWhereverTheLastReadStopped) {
  s3m::Module m = OnePatternSong(3, {{At(0, s3m::Note(4, 0), 1), At(1, s3m::Note(4, 0), 1), At(2, s3m::Note(4, 0), 1)}});
  m.orders = {0, 1};
  Start(m);
  auto cell = [](int pattern, int row, int n) {
    Cell c = kEmptyCell;
    if ((row + n) % 3 == 0) return c;  // rows of different lengths
    c.note = static_cast<uint8_t>(0x30 + row % 12);
    c.instrument = static_cast<uint8_t>(1 + pattern);
    c.effect = static_cast<uint8_t>((row * 3 + n) % 0x20);
    c.parameter = static_cast<uint8_t>(pattern * 64 + row);
    if (row % 2) c.volume = static_cast<uint8_t>(row);
    return c;
  };
  for (int p = 0; p < 2; ++p) {
    std::vector<std::vector<Cell>> rows(20);
    for (int row = 0; row < 20; ++row)
      for (int n = 0; n < 3; ++n) rows[static_cast<size_t>(row)].push_back(cell(p, row, n));
    SetPattern(static_cast<uint8_t>(p), rows);
  }
  const std::pair<int, int> reads[] = {{0, 0},  {0, 1},  {0, 2}, {0, 7}, {0, 5}, {0, 5}, {0, 6}, {1, 9},
                                       {0, 10}, {1, 10}, {1, 3}, {0, 19}, {0, 0}, {1, 19}, {1, 18}};
  for (const auto& [order, row] : reads) {
    player->EngineState.orderIndex = static_cast<uint16_t>(order);
    player->EngineState.rowToRead = static_cast<uint16_t>(row);
    ReadRow();
    for (int n = 0; n < 3; ++n) {
      const Cell want = cell(order, row, n);
      const Cell& got = player->RowBuffer[n];
      EXPECT_TRUE(got.note == want.note && got.instrument == want.instrument && got.effect == want.effect &&
                  got.parameter == want.parameter && got.volume == want.volume)
          << "order " << order << " row " << row << " channel " << n;
    }
  }
}

TEST_F(Rows, ChannelLoopsOnSeveralChannelsTheHighestDecides) {
  // Channel loops (16h without bit 7) come from no S3M command; the packed
  // rows are written here directly.
  Start(OnePatternSong(2, {{At(0, s3m::Note(4, 0), 1), At(1, s3m::Note(4, 0), 1)}}));
  std::vector<std::vector<Cell>> rows(8, std::vector<Cell>(2, kEmptyCell));
  rows[2][0] = Cell{kNoNote, kNoInstrument, kFxPatternLoop, 0x00, kNoVolume};
  rows[3][1] = Cell{kNoNote, kNoInstrument, kFxPatternLoop, 0x00, kNoVolume};
  rows[5][0] = Cell{kNoNote, kNoInstrument, kFxPatternLoop, 0x01, kNoVolume};
  rows[5][1] = Cell{kNoNote, kNoInstrument, kFxPatternLoop, 0x01, kNoVolume};
  SetPattern(0, rows);
  std::vector<int> got;
  for (int i = 0; i < 10; ++i) got.push_back(NextRow());
  // First pass at row 5: both loops pending, channel 1's start (row 3) wins
  // over channel 0's (row 2). Second pass: both loops done.
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5, 3, 4, 5, 6}));
}

TEST_F(Rows, ABreakToTheLastRowEntersThereAndOnePastItEntersAtRowZero) {
  // Order 0's row 1 breaks to row 63 of order 1's 64 rows, order 1's row 63
  // to row 64 of order 2's.
  Start(OnePatternSong(1, {{At(0, s3m::Note(4, 0), 1)}}));
  std::vector<std::vector<Cell>> first(2, std::vector<Cell>(1, kEmptyCell));
  first[1][0] = Cell{kNoNote, kNoInstrument, kFxPatternBreak, 63, kNoVolume};
  std::vector<std::vector<Cell>> full(64, std::vector<Cell>(1, kEmptyCell));
  full[63][0] = Cell{kNoNote, kNoInstrument, kFxPatternBreak, 64, kNoVolume};
  SetPattern(0, first);
  SetPattern(1, full);
  SetPattern(2, std::vector<std::vector<Cell>>(64, std::vector<Cell>(1, kEmptyCell)));
  for (int i = 0; i < 3; ++i) player->SongHeader.orderList[i] = static_cast<uint8_t>(i);
  player->SongHeader.songLength = 3;
  EXPECT_EQ(Walk(4), (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {1, 63}, {2, 0}}));
}

TEST_F(Rows, ARowHeldByADelayComesFromItsOwnOrderWhileAJumpWaits) {
  // Row 2 of order 0 delays itself and jumps to order 2, whose pattern has
  // two rows: the repeats of row 2 are still order 0's.
  Start(OnePatternSong(2, {{At(0, s3m::Note(4, 0), 1), At(1, s3m::Note(4, 0), 1)}}));
  std::vector<std::vector<Cell>> rows(8, std::vector<Cell>(2, kEmptyCell));
  rows[2][0] = Cell{kNoNote, kNoInstrument, kFxPatternDelay, 0x02, kNoVolume};
  rows[2][1] = Cell{kNoNote, kNoInstrument, kFxPositionJump, 0x02, kNoVolume};
  SetPattern(0, rows);
  SetPattern(1, std::vector<std::vector<Cell>>(8, std::vector<Cell>(2, kEmptyCell)));
  SetPattern(2, std::vector<std::vector<Cell>>(2, std::vector<Cell>(2, kEmptyCell)));
  player->SongHeader.orderList[0] = 0;
  player->SongHeader.orderList[1] = 1;
  player->SongHeader.orderList[2] = 2;
  player->SongHeader.songLength = 3;
  EXPECT_EQ(Walk(6), (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {0, 2}, {0, 2}, {2, 0}}));
}

TEST_F(Rows, SongWideLoopPlaysTheBodyCountPlusOneTimes) {
  std::vector<std::vector<s3m::Cell>> rows(6);
  rows[1] = {At(0, s3m::kNoNote, 0, 'S', 0xB0)};
  rows[2] = {At(1, s3m::kNoNote, 0, 'S', 0xB2)};
  s3m::Module m = OnePatternSong(2, rows);
  m.initialSpeed = 1;
  Start(m);
  std::vector<int> got;
  for (int i = 0; i < 9; ++i) got.push_back(NextRow());
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 1, 2, 1, 2, 3, 4}));
}

TEST_F(Rows, ARestartForgetsALoopOrBreakLeftRunning) {
  std::vector<std::vector<s3m::Cell>> rows(6);
  rows[1] = {At(0, s3m::kNoNote, 0, 'S', 0xB0)};
  rows[2] = {At(1, s3m::kNoNote, 0, 'S', 0xB2)};
  rows[3] = {At(0, s3m::kNoNote, 0, 'C', 0x05)};
  s3m::Module m = OnePatternSong(2, rows);
  m.initialSpeed = 1;
  Start(m);
  const auto restart = [] {
    EnableInterrupts();
    StopPlayback();
    StartPlayback(0xFF, 0x24, 0);
    DisableInterrupts();
  };
  for (int i = 0; i < 4; ++i) NextRow();  // stopped inside the loop
  restart();
  std::vector<int> got;
  for (int i = 0; i < 8; ++i) got.push_back(NextRow());
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 1, 2, 1, 2, 3}));
  restart();  // stopped with the break chosen
  EXPECT_EQ(NextRow(), 0);
  EXPECT_EQ(NextRow(), 1);
}

TEST_F(Rows, PatternDelayRepeatsTheRowWithoutStrikingAgain) {
  std::vector<std::vector<s3m::Cell>> rows(4);
  rows[1] = {At(0, s3m::Note(4, 0), 1, 'S', 0xE2, 20)};
  s3m::Module m = OnePatternSong(1, rows);
  m.initialSpeed = 2;
  Start(m);
  EXPECT_EQ(NextRow(), 0);
  EXPECT_EQ(NextRow(), 1);
  EXPECT_EQ(player->Channels[0].voiceRequest, 2);
  EXPECT_EQ(player->Channels[0].volume, 20);
  player->Channels[0].voiceRequest = 0;
  player->Channels[0].volume = player->Channels[0].baseVolume = 50;  // a volume change the repeats must not undo
  for (int repeat = 0; repeat < 2; ++repeat) {
    EXPECT_EQ(NextRow(), 1) << repeat;
    EXPECT_EQ(player->Channels[0].voiceRequest, 0) << "no new strike";
    EXPECT_EQ(player->Channels[0].volume, 50) << "the volume column is not applied again";
  }
  EXPECT_EQ(NextRow(), 2);
  EXPECT_EQ(NextRow(), 3);
}

TEST_F(Rows, NoteAndInstrumentCombinations) {
  std::vector<std::vector<s3m::Cell>> rows(6);
  rows[0] = {At(0, s3m::Note(4, 0), 1)};
  rows[1] = {Vol(0, 30)};                 // volume only
  rows[2] = {At(0, s3m::Note(5, 0), 0)};  // note without instrument
  rows[3] = {At(0, s3m::kNoNote, 1)};     // instrument without note
  s3m::Module m = OnePatternSong(1, rows);
  m.instruments[0].volume = 48;
  m.initialSpeed = 1;
  Start(m);
  ChannelState& ch = player->Channels[0];
  NextRow();
  EXPECT_EQ(ch.volume, 48);
  EXPECT_EQ(ch.voiceRequest, 2);
  EXPECT_EQ(ch.noteStruck, 1);
  ch.voiceRequest = 0;
  NextRow();
  EXPECT_EQ(ch.volume, 30);
  EXPECT_EQ(ch.voiceRequest, 0);
  NextRow();  // restarts the current sample at the current volume
  EXPECT_EQ(ch.voiceRequest, 2);
  EXPECT_EQ(ch.volume, 30);
  EXPECT_EQ(ch.period, 856u);
  ch.voiceRequest = 0;
  NextRow();  // back to the sample's volume, no restart
  EXPECT_EQ(ch.volume, 48);
  EXPECT_EQ(ch.voiceRequest, 0);
  EXPECT_EQ(ch.period, 856u);
}

TEST_F(Rows, KeyOffSilencesAPlainInstrumentUntilAnInstrumentIsNamed) {
  std::vector<std::vector<s3m::Cell>> rows(6);
  rows[0] = {At(0, s3m::Note(4, 0), 1)};
  rows[1] = {At(0, s3m::kKeyOff, 0)};
  rows[3] = {At(0, s3m::Note(4, 2), 0)};  // a note alone stays silent
  rows[4] = {At(0, s3m::Note(4, 2), 1)};  // an instrument ends the release
  s3m::Module m = OnePatternSong(1, rows);
  m.initialSpeed = 2;
  Start(m);
  ChannelState& ch = player->Channels[0];
  NextRow();
  EXPECT_EQ(ch.outputLevel, 256);
  NextRow();
  EXPECT_EQ(ch.keyReleased, 1);
  EXPECT_EQ(ch.volume, 0);
  EXPECT_EQ(ch.outputLevel, 0);
  ProcessTick();
  EXPECT_EQ(ch.outputLevel, 0);
  NextRow();
  NextRow();
  EXPECT_EQ(ch.outputLevel, 0);
  NextRow();
  EXPECT_EQ(ch.keyReleased, 0);
  EXPECT_EQ(ch.outputLevel, 256);
}

TEST_F(Rows, TonePortamentoNoteIsNotStruck) {
  std::vector<std::vector<s3m::Cell>> rows(3);
  rows[0] = {At(0, s3m::Note(4, 0), 1)};
  rows[1] = {At(0, s3m::Note(5, 0), 0, 'G', 0x10)};
  s3m::Module m = OnePatternSong(1, rows);
  m.initialSpeed = 1;
  Start(m);
  NextRow();
  player->Channels[0].voiceRequest = 0;
  NextRow();
  EXPECT_EQ(player->Channels[0].voiceRequest, 0);
  EXPECT_EQ(player->Channels[0].portaOn, 1);
  EXPECT_EQ(player->Channels[0].period, 1712u);
}

TEST_F(Rows, PeriodsAreClampedAndNotesFollowTheClamp) {
  s3m::Module m = OnePatternSong(1, {{At(0, s3m::Note(3, 0), 1)}});
  m.initialSpeed = 1;
  Start(m);
  ASSERT_EQ(player->SongHeader.periodMax, 0xB00u);
  NextRow();
  EXPECT_EQ(player->Channels[0].period, 2816u);  // 3424 held at the limit
  EXPECT_EQ(player->Channels[0].noteSemitone, 4);
  EXPECT_EQ(player->Channels[0].noteOctave, 3);
  EXPECT_EQ(player->Channels[0].frequency, 0x50000 / 2816);
}

TEST_F(Rows, MissingInstrumentSilencesTheChannel) {
  std::vector<std::vector<s3m::Cell>> rows(3);
  rows[0] = {At(0, s3m::Note(4, 0), 1)};
  rows[1] = {At(0, s3m::Note(4, 0), 9)};  // only one instrument exists
  s3m::Module m = OnePatternSong(1, rows);
  m.initialSpeed = 1;
  Start(m);
  NextRow();
  EXPECT_EQ(player->Channels[0].volume, 64);
  NextRow();
  EXPECT_EQ(player->Channels[0].instrument, 0);  // back to the previous one
  EXPECT_EQ(player->Channels[0].volume, 0);
  EXPECT_EQ(player->Channels[0].startAddress, 0u);
  EXPECT_EQ(player->Channels[0].outputLevel, 0);
}

TEST_F(Rows, SampleRateScalesThePeriod) {
  s3m::Module m = OnePatternSong(1, {{At(0, s3m::Note(4, 0), 1)}});
  m.instruments[0] = LoopedSample(1000, 16726);
  m.initialSpeed = 1;
  Start(m);
  NextRow();
  EXPECT_EQ(player->Channels[0].pitchScale, 2048u);
  EXPECT_EQ(player->Channels[0].period, 856u);
  EXPECT_EQ(player->Channels[0].noteOctave, 4);
}

TEST_F(Rows, PatternBreakEntersTheNextOrderAtItsRow) {
  std::vector<std::vector<s3m::Cell>> rows(4);
  rows[2] = {At(0, s3m::kNoNote, 0, 'C', 0x12)};  // row 12
  s3m::Module m = OnePatternSong(1, rows);
  m.patterns.push_back(s3m::Pattern{});
  m.patterns[1].rows.resize(21);
  m.patterns[1].rows[20] = {At(0, s3m::kNoNote, 0, 'C', 0x05)};
  m.orders = {0, 1};
  m.initialSpeed = 1;
  Start(m);
  auto walk = Walk(13);
  EXPECT_EQ(walk[2], std::make_pair(0, 2));
  EXPECT_EQ(walk[3], std::make_pair(1, 12));
  EXPECT_EQ(walk[4], std::make_pair(1, 13));
  EXPECT_EQ(walk[11], std::make_pair(1, 20));
  // A break in the last order wraps to the first and counts a loop.
  EXPECT_EQ(walk[12], std::make_pair(0, 5));
  EXPECT_EQ(player->EngineState.entryRow, 5);
  EXPECT_EQ(player->EngineState.songLoops, 1);
}

TEST_F(Rows, PositionJumpBackCountsALoop) {
  std::vector<std::vector<s3m::Cell>> rows(2);
  rows[1] = {At(0, s3m::kNoNote, 0, 'B', 0x00)};
  s3m::Module m = OnePatternSong(1, {{}});
  m.patterns.push_back(s3m::Pattern{});
  m.patterns[1].rows = rows;
  m.orders = {0, 1};
  m.initialSpeed = 1;
  Start(m);
  Walk(64 + 2);  // order 0, then rows 0 and 1 of order 1
  EXPECT_EQ(player->EngineState.songLoops, 1);
  EXPECT_EQ(NextRow(), 0);
  EXPECT_EQ(player->EngineState.orderIndex, 0);
}

TEST_F(Rows, SpeedZeroLeavesTheSongStandingWhileTicksRun) {
  s3m::Module m = OnePatternSong(1, {{At(0, s3m::Note(4, 0), 1)}, {At(0, s3m::kNoNote, 0, 'A')}});
  m.initialSpeed = 1;
  Start(m);
  NextRow();
  NextRow();
  ASSERT_EQ(player->EngineState.speed, 0);
  EXPECT_EQ(player->EngineState.songLoops, 0xFF);
  const uint16_t row = player->EngineState.currentRow;
  const uint8_t ticks = player->Channels[0].tickInRow;
  for (int i = 0; i < 10; ++i) ProcessTick();
  EXPECT_EQ(player->EngineState.currentRow, row);
  EXPECT_EQ(player->Channels[0].tickInRow, ticks + 10);
}

TEST_F(Rows, ExtendedInstrumentPicksTheSampleFromItsNoteMap) {
  std::vector<std::vector<s3m::Cell>> rows(3);
  rows[0] = {At(0, s3m::Note(4, 0), 1)};
  rows[1] = {At(0, s3m::Note(4, 1), 1)};
  rows[2] = {At(0, s3m::Note(4, 2), 1)};
  s3m::Module m = OnePatternSong(1, rows);
  m.initialSpeed = 1;
  Start(m);
  // No reader makes extended instruments: one is put in place by hand.
  uint16_t segment = 0, largest = 0;
  ASSERT_EQ(DosAllocate(32, &segment, &largest), 0);
  uint8_t* block = FarToHost(FarPtr{0, segment});
  auto* record = reinterpret_cast<InstrumentRecord*>(block);
  *record = InstrumentRecord{};
  record->hasExtension = 1;
  record->sampleCount = 2;
  auto* extension = reinterpret_cast<InstrumentExtension*>(block + sizeof(InstrumentRecord));
  *extension = InstrumentExtension{};
  extension->noteMap[24] = 0x01;  // C-4 (note 48): sample 1; C#4 (49): sample 0
  extension->noteMap[25] = 0x05;  // D-4 (note 50): sample 5, which does not exist
  extension->volumePointCount = 2;
  auto* samples = reinterpret_cast<SampleHeader*>(block + sizeof(InstrumentRecord) + sizeof(InstrumentExtension));
  for (int i = 0; i < 2; ++i) {
    samples[i] = SampleHeader{};
    samples[i].cardAddress = i == 0 ? 0x100 : 0x2000;
    samples[i].sampleEnd = 100;
    samples[i].defaultVolume = i == 0 ? 20 : 40;
    samples[i].pitchFactor = 4096;
    samples[i].panning = i == 0 ? 0x10 : 0x30;
  }
  player->SongHeader.instrumentTable[0] = FarPtr{0, segment};

  ChannelState& ch = player->Channels[0];
  NextRow();
  EXPECT_EQ(ch.instrumentKind, 1);
  EXPECT_EQ(ch.volEnvCount, 2);
  EXPECT_EQ(ch.sampleIndex, 1);
  EXPECT_EQ(ch.startAddress, 0x2000u);
  EXPECT_EQ(ch.volume, 40);
  EXPECT_EQ(ch.pan, 0x30);
  NextRow();
  EXPECT_EQ(ch.sampleIndex, 0);
  EXPECT_EQ(ch.startAddress, 0x100u);
  EXPECT_EQ(ch.endAddress, 0x100u + 100);
  EXPECT_EQ(ch.pan, 0x10);
  NextRow();
  EXPECT_EQ(ch.sampleIndex, 5);
  EXPECT_EQ(ch.volume, 0);
  EXPECT_EQ(ch.startAddress, 0u);
  EXPECT_EQ(ch.instrumentKind, 0);
  player->SongHeader.instrumentTable[0] = FarPtr{0, 0};
  DosFree(segment);
}

TEST_F(Rows, SixteenBitSampleAddressesAndTransposition) {
  s3m::Module m = OnePatternSong(1, {{At(0, s3m::Note(4, 9), 1)}});
  m.initialSpeed = 1;
  Start(m);
  SampleHeader* s = SampleAt(0, 0);
  ASSERT_NE(s, nullptr);
  s->cardAddress = 0x4000A;
  s->sampleEnd = 0x100;
  s->loopStart = 0x10;
  s->loopType = 2;
  s->is16Bit = 1;
  s->relativeNote = 0xF5;  // five semitones up, one octave down
  ASSERT_EQ(player->FreqNumerator, 0x50000u);
  NextRow();
  ChannelState& ch = player->Channels[0];
  // Word addresses inside the 256 KiB bank.
  EXPECT_EQ(ch.startAddress, 0x40005u);
  EXPECT_EQ(ch.endAddress, 0x40085u);
  EXPECT_EQ(ch.loopAddress, 0x4000Du);
  EXPECT_EQ(ch.endOffset, 0x80u);  // the sample offset counts samples: 128 words
  EXPECT_EQ(ch.loopMode, 2);
  EXPECT_EQ(ch.sixteenBit, 1);
  // A-4 + 5 semitones carries into octave 5, less one octave: D-4.
  EXPECT_EQ(ch.transposeSemitones, 5);
  EXPECT_EQ(ch.transposeOctaves, -1);
  EXPECT_EQ(ch.pitchSemitone, 2);
  EXPECT_EQ(ch.pitchOctave, 4);
  EXPECT_EQ(ch.noteSemitone, 9);
  EXPECT_EQ(ch.noteOctave, 4);
  EXPECT_EQ(ch.period, 1525u);
  EXPECT_EQ(ch.frequency, 0x50000 / 1525);
  EXPECT_EQ(ch.portaTarget, 1525u);
}

TEST_F(Rows, TonePortamentoWithAnInstrumentAndTheKeepVoiceFlag) {
  struct Case {
    uint8_t keepVoice;
    uint8_t instrument;  // 1-based in the cell; 9 does not exist
    uint16_t volume;
    uint32_t startAddress;  // 0: silenced; 1: kept from row 0; 2: the reloaded sample's
    uint16_t instrumentAfter;
  };
  for (Case c : {Case{1, 1, 48, 1, 0}, Case{0, 1, 10, 2, 0}, Case{1, 9, 48, 1, 0}, Case{0, 9, 0, 0, 0}}) {
    std::vector<std::vector<s3m::Cell>> rows(4);
    rows[0] = {At(0, s3m::Note(4, 0), 1)};
    rows[1] = {Vol(0, 20)};
    rows[2] = {At(0, s3m::Note(4, 4), c.instrument, 'G', 0x10)};
    s3m::Module m = OnePatternSong(1, rows);
    m.instruments[0].volume = 48;
    m.initialSpeed = 1;
    Start(m);
    player->SongHeader.portaKeepsVoice = c.keepVoice;
    ChannelState& ch = player->Channels[0];
    NextRow();
    const uint32_t first = ch.startAddress;
    NextRow();
    ASSERT_EQ(ch.volume, 20);
    SampleHeader* s = SampleAt(0, 0);
    s->defaultVolume = 10;
    s->cardAddress += 0x40;
    ch.voiceRequest = 0;
    NextRow();
    const uint32_t expected = c.startAddress == 0 ? 0 : (c.startAddress == 1 ? first : first + 0x40);
    EXPECT_EQ(ch.volume, c.volume) << int(c.keepVoice) << " " << int(c.instrument);
    EXPECT_EQ(ch.baseVolume, c.volume) << int(c.keepVoice) << " " << int(c.instrument);
    EXPECT_EQ(ch.startAddress, expected) << int(c.keepVoice) << " " << int(c.instrument);
    EXPECT_EQ(ch.instrument, c.instrumentAfter);
    EXPECT_EQ(ch.voiceRequest, 0) << "a portamento note is not struck";
    EXPECT_EQ(ch.period, 1712u);
    player->SongHeader.portaKeepsVoice = 0;
    TearDown();
  }
}

}  // namespace
