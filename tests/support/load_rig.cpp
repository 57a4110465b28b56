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
  RigOptions options;
  options.cards.clear();
  if (kind == CardKind::Real) options.cards.push_back(base);
  if (kind == CardKind::Fake) options.fakeCard = base;
  options.files = std::move(files);
  Boot(std::move(options));
}

vpc::ZeroedBytes& LoadRig::Dram() { return fake ? fake->dram : machine->gus()->Dram(); }

uint8_t LoadRig::CardByte(uint32_t address) { return Dram()[address & 0xFFFFF]; }

bool RealCardAnswers() {
  PlayerRig rig;
  rig.Boot();
  CardPoke(0x1234, 0x5A);
  return rig.machine->gus()->Dram()[0x1234] == 0x5A && CardPeek(0x1234) == 0x5A;
}

}  // namespace testing_support
