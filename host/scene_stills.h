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

#include "machine/machine.h"

namespace hx {

class SceneStills {
 public:
  explicit SceneStills(vpc::Machine& machine) : machine_(machine) {}
  // A scene's actions begin.
  void Begin();
  // A frame's display starts while they run.
  void Frame();
  // The actions are done: the scene's still into `out`.
  void End(vpc::Frame& out);

 private:
  uint64_t Lit();
  vpc::Machine& machine_;
  vpc::Vga::GraphicsState best_;
  uint64_t bestLit_ = 0;
  bool haveBest_ = false;
  bool dark_ = false;  // the screen went dark since the best frame
  // What the histogram was counted from.
  std::vector<uint8_t> memory_;
  uint8_t register9_ = 0;
  bool counted_ = false;
  std::array<uint64_t, 256> histogram_{};
};

}  // namespace hx
