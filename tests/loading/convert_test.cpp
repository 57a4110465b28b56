// S3M cells into internal effect codes, and rows into the packed form.
#include <gtest/gtest.h>

#include <cstring>

#include "player/loading/loader.h"
#include "player/loading/s3m.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"
#include "tests/support/load_rig.h"
#include "tools/s3m/s3m_writer.h"

using testing_support::LoadRig;

namespace {

struct EffectCase {
  const char* what;
  char command;  // letter, or 0 for none
  uint8_t parameter;
  uint8_t before;  // an earlier parameter on the channel (0: none)
  uint8_t effect;
  uint8_t result;
};

TEST(Conversion, EffectCommands) {
  const EffectCase cases[] = {
      {"A speed", 'A', 0x06, 0, kFxSetSpeed, 0x06},
      {"B jump", 'B', 0x03, 0, kFxPositionJump, 0x03},
      {"C decimal row", 'C', 0x32, 0, kFxPatternBreak, 32},
      {"C 0x99", 'C', 0x99, 0, kFxPatternBreak, 99},
      {"D 0F plain", 'D', 0x0F, 0, kFxVolumeSlide, 0x0F},
      {"D F0 plain", 'D', 0xF0, 0, kFxVolumeSlide, 0xF0},
      {"D 3F fine up", 'D', 0x3F, 0, kFxFineVolumeSlideUp, 0x03},
      {"D F3 fine down", 'D', 0xF3, 0, kFxFineVolumeSlideDown, 0x03},
      {"D 12 plain keeps low nibble", 'D', 0x12, 0, kFxVolumeSlide, 0x02},
      {"D 00 after D 5F", 'D', 0x00, 0x5F, kFxFineVolumeSlideUp, 0x00},
      {"D 00 after D F2", 'D', 0x00, 0xF2, kFxFineVolumeSlideDown, 0x00},
      {"E coarse", 'E', 0x20, 0, kFxPortamentoDown, 0x20},
      {"E E5 extra fine", 'E', 0xE5, 0, kFxExtraFinePortamentoDown, 0x05},
      {"E F5 fine", 'E', 0xF5, 0, kFxFinePortamentoDown, 0x05},
      {"E 00 after EF3", 'E', 0x00, 0xF3, kFxFinePortamentoDown, 0x00},
      // The slide parameter's bounds: up to DFh coarse, E0h..EFh extra fine, F0h on fine.
      {"E DF coarse", 'E', 0xDF, 0, kFxPortamentoDown, 0xDF},
      {"E E0 extra fine", 'E', 0xE0, 0, kFxExtraFinePortamentoDown, 0x00},
      {"E EF extra fine", 'E', 0xEF, 0, kFxExtraFinePortamentoDown, 0x0F},
      {"E F0 fine", 'E', 0xF0, 0, kFxFinePortamentoDown, 0x00},
      {"F DF coarse", 'F', 0xDF, 0, kFxPortamentoUp, 0xDF},
      {"F E0 extra fine", 'F', 0xE0, 0, kFxExtraFinePortamentoUp, 0x00},
      {"F EF extra fine", 'F', 0xEF, 0, kFxExtraFinePortamentoUp, 0x0F},
      {"F F0 fine", 'F', 0xF0, 0, kFxFinePortamentoUp, 0x00},
      {"F coarse", 'F', 0x20, 0, kFxPortamentoUp, 0x20},
      {"F E1", 'F', 0xE1, 0, kFxExtraFinePortamentoUp, 0x01},
      {"F F1", 'F', 0xF1, 0, kFxFinePortamentoUp, 0x01},
      {"G", 'G', 0x10, 0, kFxTonePortamento, 0x10},
      {"H 40: depth 0 clears", 'H', 0x40, 0, kFxVibrato, 0x00},
      {"H 41", 'H', 0x41, 0, kFxVibrato, 0x41},
      {"I", 'I', 0x21, 0, kFxTremor, 0x21},
      {"J", 'J', 0x37, 0, kFxArpeggio, 0x37},
      {"K", 'K', 0x04, 0, kFxVibratoVolumeSlide, 0x04},
      {"L", 'L', 0x40, 0, kFxTonePortamentoVolumeSlide, 0x40},
      {"M none", 'M', 0x12, 0, kNoEffect, 0x12},
      {"O", 'O', 0x80, 0, kFxSampleOffset, 0x80},
      {"Q", 'Q', 0x13, 0, kFxRetrigger, 0x13},
      {"R", 'R', 0x44, 0, kFxTremolo, 0x44},
      {"S B2 pattern loop", 'S', 0xB2, 0, kFxPatternLoop, 0x82},
      {"S 8C panning", 'S', 0x8C, 0, kFxSetPanning, 0xCC},
      {"S 00 after SD3", 'S', 0x00, 0xD3, kFxNoteDelay, 0x03},
      {"S 51 no code", 'S', 0x51, 0, kNoEffect, 0x01},
      {"S C2 note cut", 'S', 0xC2, 0, kFxNoteCut, 0x02},
      {"T", 'T', 0x80, 0, kFxSetTempo, 0x80},
      {"U", 'U', 0x12, 0, kFxFineVibrato, 0x12},
      {"V", 'V', 0x30, 0, kFxSetGlobalVolume, 0x30},
      {"X 80", 'X', 0x80, 0, kFxSetPanning, 0xFF},
      {"X 40", 'X', 0x40, 0, kFxSetPanning, 0x7F},
      {"X A4 surround", 'X', 0xA4, 0, kFxSetPanning, 0x7F},
      {"X 00", 'X', 0x00, 0, kFxSetPanning, 0x00},
      {"X 81 out of range", 'X', 0x81, 0, kNoEffect, 0x81},
      {"Z 0F", 'Z', 0x0F, 0, kFxSetPanning, 0xFF},
      {"Z 12 kept to 8 bits", 'Z', 0x12, 0, kFxSetPanning, 0x32},
      {"no command, parameter kept", 0, 0x05, 0, kNoEffect, 0x05},
  };
  for (const EffectCase& c : cases) {
    SCOPED_TRACE(c.what);
    ResetPlayer();
    Cell cell = kEmptyCell;
    if (c.before != 0) ConvertCell(3, c.command == 0 ? 1 : s3m::Cmd(c.command), c.before, &cell);
    cell = kEmptyCell;
    ConvertCell(3, c.command == 0 ? 0 : s3m::Cmd(c.command), c.parameter, &cell);
    EXPECT_EQ(cell.effect, c.effect);
    EXPECT_EQ(cell.parameter, c.result);
  }
}

TEST(Conversion, CommandsAbove26HaveNoEffect) {
  for (int command : {27, 100, 127, 128, 129, 155, 255}) {
    SCOPED_TRACE(command);
    Cell cell = kEmptyCell;
    ConvertCell(0, static_cast<uint8_t>(command), 0x12, &cell);
    EXPECT_EQ(cell.effect, kNoEffect);
  }
}

struct PackCase {
  const char* what;
  std::vector<std::pair<int, Cell>> cells;
  std::vector<uint8_t> bytes;
};

TEST(Packing, RowsByteForByte) {
  const PackCase cases[] = {
      {"empty row", {}, {0x00}},
      {"note, instrument 0, slide",
       {{2, {0x50, 0x00, kFxVolumeSlide, 0x0F, 0xFF}}},
       {0x62, 0x50, 0x00, 0x8A, 0x0F, 0x00}},
      {"with volume 32", {{2, {0x50, 0x00, kFxVolumeSlide, 0x0F, 0x20}}}, {0xE2, 0x50, 0x00, 0x8A, 0x0F, 0x20, 0x00}},
      {"no effect but a parameter", {{0, {0xFF, 0xFF, kNoEffect, 0x05, 0xFF}}}, {0x40, 0xFF, 0x05, 0x00}},
      {"effect without parameter", {{31, {0xFF, 0xFF, kFxSetSpeed, 0x00, 0xFF}}}, {0x5F, 0x0F, 0x00}},
      {"instrument only", {{1, {0xFF, 0x03, kNoEffect, 0x00, 0xFF}}}, {0x21, 0xFF, 0x03, 0x00}},
      {"volume only, key off elsewhere",
       {{4, {0xFF, 0xFF, kNoEffect, 0x00, 0x40}}, {7, {0xFE, 0xFF, kNoEffect, 0x00, 0xFF}}},
       {0x84, 0x40, 0x27, 0xFE, 0xFF, 0x00}},
  };
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.what);
    Cell row[32];
    for (Cell& x : row) x = kEmptyCell;
    for (const auto& [ch, cell] : c.cells) row[ch] = cell;
    uint8_t out[kMaxPackedRow];
    uint16_t n = PackCells(row, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes);
  }
}

