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

// A cell for the writer: channel, note, instrument (1-based, 0 none),
// command letter (0 none), parameter, volume (255 none).
inline s3m::Cell At(int channel, uint8_t note, uint8_t instrument, char command = 0, uint8_t info = 0,
                    uint8_t volume = 255) {
  s3m::Cell c;
  c.channel = channel;
  c.note = note;
  c.instrument = instrument;
  c.command = command ? s3m::Cmd(command) : 0;
  c.info = info;
  c.volume = volume;
  return c;
}

// Only an effect.
inline s3m::Cell Fx(int channel, char command, uint8_t info) {
  return At(channel, s3m::kNoNote, 0, command, info);
}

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

class PlaybackTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (machine) {
      machine->MakeCurrent();
      FreeModule();
    }
    ResetPlayer();
    machine.reset();
  }

  // Builds the machine offering `module` as TEST.S3M and loads it.
  uint8_t Load(const s3m::Module& module) {
    vpc::MachineConfig config;
    config.gusBases = {0x220};
    config.lowPass = false;
    config.builtinFiles["TEST.S3M"] = s3m::Write(module);
    machine = std::make_unique<vpc::Machine>(config);
    machine->MakeCurrent();
    SetCardBase(0x220);
    SetCardIrq(0);
    SetCardDma(0);
    player->EngineState.panningEnabled = 1;
    player->EngineState.speedZeroStops = 1;
    static const uint8_t kName[] = "\x08TEST.S3M";
    return LoadModule(kName, 0, 0);
  }

  // Loads and starts on the PC timer with gain 1 and separation 24h.
  void Play(const s3m::Module& module, int8_t separation = 0x24) {
    ASSERT_EQ(Load(module), kLoadOk);
    StartPlayback(0x30, separation, 0);
    ASSERT_EQ(player->EngineState.installed, 1);
  }

  // Runs until the next tick has been processed (stops right after the
  // interrupt that ran it). False when no tick comes within a second.
  bool NextTick() {
    for (int i = 0; i < 8000; ++i) {
      const uint32_t before = player->EngineState.SyncCounter;
      machine->Spend(250'000);
      if (player->EngineState.SyncCounter != before && player->EngineState.subTick == 0) return true;
    }
    return false;
  }

  void RunTicks(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(NextTick());
  }

  // Whether the tick just processed was a row tick.
  static bool RowTick() { return player->EngineState.speed != 0 && player->EngineState.tickCountdown == player->EngineState.speed; }

  // Runs until the next row tick has been processed.
  void NextRow() {
    for (int i = 0; i < 1000; ++i) {
      ASSERT_TRUE(NextTick());
      if (RowTick()) return;
    }
    FAIL() << "no row tick";
  }

  // Runs to row tick `row` of the song (counting from the first row, 0).
  void RunToRow(int row) {
    for (int i = 0; i <= row; ++i) NextRow();
  }

  std::unique_ptr<vpc::Machine> machine;
};

}  // namespace playertest
