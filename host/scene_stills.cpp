// Scene stills: the end of a scene's actions, or its most lit frame when it
// ends dark.
#include "host/scene_stills.h"

#include <cstring>

namespace hx {

namespace {

constexpr uint32_t kGraphicsMemory = 0xA0000;
constexpr size_t kWindowBytes = 0x10000;
constexpr uint8_t kGraphicsMode = 0x13;
constexpr int kScreenWidth = 320;
constexpr int kScanLines = 400;
// Changed memory is found and counted again in blocks of this many bytes.
constexpr size_t kBlockBytes = 256;

// True when every byte of video memory that a scan line shows has the same
// colour: the picture the card would compose is of one colour.
bool ShowsOneColour(const vpc::Vga::GraphicsState& state) {
  const uint8_t* memory = state.memory.data();
  const uint8_t* first = nullptr;
  for (int s = 0; s < kScanLines; ++s) {
    const uint32_t offset = vpc::Vga::PixelRowOf(state.register9, s) * kScreenWidth;
    for (uint32_t x = 0; x < static_cast<uint32_t>(kScreenWidth); ++x) {
      const uint8_t* c = state.dac + (memory[(offset + x) & 0xFFFF] & state.pelMask) * 3;
      if (!first) first = c;
      else if (std::memcmp(c, first, 3) != 0) return false;
    }
  }
  return true;
}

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

void SceneStills::End(StillSource& out) {
  vpc::Vga& vga = machine_.vga();
  if (vga.Mode() != kGraphicsMode) {
    out.graphics = false;
    vga.ComposeNow(out.frame);
    if (haveBest_ && bestLit_ > 0 && SingleColour(out.frame)) {
      out.graphics = true;
      out.state = best_;
    }
    return;
  }
  out.graphics = true;
  vga.SaveGraphics(out.state);
  if (haveBest_ && bestLit_ > 0 && ShowsOneColour(out.state)) out.state = best_;
}

// How much light the screen gives: every shown pixel's red, green and blue
// from the DAC, added up. Text screens count as dark (the scenes are drawn in
// graphics mode).
uint64_t SceneStills::Lit() {
  vpc::Vga& vga = machine_.vga();
  if (vga.Mode() != kGraphicsMode) return 0;
  const uint8_t* memory = machine_.At(kGraphicsMemory);
  const uint8_t register9 = vga.Register9();
  if (!counted_ || register9 != register9_) {
    Recount(memory);
    register9_ = register9;
    counted_ = true;
  } else {
    // Only the blocks that changed: each changed byte moves its scan lines
    // from its old colour to its new one.
    uint8_t* kept = memory_.data();
    for (size_t block = 0; block < kWindowBytes; block += kBlockBytes) {
      if (std::memcmp(kept + block, memory + block, kBlockBytes) == 0) continue;
      for (size_t i = block; i < block + kBlockBytes; ++i) {
        const uint8_t was = kept[i];
        const uint8_t is = memory[i];
        if (was == is) continue;
        histogram_[was] -= shown_[i];
        histogram_[is] += shown_[i];
        kept[i] = is;
      }
    }
  }
  const uint8_t* dac = vga.Dac();
  uint64_t lit = 0;
  for (int i = 0; i < 256; ++i)
    lit += histogram_[static_cast<size_t>(i)] * static_cast<uint64_t>(dac[i * 3] + dac[i * 3 + 1] + dac[i * 3 + 2]);
  return lit;
}

// As the card shows it: each scan line shows pixel row s / lines-per-row,
// wrapping at 64 KiB.
void SceneStills::Recount(const uint8_t* memory) {
  const uint8_t register9 = machine_.vga().Register9();
  memory_.assign(memory, memory + kWindowBytes);
  shown_.assign(kWindowBytes, 0);
  for (int s = 0; s < kScanLines; ++s) {
    const uint32_t offset = vpc::Vga::PixelRowOf(register9, s) * kScreenWidth;
    for (uint32_t x = 0; x < static_cast<uint32_t>(kScreenWidth); ++x) ++shown_[(offset + x) & 0xFFFF];
  }
  // Four partial counts, so that runs of one colour do not wait on each
  // other.
  uint64_t counts[4][256] = {};
  for (size_t i = 0; i < kWindowBytes; i += 4) {
    counts[0][memory_[i]] += shown_[i];
    counts[1][memory_[i + 1]] += shown_[i + 1];
    counts[2][memory_[i + 2]] += shown_[i + 2];
    counts[3][memory_[i + 3]] += shown_[i + 3];
  }
  for (size_t c = 0; c < 256; ++c) histogram_[c] = counts[0][c] + counts[1][c] + counts[2][c] + counts[3][c];
}

}  // namespace hx