TEST(Packing, FullRowTakes193Bytes) {
  Cell row[32];
  for (Cell& x : row) x = Cell{0x40, 0x01, kFxVolumeSlide, 0x12, 0x20};
  uint8_t out[kMaxPackedRow];
  EXPECT_EQ(PackCells(row, out), kMaxPackedRow);
}

TEST(Packing, PackRowAdvancesTheSongAndEmptiesTheRow) {
  LoadRig rig;
  ClearRowBuffer();
  player->RowBuffer[5] = Cell{0x31, 0x00, kNoEffect, 0x00, 0xFF};
  FarPtr w{0x0C, 0x2000};
  uint16_t n = PackRow(&w);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(player->SongHeader.usedChannels, 6);
  EXPECT_EQ(player->SongHeader.patternBytes, 4u);
  EXPECT_EQ(FarToLinear(w), 0x20010u);
  EXPECT_LT(w.offset, 16);
  const uint8_t* p = LinearToHost(0x2000C);
  EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{0x25, 0x31, 0x00, 0x00}));
  for (const Cell& c : player->RowBuffer) EXPECT_TRUE(CellIsEmpty(c));
}

// PackRow writes what PackCells makes of the same row, wherever its last
// cell is: on either side of each group of eight, in the upper channels,
// at the very end.
TEST(Packing, PackRowWritesTheCellsOfEveryChannel) {
  LoadRig rig;
  const std::vector<std::vector<int>> rows = {{}, {0}, {7}, {8}, {3, 15}, {16}, {31}, {32}, {2, 39}, {40, 55}, {63}, {0, 8, 16, 24, 32, 40, 48, 56, 63}};
  for (const std::vector<int>& channels : rows) {
    SCOPED_TRACE(channels.empty() ? -1 : channels.back());
    ClearRowBuffer();
    for (int ch : channels) player->RowBuffer[ch] = Cell{static_cast<uint8_t>(0x30 + ch % 12), 0x01, kFxVolumeSlide, static_cast<uint8_t>(ch), 0xFF};
    Cell row[kMaxSongChannels];
    std::memcpy(row, player->RowBuffer, sizeof row);
    uint8_t expected[kMaxPackedSongRow];
    const uint16_t size = PackCells(row, expected, kMaxSongChannels);
    FarPtr w{0, 0x2000};
    EXPECT_EQ(PackRow(&w), size);
    const uint8_t* p = LinearToHost(0x20000);
    EXPECT_EQ(std::vector<uint8_t>(p, p + size), std::vector<uint8_t>(expected, expected + size));
  }
}

