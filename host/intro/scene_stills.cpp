// Scene stills: the end of a scene's actions, or its most lit frame when it
// ends dark.
#include "host/intro/scene_stills.h"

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
  // The indices shown, then their colours.
  uint8_t shown[256] = {};
  for (int s = 0; s < kScanLines; ++s) {
    const uint32_t offset = vpc::Vga::PixelRowOf(state.register9, s) * kScreenWidth;
    for (uint32_t x = 0; x < static_cast<uint32_t>(kScreenWidth); ++x) shown[memory[(offset + x) & 0xFFFF]] = 1;
  }
  const uint8_t* first = nullptr;
  for (int i = 0; i < 256; ++i) {
    if (!shown[i]) continue;
    const uint8_t* c = state.dac + (i & state.pelMask) * 3;
    if (!first) first = c;
    else if (std::memcmp(c, first, 3) != 0) return false;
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
    // Kept as the card's state: composed only if the scene ends dark. Video
    // memory is copied again only when it changed since it was last kept
    // (a fade-in changes only the palette).
    vpc::Vga& vga = machine_.vga();
    if (best_.memory.empty() || keptVersion_ != memoryVersion_) {
      vga.SaveGraphics(best_);
      keptVersion_ = memoryVersion_;
    } else {
      std::memcpy(best_.dac, vga.Dac(), sizeof best_.dac);
      best_.pelMask = vga.PelMask();
      best_.register9 = vga.Register9();
    }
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
    Recount(memory, register9);
  } else if (std::memcmp(memory_.data(), memory, kWindowBytes) != 0) {
    // Most of the screen changed: counted again. Else only the blocks that
    // changed: each changed byte moves the scan lines that show it from its
    // old colour to its new one.
    size_t changed = 0;
    for (size_t block = 0; block < kWindowBytes; block += kBlockBytes)
      if (std::memcmp(memory_.data() + block, memory + block, kBlockBytes) != 0) changedBlocks_[changed++] = block;
    if (changed * 2 > kWindowBytes / kBlockBytes) {
      Recount(memory, register9);
    } else {
      if (shownFor_ != register9) CountShown(register9);
      ++memoryVersion_;
      uint8_t* kept = memory_.data();
      for (size_t b = 0; b < changed; ++b) {
        for (size_t i = changedBlocks_[b]; i < changedBlocks_[b] + kBlockBytes; ++i) {
          const uint8_t was = kept[i];
          const uint8_t is = memory[i];
          if (was == is) continue;
          histogram_[was] -= shown_[i];
          histogram_[is] += shown_[i];
          kept[i] = is;
        }
      }
    }
  }
  const uint8_t* dac = vga.Dac();
  uint64_t lit = 0;
  for (int i = 0; i < 256; ++i)
    lit += histogram_[static_cast<size_t>(i)] * static_cast<uint64_t>(dac[i * 3] + dac[i * 3 + 1] + dac[i * 3 + 2]);
  return lit;
}

// As the card shows it: scan line s shows pixel row s / lines-per-row,
// wrapping at 64 KiB. Each pixel row is counted once, with the number of
// scan lines that show it.
void SceneStills::Recount(const uint8_t* memory, uint8_t register9) {
  memory_.assign(memory, memory + kWindowBytes);
  ++memoryVersion_;
  register9_ = register9;
  counted_ = true;
  // Rows shown on as many scan lines are counted together, in four partial
  // counts so that runs of one colour do not wait on each other.
  histogram_.fill(0);
  uint32_t counts[4][256] = {};
  uint64_t groupLines = 0;
  auto flush = [&] {
    for (size_t c = 0; c < 256; ++c) {
      histogram_[c] += groupLines * (static_cast<uint64_t>(counts[0][c]) + counts[1][c] + counts[2][c] + counts[3][c]);
      counts[0][c] = counts[1][c] = counts[2][c] = counts[3][c] = 0;
    }
  };
  for (int s = 0; s < kScanLines;) {
    const uint32_t row = vpc::Vga::PixelRowOf(register9, s);
    int lines = 1;
    while (s + lines < kScanLines && vpc::Vga::PixelRowOf(register9, s + lines) == row) ++lines;
    s += lines;
    if (static_cast<uint64_t>(lines) != groupLines) {
      if (groupLines) flush();
      groupLines = static_cast<uint64_t>(lines);
    }
    const uint32_t offset = row * kScreenWidth;
    if (offset + kScreenWidth <= kWindowBytes) {
      const uint8_t* p = memory_.data() + offset;
      for (int x = 0; x < kScreenWidth; x += 4) {
        ++counts[0][p[x]];
        ++counts[1][p[x + 1]];
        ++counts[2][p[x + 2]];
        ++counts[3][p[x + 3]];
      }
    } else {
      for (uint32_t x = 0; x < static_cast<uint32_t>(kScreenWidth); ++x) ++counts[0][memory_[(offset + x) & 0xFFFF]];
    }
  }
  flush();
}

// How many scan lines show each byte of video memory.
void SceneStills::CountShown(uint8_t register9) {
  shown_.assign(kWindowBytes, 0);
  for (int s = 0; s < kScanLines; ++s) {
    const uint32_t offset = vpc::Vga::PixelRowOf(register9, s) * kScreenWidth;
    for (uint32_t x = 0; x < static_cast<uint32_t>(kScreenWidth); ++x) ++shown_[(offset + x) & 0xFFFF];
  }
  shownFor_ = register9;
}

}  // namespace hx
