// The scene still of a scene that ends dark: its most lit frame since the
// screen was last dark, however the screen changed between frames (a few
// bytes, most of it, the scan lines per pixel row).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/intro/scene_stills.h"
#include "machine/machine.h"

namespace {

constexpr uint32_t kVideo = 0xA0000;

// The light of the screen worked out from what every scan line shows.
uint64_t LitOf(vpc::Machine& m) {
  const uint8_t* memory = m.At(kVideo);
  const uint8_t* dac = m.vga().Dac();
  uint64_t lit = 0;
  for (int s = 0; s < 400; ++s)
    for (uint32_t x = 0; x < 320; ++x) {
      const uint8_t* c = dac + memory[(vpc::Vga::PixelRowOf(m.vga().Register9(), s) * 320 + x) & 0xFFFF] * 3;
      lit += static_cast<uint64_t>(c[0] + c[1] + c[2]);
    }
  return lit;
}

void SetRegister9(vpc::Machine& m, uint8_t value) {
  m.vga().Out8(0x3D4, 9);
  m.vga().Out8(0x3D5, value);
}

TEST(SceneStills, TheMostLitFrameSinceTheScreenWasDark) {
  vpc::MachineConfig config;
  config.gusBases.clear();
  vpc::Machine m(config);
  m.vga().SetMode(0x13);
  uint8_t* memory = m.At(kVideo);
  uint32_t seed = 11;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int i = 0; i < 256; ++i) m.vga().SetDac(static_cast<uint8_t>(i), i & 63, (i * 5) & 63, (i * 11) & 63);

  hx::SceneStills scenes(m);
  vpc::Vga::GraphicsState best;
  uint64_t bestLit = 0;
  bool haveBest = false;
  bool dark = false;
  auto frame = [&](bool begin) {
    const uint64_t lit = LitOf(m);
    if (begin) {
      haveBest = false;
      bestLit = 0;
      dark = false;
    }
    if (lit == 0) {
      dark = true;
    } else if (dark || !haveBest || lit > bestLit) {
      m.vga().SaveGraphics(best);
      bestLit = lit;
      haveBest = true;
      dark = false;
    }
    if (begin) scenes.Begin();
    else scenes.Frame();
  };

  // Scenes of a few changes each, every one ending on a screen of one
  // colour, so that each still is its scene's best frame.
  int bestsChecked = 0;
  for (int scene = 0; scene < 60; ++scene) {
    SCOPED_TRACE(scene);
    frame(true);
    const int steps = 2 + static_cast<int>(next() % 6);
    for (int step = 0; step < steps; ++step) {
      switch (next() % 6) {
        case 0:  // a few bytes, anywhere in the 64 KiB (beyond the picture too)
          for (int k = 0; k < 40; ++k) memory[next() & 0xFFFF] = static_cast<uint8_t>(next());
          break;
        case 1:  // most of the screen
          for (uint32_t i = 0; i < 0x10000; ++i)
            if (next() % 8) memory[i] = static_cast<uint8_t>(next());
          break;
        case 2:  // the scan lines per row: doubled, stretched, single
          SetRegister9(m, std::vector<uint8_t>{0x41, 0x43, 0x40, 0x9F, 0xC1, 0x47}[next() % 6]);
          break;
        case 3:  // a band of rows, bright or dark
          std::memset(memory + (next() % 180) * 320, static_cast<int>(next() & 0xFF), 320 * 12);
          break;
        case 4:  // the palette: brighter or darker
          for (int i = 0; i < 256; ++i) {
            const uint8_t* c = m.vga().Dac() + i * 3;
            const int d = static_cast<int>(next() % 5) - 2;
            auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 63 ? 63 : v); };
            m.vga().SetDac(static_cast<uint8_t>(i), clamp(c[0] + d), clamp(c[1] + d), clamp(c[2] + d));
          }
          break;
        case 5:  // now and then a dark screen, after which a new run begins
          if (next() % 3 == 0) {
            std::memset(memory, 0, 0x10000);
            m.vga().SetDac(0, 0, 0, 0);
          }
          break;
      }
      frame(false);
    }
    // The scene ends on one colour: the still is the best frame.
    const uint8_t saved = memory[0];
    std::vector<uint8_t> picture(memory, memory + 0x10000);
    std::memset(memory, saved, 0x10000);
    frame(false);
    hx::StillSource still;
    scenes.End(still);
    ASSERT_TRUE(still.graphics);
    if (haveBest && bestLit > 0) {
      ++bestsChecked;
      ASSERT_TRUE(still.state.memory == best.memory);
      ASSERT_EQ(std::memcmp(still.state.dac, best.dac, sizeof best.dac), 0);
      ASSERT_EQ(still.state.register9, best.register9);
    }
    std::memcpy(memory, picture.data(), picture.size());
    if (m.vga().Dac()[0] == 0) m.vga().SetDac(0, 20, 30, 40);
  }
  EXPECT_GT(bestsChecked, 40);

  // A scene that ends on a picture keeps the picture.
  hx::StillSource still;
  scenes.Begin();
  memory[5] = 9;
  scenes.Frame();
  scenes.End(still);
  ASSERT_TRUE(still.graphics);
  EXPECT_EQ(still.state.memory[5], 9);
}

}  // namespace
