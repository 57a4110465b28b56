#include "libhalvex/module_setup.h"

#include <cstring>

#include "player/player.h"

namespace hx {

std::string NameAt(FarPtr at, int n) {
  const uint8_t* p = FarToHost(at);
  std::string name;
  for (int i = 0; i < n && p[i] != 0; ++i) name.push_back(static_cast<char>(p[i] >= 32 && p[i] < 127 ? p[i] : '.'));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

std::string SongName() { return NameAt(GetSongName(), 28); }

LoadOutcome SetUpAndLoad(const std::string& dosName, bool exact, bool laterCard) {
  LoadOutcome out;
  SetExactMode(exact ? 1 : 0);
  SetCardModel(laterCard ? 1 : 0);
  if (DetectCard() != 0) {
    out.card = false;
    return out;
  }
  SetCardIrq(7);
  SetCardDma(1);
  SetCardBase(GetCardBase());
  uint8_t name[256];
  const size_t length = dosName.size() < 255 ? dosName.size() : 255;
  name[0] = static_cast<uint8_t>(length);
  std::memcpy(name + 1, dosName.data(), length);
  out.result = LoadModule(name, 0, 1);
  return out;
}

}  // namespace hx