// Converts raw S3M data at the start of TransferBuffer into a fresh block.
std::vector<uint8_t> Convert(const std::vector<uint8_t>& raw, uint16_t channelCount = 4) {
  if (!raw.empty()) std::memcpy(TransferBuffer(), raw.data(), raw.size());
  player->patternWritePointer = FarPtr{0, 0x2000};
  player->patternLimit = 0x90000;
  player->SongHeader.channelCount = channelCount;
  uint32_t before = player->SongHeader.patternBytes;
  ConvertS3MPattern(static_cast<uint16_t>(raw.size()));
  const uint8_t* p = LinearToHost(0x20000);
  return std::vector<uint8_t>(p, p + (player->SongHeader.patternBytes - before));
}

TEST(Conversion, PatternDecoding) {
  LoadRig rig;
  for (int f = 0; f < 32; ++f) player->channelMap[f] = 0xFF;
  player->channelMap[0] = 0;
  player->channelMap[3] = 1;
  player->channelMap[4] = 5;  // beyond channelCount 4: skipped
  player->channelMap[6] = 3;

  s3m::Pattern p;
  p.rows.resize(3);
  p.rows[0] = {
      {0, s3m::Note(4, 0), 0, 255, 0, 0},             // instrument 0: none
      {1, s3m::Note(4, 0), 2, 10, s3m::Cmd('A'), 3},  // file channel 1 is off
      {3, 255, 0, 255, s3m::Cmd('C'), 0x10},
      {4, s3m::Note(2, 2), 1, 64, s3m::Cmd('A'), 1},
      {6, s3m::kKeyOff, 0, 255, 0, 0},
  };
  p.rows[2] = {{6, s3m::Note(1, 11), 7, 33, s3m::Cmd('X'), 0x80}};
  std::vector<uint8_t> out = Convert(s3m::PackPattern(p));
  std::vector<uint8_t> expect = {0x20, 0x40, 0xFF,                         // ch 0: note, no instrument
                                 0x41, 0x8D, 10,                           // ch 1: break to row 10
                                 0x23, 0xFE, 0xFF, 0x00,                   // ch 3: key off; row end
                                 0x00,                                     // row 1
                                 0xE3, 0x1B, 0x06, 0x88, 0xFF, 33, 0x00};  // row 2
  expect.insert(expect.end(), 61, 0x00);
  EXPECT_EQ(out, expect);
  EXPECT_EQ(player->SongHeader.usedChannels, 4);
}

