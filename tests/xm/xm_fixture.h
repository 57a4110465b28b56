// A machine with a card offering an XM fixture as a file, loaded and played
// on the PC timer; helpers to run the song tick by tick.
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
#include "tools/xm/xm_writer.h"

namespace xmtest {

inline xm::Cell At(int channel, uint8_t note, uint8_t instrument, uint8_t volume = xm::kNoVolume, char effect = 0,
                   uint8_t param = 0) {
  return xm::Cell{channel, note, instrument, volume, effect ? xm::Fx(effect) : uint8_t{0}, param};
}

inline xm::Cell Fx(int channel, char effect, uint8_t param) { return At(channel, xm::kNoNote, 0, 0, effect, param); }

// A pattern of `rows` rows holding the cells given by row.
inline xm::Pattern Rows(int rows, std::vector<std::pair<int, xm::Cell>> cells) {
  xm::Pattern p;
  p.rows = rows;
  p.cells.resize(static_cast<size_t>(rows));
  for (auto& [row, cell] : cells) p.cells.at(static_cast<size_t>(row)).push_back(cell);
  return p;
}

inline xm::Instrument Looped(xm::Sample s = xm::SquareSample()) {
  xm::Instrument ins;
  ins.name = "square";
  ins.samples.push_back(std::move(s));
  return ins;
}

// One 64-row pattern of the cells given, one looped square instrument.
inline xm::Module Song(std::vector<std::pair<int, xm::Cell>> cells, int channels = 2, bool linear = true) {
  xm::Module m;
  m.name = "fixture";
  m.channels = static_cast<uint16_t>(channels);
  m.flags = linear ? 1 : 0;
  m.orders = {0};
  m.speed = 6;
  m.tempo = 125;
  m.patterns.push_back(Rows(64, std::move(cells)));
  m.instruments.push_back(Looped());
  return m;
}

class XmPlayback : public ::testing::Test {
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

  uint8_t Load(const xm::Module& module) {
    vpc::MachineConfig config;
    config.gusBases = {0x220};
    config.lowPass = false;
    config.builtinFiles["TEST.XM"] = xm::Write(module);
    machine = std::make_unique<vpc::Machine>(config);
    machine->MakeCurrent();
    SetCardBase(0x220);
    SetCardIrq(0);
    SetCardDma(0);
    static const uint8_t kName[] = "\x07TEST.XM";
    return LoadModule(kName, 0, 0);
  }

  void Play(const xm::Module& module) {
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

  // Runs to the next row tick.
  void NextRow() { RunToRow(0); }

  // Runs row + 1 row ticks: from the start, to the row tick of song row `row`.
  void RunToRow(int row) {
    for (int r = 0; r <= row; ++r) {
      for (int i = 0;; ++i) {
        ASSERT_LT(i, 1000) << "no row tick";
        ASSERT_TRUE(NextTick());
        if (RowTick()) break;
      }
    }
  }

  static ChannelState& Channel(int n) { return player->Channels[n]; }

  std::unique_ptr<vpc::Machine> machine;
};

}  // namespace xmtest
