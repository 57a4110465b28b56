// IT fixtures: a song of one pattern and looped instruments, and a machine
// that loads it and plays it tick by tick.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "machine/machine.h"
#include "player/engine/state.h"
#include "player/player.h"
#include "player/state.h"
#include "tools/it/it_writer.h"

namespace ittest {

inline it::Cell At(int channel, uint8_t note, uint8_t instrument, uint8_t volume = it::kNoVolume, char command = 0,
                   uint8_t param = 0) {
  return it::Cell{channel, note, instrument, volume, command ? it::Fx(command) : uint8_t{0}, param};
}

inline it::Cell Fx(int channel, char command, uint8_t param) { return At(channel, it::kNoNote, 0, it::kNoVolume, command, param); }

inline it::Pattern Rows(int rows, std::vector<std::pair<int, it::Cell>> cells) {
  it::Pattern p;
  p.rows = rows;
  p.cells.resize(static_cast<size_t>(rows));
  for (auto& [row, cell] : cells) p.cells.at(static_cast<size_t>(row)).push_back(cell);
  return p;
}

// An instrument playing sample 1 on every key.
inline it::Instrument Instrument(uint8_t newNoteAction = 0, uint16_t fadeout = 0, uint8_t sample = 1) {
  it::Instrument ins;
  ins.name = "square";
  ins.newNoteAction = newNoteAction;
  ins.fadeout = fadeout;
  ins.sample = sample;
  return ins;
}

// One 64-row pattern of the cells given, in instrument mode with one looped
// square sample and the instruments given.
inline it::Module Song(std::vector<std::pair<int, it::Cell>> cells, std::vector<it::Instrument> instruments) {
  it::Module m;
  m.name = "fixture";
  m.flags = 0x01 | 0x04 | 0x08;
  m.orders = {0};
  m.patterns.push_back(Rows(64, std::move(cells)));
  m.instruments = std::move(instruments);
  m.samples.push_back(it::SquareSample());
  return m;
}

class ItPlayback : public ::testing::Test {
 protected:
  void TearDown() override {
    if (machine) {
      machine->MakeCurrent();
      StopPlayback();
      FreeModule();
    }
    ResetPlayer();
    machine.reset();
  }

  uint8_t Load(const it::Module& module) {
    vpc::MachineConfig config;
    config.gusBases = {0x220};
    config.lowPass = false;
    config.builtinFiles["TEST.IT"] = it::Write(module);
    machine = std::make_unique<vpc::Machine>(config);
    machine->MakeCurrent();
    SetCardBase(0x220);
    SetCardIrq(0);
    SetCardDma(0);
    static const uint8_t kName[] = "\x07TEST.IT";
    return LoadModule(kName, 0, 0);
  }

  void Play(const it::Module& module) {
    ASSERT_EQ(Load(module), kLoadOk);
    StartPlayback(0x30, 0x24, 0);
    ASSERT_EQ(player->EngineState.installed, 1);
  }

  // Runs until the next tick has been processed (right after its interrupt).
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

  static bool RowTick() {
    return player->EngineState.speed != 0 && player->EngineState.tickCountdown == player->EngineState.speed;
  }

  // Runs to the row tick of song row `row` from the start.
  void RunToRow(int row) {
    for (int r = 0; r <= row; ++r) {
      for (int i = 0;; ++i) {
        ASSERT_LT(i, 1000) << "no row tick";
        ASSERT_TRUE(NextTick());
        if (RowTick()) break;
      }
    }
  }

  // Runs to the next row tick.
  void NextRow() { RunToRow(0); }

  static ChannelState& Channel(int n) { return player->Channels[n]; }
  static const VoiceEntry& Voice(int v) { return player->Voices[v]; }
  static ChannelState& Background(int v) { return player->BackgroundVoices[v]; }
  // The card voices that hold background notes of the channel.
  static std::vector<int> BackgroundOf(int channel) {
    std::vector<int> out;
    for (int v = 0; v < kCardVoices; ++v) {
      if (player->Voices[v].use == kVoiceBackground && player->Voices[v].owner == channel) out.push_back(v);
    }
    return out;
  }

  std::unique_ptr<vpc::Machine> machine;
};

}  // namespace ittest
