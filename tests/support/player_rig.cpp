#include "tests/support/player_rig.h"

#include <gtest/gtest.h>

#include "player/player.h"
#include "player/state.h"

namespace testing_support {

PlayerRig::~PlayerRig() { Clear(); }

void PlayerRig::Clear() {
  if (machine) {
    machine->MakeCurrent();
    FreeModule();
  }
  ResetPlayer();
  fake.reset();
  machine.reset();
}

vpc::Machine& PlayerRig::Boot(RigOptions options) {
  vpc::MachineConfig config;
  config.gusBases = options.cards;
  config.lowPass = options.lowPass;
  config.dosDirectory = options.dosDirectory;
  config.builtinFiles = std::move(options.files);
  config.arguments = std::move(options.arguments);
  machine = std::make_unique<vpc::Machine>(config);
  if (options.givePlayer) {
    EXPECT_TRUE(options.givePlayer(*machine));
  }
  machine->MakeCurrent();
  ResetPlayer();
  uint16_t base = options.cards.empty() ? 0x220 : options.cards.front();
  if (options.fakeCard != 0) {
    fake = std::make_unique<FakeCard>(*machine, options.fakeCard);
    base = options.fakeCard;
  }
  if (options.setCard) {
    SetCardBase(base);
    SetCardIrq(0);
    SetCardDma(0);
  }
  startTime = machine->Now();
  return *machine;
}

uint8_t PlayerRig::Load(const s3m::Module& module, RigOptions options) {
  return LoadBytes(s3m::Write(module), "TEST.S3M", std::move(options));
}

uint8_t PlayerRig::LoadBytes(std::vector<uint8_t> bytes, const std::string& name, RigOptions options) {
  options.files[name] = std::move(bytes);
  Boot(std::move(options));
  return LoadFile(name);
}

uint8_t PlayerRig::LoadFile(const std::string& name, uint32_t offset, uint8_t useDma) {
  std::vector<uint8_t> pascal;
  pascal.push_back(static_cast<uint8_t>(name.size()));
  pascal.insert(pascal.end(), name.begin(), name.end());
  return LoadModule(pascal.data(), offset, useDma);
}

void PlayerRig::Play(const s3m::Module& module, int8_t separation) {
  ASSERT_EQ(Load(module), kLoadOk);
  Start(0x30, separation, 0);
  ASSERT_EQ(player->EngineState.installed, 1);
}

void PlayerRig::Start(uint8_t amplification, int8_t separation, uint8_t useCardTimer) {
  machine->MakeCurrent();
  StartPlayback(amplification, separation, useCardTimer);
  startTime = machine->Now();
}

bool PlayerRig::NextTick() {
  for (int i = 0; i < 8000; ++i) {
    const uint32_t before = player->EngineState.SyncCounter;
    machine->Spend(250'000);
    if (player->EngineState.SyncCounter != before && player->EngineState.subTick == 0) return true;
  }
  return false;
}

void PlayerRig::RunTicks(int n) {
  for (int i = 0; i < n; ++i) ASSERT_TRUE(NextTick());
}

bool PlayerRig::RowTick() {
  const EngineStateRecord& e = player->EngineState;
  return e.speed != 0 && e.tickCountdown == e.speed;
}

void PlayerRig::NextRow() {
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(NextTick());
    if (RowTick()) return;
  }
  FAIL() << "no row tick";
}

void PlayerRig::RunToRow(int row) {
  for (int i = 0; i <= row; ++i) NextRow();
}

void PlayerRig::RunTo(vpc::Nanos t) {
  machine->MakeCurrent();
  machine->RunUntil(startTime + t);
}

s3m::Cell At(int channel, uint8_t note, uint8_t instrument, char command, uint8_t info, uint8_t volume) {
  s3m::Cell c;
  c.channel = channel;
  c.note = note;
  c.instrument = instrument;
  c.command = command ? s3m::Cmd(command) : 0;
  c.info = info;
  c.volume = volume;
  return c;
}

s3m::Cell Fx(int channel, char command, uint8_t info) { return At(channel, s3m::kNoNote, 0, command, info); }

s3m::Cell Vol(int channel, uint8_t volume) { return At(channel, s3m::kNoNote, 0, 0, 0, volume); }

}  // namespace testing_support