TEST(Conversion, UsedChannelsCoverTheHighestCell) {
  LoadRig rig;
  for (int f = 0; f < 32; ++f) player->channelMap[f] = static_cast<uint16_t>(f);
  s3m::Pattern p;
  p.rows = {{{0, s3m::Note(4, 0), 1, 255, 0, 0}, {5, 255, 0, 20, 0, 0}}};
  Convert(s3m::PackPattern(p), 32);
  EXPECT_EQ(player->SongHeader.usedChannels, 6);
}

TEST(Conversion, LastParameterCarriesAcrossPatterns) {
  LoadRig rig;
  for (int f = 0; f < 32; ++f) player->channelMap[f] = static_cast<uint16_t>(f);
  s3m::Pattern a;
  a.rows = {{{1, 255, 0, 255, s3m::Cmd('D'), 0x5F}}};
  s3m::Pattern b;
  b.rows = {{{1, 255, 0, 255, s3m::Cmd('D'), 0x00}}};
  Convert(s3m::PackPattern(a));
  std::vector<uint8_t> out = Convert(s3m::PackPattern(b));
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 3), (std::vector<uint8_t>{0x41, 0x1A, 0x00}));
}

TEST(Conversion, MalformedRawData) {
  LoadRig rig;
  for (int f = 0; f < 32; ++f) player->channelMap[f] = static_cast<uint16_t>(f);
  struct Case {
    const char* what;
    std::vector<uint8_t> raw;
    std::vector<uint8_t> firstRows;  // then empty rows up to 64
  };
  const Case cases[] = {
      {"no data", {}, {}},
      {"ends after two rows", {0x00, 0x00}, {0x00, 0x00}},
      {"row without its end", {0x41, 0x20}, {0x81, 0x20, 0x00}},
      {"entry cut short", {0x00, 0xA1, 0x40}, {0x00}},
      {"data after the 64th row end ignored", std::vector<uint8_t>(70, 0x00), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    player->SongHeader.patternBytes = 0;
    // Poison the buffer beyond the data: nothing there may be read.
    std::memset(TransferBuffer(), 0x61, 512);
    std::vector<uint8_t> out = Convert(c.raw);
    std::vector<uint8_t> expect = c.firstRows;
    size_t rowEnds = 0;
    for (uint8_t b : expect) rowEnds += b == 0 ? 1 : 0;
    // The sample rows above end exactly where their zero bytes are.
    expect.insert(expect.end(), 64 - rowEnds, 0x00);
    EXPECT_EQ(out, expect);
  }
}

TEST(Conversion, RowThatWouldReachTheLimitStops) {
  LoadRig rig;
  for (int f = 0; f < 32; ++f) player->channelMap[f] = static_cast<uint16_t>(f);
  std::vector<uint8_t> raw(64, 0x00);
  std::memcpy(TransferBuffer(), raw.data(), raw.size());
  player->loadError = 0;
  player->patternWritePointer = FarPtr{0, 0x2000};
  player->patternLimit = 0x20000 + 10;
  player->SongHeader.channelCount = 4;
  ConvertS3MPattern(64);
  EXPECT_EQ(player->loadError, 3);
  EXPECT_EQ(player->SongHeader.patternBytes, 10u);
}

}  // namespace
