#include "tests/support/load_rig.h"

#include <cstring>

#include "player/device/card.h"
#include "player/device/upload.h"
#include "player/loading/loader.h"
#include "player/loading/s3m.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"

namespace testing_support {

LoadRig::LoadRig(std::map<std::string, std::vector<uint8_t>> files, CardKind k, uint16_t base) : kind(k) {
  vpc::MachineConfig config;
  config.gusBases.clear();
  if (kind == CardKind::Real) config.gusBases.push_back(base);
  config.dosDirectory = "/nonexistent-dos-directory";
  config.builtinFiles = std::move(files);
  machine = std::make_unique<vpc::Machine>(config);
  machine->MakeCurrent();
  if (kind == CardKind::Fake) fake = std::make_unique<FakeCard>(*machine, base);
  ResetPlayer();
  player->CardConfig.basePort = base;
}

uint8_t LoadRig::Load(const std::string& name, uint32_t offset, uint8_t useDma) {
  std::vector<uint8_t> pascal;
  pascal.push_back(static_cast<uint8_t>(name.size()));
  pascal.insert(pascal.end(), name.begin(), name.end());
  return LoadModule(pascal.data(), offset, useDma);
}

std::vector<uint8_t>& LoadRig::Dram() { return fake ? fake->dram : machine->gus()->Dram(); }

uint8_t LoadRig::CardByte(uint32_t address) { return Dram()[address & 0xFFFFF]; }

bool RealCardAnswers() {
  vpc::MachineConfig config;
  config.gusBases = {0x220};
  vpc::Machine m(config);
  m.MakeCurrent();
  player->CardConfig.basePort = 0x220;
  CardPoke(0x1234, 0x5A);
  bool ok = m.gus()->Dram()[0x1234] == 0x5A && CardPeek(0x1234) == 0x5A;
  return ok;
}

}  // namespace testing_support
