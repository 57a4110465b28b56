#include "libhalvex/module_setup.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "player/loading/song.h"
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

double SongOutputLevelDb() {
  // By doublings of the channel count from 4 to 32.
  struct Curve {
    double at[4];
  };
  static const Curve kMod{{-5.3, -9.3, -11.3, -13.3}};
  static const Curve kXm{{-7.0, -6.0, -0.5, 4.0}};
  static const Curve kS3m{{-8.0, -6.4, -4.2, -4.2}};
  // IT mixes every voice at the level its volumes give it, the mixing
  // volume (48 the tracker's own) scaling the whole; the card's voices sound
  // at the player's full table whatever their number.
  static const Curve kIt{{-7.5, -7.5, -7.5, -7.5}};
  const Curve& curve = GetFormat() == kFormatMod   ? kMod
                       : GetFormat() == kFormatS3m ? kS3m
                       : GetFormat() == kFormatIt  ? kIt
                                                   : kXm;
  const double doublings = std::clamp(std::log2(std::max<double>(GetChannelCount(), 1) / 4), 0.0, 3.0);
  const int below = std::min(static_cast<int>(doublings), 2);
  const double part = doublings - below;
  double db = curve.at[below] + (curve.at[below + 1] - curve.at[below]) * part;
  const uint8_t mixing = GetMixingVolume();
  if (mixing != 0) db += 20 * std::log10(std::max<double>(mixing, 16) / 48);
  return db;
}

void SetSongOutputLevel(vpc::Machine& machine, double gainDb) {
  machine.gus()->SetOutputLevel(std::pow(10.0, (SongOutputLevelDb() + gainDb) / 20), true);
}

}  // namespace hx
