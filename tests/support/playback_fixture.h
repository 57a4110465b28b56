// A machine with a card, a fixture song offered as a file, loaded and played
// on the PC timer; helpers to run the song tick by tick and row by row.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "machine/machine.h"
#include "player/engine/state.h"
#include "player/player.h"
#include "player/state.h"
#include "tests/support/player_rig.h"
#include "tools/s3m/s3m_writer.h"

namespace playertest {

// A looped 8-bit square wave, unsigned as the file stores it.
inline s3m::Instrument SquareSample(uint32_t length = 2000, uint8_t volume = 64, uint32_t rate = 8363) {
  s3m::Instrument in;
  in.name = "square";
  in.data.resize(length);
  for (uint32_t i = 0; i < length; ++i) in.data[i] = (i / 16) % 2 ? 0xC0 : 0x40;
  in.loop = true;
  in.loopStart = 0;
  in.loopEnd = length;
  in.volume = volume;
  in.c2Rate = rate;
  return in;
}

using testing_support::At;
using testing_support::Fx;
using testing_support::Vol;

// Rows given by index: each entry is (row, cells).
struct RowCells {
  int row;
  std::vector<s3m::Cell> cells;
};

inline s3m::Pattern MakePattern(const std::vector<RowCells>& rows) {
  s3m::Pattern p;
  p.rows.resize(64);
  for (const RowCells& r : rows) p.rows.at(r.row) = r.cells;
  return p;
}

// A song of `patterns`, order list `orders`, one square instrument (or those given).
inline s3m::Module MakeSong(std::vector<s3m::Pattern> patterns, std::vector<uint8_t> orders, int channels = 4,
                            uint8_t speed = 6, uint8_t tempo = 125) {
  s3m::Module m(channels);
  m.name = "effects fixture";
  m.orders = std::move(orders);
  m.initialSpeed = speed;
  m.initialTempo = tempo;
  m.instruments.push_back(SquareSample());
  m.patterns = std::move(patterns);
  return m;
}

// One write to a card register, as the trace shows it.
struct CardWrite {
  uint8_t voice;
  uint8_t reg;
  uint16_t value;
};

// The card register writes among the trace records (card at 220h).
inline std::vector<CardWrite> CardWrites(const std::vector<vpc::TraceRecord>& records, uint16_t base = 0x220) {
  std::vector<CardWrite> out;
  uint8_t voice = 0;
  uint8_t reg = 0;
  for (const vpc::TraceRecord& r : records) {
    if (r.kind == vpc::TraceKind::Out8 && r.port == base + 0x102) voice = static_cast<uint8_t>(r.value);
    if (r.kind == vpc::TraceKind::Out8 && r.port == base + 0x103) reg = static_cast<uint8_t>(r.value);
    if (r.kind == vpc::TraceKind::Out8 && r.port == base + 0x105)
      out.push_back(CardWrite{voice, reg, static_cast<uint16_t>(r.value)});
    if (r.kind == vpc::TraceKind::Out16 && r.port == base + 0x104)
      out.push_back(CardWrite{voice, reg, static_cast<uint16_t>(r.value)});
  }
  return out;
}

// A test on the rig: a machine with a card, a fixture song offered as a file,
// loaded and played on the PC timer.
class PlaybackTest : public ::testing::Test, public testing_support::PlayerRig {
 protected:
  void TearDown() override { Clear(); }
};

}  // namespace playertest
