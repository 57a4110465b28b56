// The picture of each scene for `--stills scenes`.
//
// The rule: a scene's still is the picture when its actions are done (after
// its caption or picture has faded in). A scene whose actions end on a screen
// of one colour (a caption that flashes and goes again, a fade-out, a stretch
// that takes the picture off the screen) is shown instead at the moment of
// its actions where the most was lit since the screen was last dark: the end
// of a flash's fade-in, the start of a fade-out or of a stretch.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "host/common/pictures.h"
#include "machine/machine.h"

namespace hx {

class SceneStills {
 public:
  explicit SceneStills(vpc::Machine& machine) : machine_(machine) {}
  // A scene's actions begin.
  void Begin();
  // A frame's display starts while they run.
  void Frame();
  // The actions are done: what the scene's still is made of into `out`.
  void End(StillSource& out);

 private:
  uint64_t Lit();
  void Recount(const uint8_t* memory, uint8_t register9);
  void CountShown(uint8_t register9);
  vpc::Machine& machine_;
  vpc::Vga::GraphicsState best_;
  uint64_t bestLit_ = 0;
  bool haveBest_ = false;
  bool dark_ = false;  // the screen went dark since the best frame
  // What the histogram was counted from, and how many scan lines show each
  // byte of it with that register 9.
  std::vector<uint8_t> memory_;
  uint8_t register9_ = 0;
  bool counted_ = false;
  std::vector<uint8_t> shown_;
  int shownFor_ = -1;  // the register 9 shown_ was counted for
  // Counts the changes of video memory seen; which one best_ holds.
  uint64_t memoryVersion_ = 0;
  uint64_t keptVersion_ = 0;
  std::array<size_t, 256> changedBlocks_{};
  std::array<uint64_t, 256> histogram_{};
};

}  // namespace hx
