// Scene stills: the end of a scene's actions, or its most lit frame when it
// ends dark.
#include "host/scene_stills.h"

#include <cstring>

#include "host/pictures.h"

namespace hx {

namespace {

constexpr uint32_t kGraphicsMemory = 0xA0000;
constexpr size_t kWindowBytes = 0x10000;
constexpr uint8_t kGraphicsMode = 0x13;
constexpr int kScreenWidth = 320;
constexpr int kScanLines = 400;

}  // namespace

void SceneStills::Begin() {
  haveBest_ = false;
  bestLit_ = 0;
  dark_ = false;
  Frame();  // the screen as the actions start
}

// The best frame of the last run of lit frames: a screen that goes dark and
// lights up again shows something new (the previous scene's picture cleared
// away, the scene's own caption fading in).
void SceneStills::Frame() {
  uint64_t lit = Lit();
  if (lit == 0) {
    dark_ = true;
    return;
  }
  if (dark_ || !haveBest_ || lit > bestLit_) {
    // Kept as the card's state: composed only if the scene ends dark.
    machine_.vga().SaveGraphics(best_);
    bestLit_ = lit;
    haveBest_ = true;
    dark_ = false;
  }
}

void SceneStills::End(vpc::Frame& out) {
  machine_.vga().ComposeNow(out);
  if (haveBest_ && bestLit_ > 0 && SingleColour(out)) vpc::Vga::ComposeGraphics(best_, out);
}

// How much light the screen gives: every shown pixel's red, green and blue
// from the DAC, added up. Text screens count as dark (the scenes are drawn in
// graphics mode).
uint64_t SceneStills::Lit() {
  vpc::Vga& vga = machine_.vga();
  if (vga.Mode() != kGraphicsMode) return 0;
  const uint8_t* memory = machine_.At(kGraphicsMemory);
  const uint8_t register9 = vga.Register9();
  if (!counted_ || register9 != register9_ || std::memcmp(memory_.data(), memory, kWindowBytes) != 0) {
    memory_.assign(memory, memory + kWindowBytes);
    register9_ = register9;
    counted_ = true;
    histogram_.fill(0);
    // As the card shows it: each scan line shows pixel row s / lines-per-row.
    int linesPerRow = (register9 & 0x1F) + 1;
    if (register9 & 0x80) linesPerRow *= 2;
    for (int row = 0; row * linesPerRow < kScanLines; ++row) {
      int lines = kScanLines - row * linesPerRow < linesPerRow ? kScanLines - row * linesPerRow : linesPerRow;
      uint32_t offset = static_cast<uint32_t>(row) * kScreenWidth;
      uint32_t counts[256] = {};
      for (int x = 0; x < kScreenWidth; ++x) ++counts[memory_[(offset + static_cast<uint32_t>(x)) & 0xFFFF]];
      for (int i = 0; i < 256; ++i) histogram_[static_cast<size_t>(i)] += static_cast<uint64_t>(counts[i]) * lines;
    }
  }
  const uint8_t* dac = vga.Dac();
  uint64_t lit = 0;
  for (int i = 0; i < 256; ++i)
    lit += histogram_[static_cast<size_t>(i)] * static_cast<uint64_t>(dac[i * 3] + dac[i * 3 + 1] + dac[i * 3 + 2]);
  return lit;
}

}  // namespace hx
