// A machine with a module file on offer and a card (the register-recording
// stand-in or the machine's own), for tests of loading and upload.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "tests/support/fake_card.h"
#include "tests/support/player_rig.h"

namespace testing_support {

enum class CardKind { Fake, Real };

struct LoadRig : PlayerRig {
  // files: name -> bytes offered in the DOS directory.
  explicit LoadRig(std::map<std::string, std::vector<uint8_t>> files = {}, CardKind kind = CardKind::Fake,
                   uint16_t base = 0x220);

  // LoadModule with a length-prefixed copy of the name.
  uint8_t Load(const std::string& name, uint32_t offset = 0, uint8_t useDma = 0) {
    return LoadFile(name, offset, useDma);
  }
  uint8_t CardByte(uint32_t address);
  vpc::ZeroedBytes& Dram();
  uint16_t LargestFree() { return machine->dos().LargestFree(); }

  CardKind kind;
};

// Whether the machine's own card emulation answers (register and card memory).
bool RealCardAnswers();

}  // namespace testing_support
