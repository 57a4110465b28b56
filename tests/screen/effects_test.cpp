// The scene effects: opening fade, logo blocks, plasma and the two CRT
// controller effects.
#include <algorithm>
#include <cstring>

#include "assets/assets.h"
#include "screen_fixture.h"

namespace screen_test {
namespace {

using vpc::TraceKind;

// Runs each scene effect in mode 13h and checks what it leaves behind and what it shows on the
// way. RetracesDuring measures an effect's length in retraces, while frame listeners and onFrame
// sample the picture or register 9 as frames pass. The trace counts port writes, but only while it
// is enabled. Final states are read straight from video memory, the DAC and the CRT controller.
// Where the last frame matters, a test spends extra time after the effect so that it is delivered.
class EffectsTest : public ScreenTest {
 protected:
  void SetUp() override { SetMode13h(); }
  int CrtcIndexWrites() {
    return static_cast<int>(
        std::count_if(m.trace().records.begin(), m.trace().records.end(),
                      [](const vpc::TraceRecord& r) { return r.kind == TraceKind::Out8 && r.port == 0x3D4; }));
  }
};

TEST_F(EffectsTest, OpeningFadeTakes384RetracesAndEndsAtTheLogosBackground) {
  // The picture is decoded before its palette is loaded, then cleared off again: only the logo's
  // DAC colours are wanted as the starting point.
  DecodePicture(LogoPicture);
  ClearScreen();
  LoadPicturePalette(LogoPicture);
  std::vector<uint8_t> logo = DacCopy();
  std::vector<int> reds;
  // The first pixel's red stands for the whole screen, which the fade fills with the single colour
  // 188.
  m.vga().SetFrameListener([&](const vpc::Frame& f) { reds.push_back(f.rgb[0]); });
  EXPECT_EQ(RetracesDuring([] { OpeningFade(); }), 384u);
  m.Spend(20'000'000);
  std::vector<uint8_t> after = DacCopy();
  EXPECT_EQ(after[188 * 3], logo[188 * 3]);
  EXPECT_EQ(after[188 * 3 + 1], logo[188 * 3 + 1]);
  EXPECT_EQ(after[188 * 3 + 2], logo[188 * 3 + 2]);
  EXPECT_EQ(after[188 * 3], 33);
  for (int i = 0; i < 768; ++i) {
    if (i / 3 != 188) {
      ASSERT_EQ(after[i], logo[i]) << i;
    }
  }
  for (uint32_t i = 0; i < 64000; ++i) ASSERT_EQ(Vram()[i], 188);
  // The screen climbs from black one step every six frames.
  ASSERT_GE(reds.size(), 384u);
  EXPECT_EQ(reds[0], 0);
  // Frame 35 is the last of the six frames, 30 to 35, that show step 5.
  EXPECT_EQ(reds[5 * 6 + 5], Widen(5));
  // Thirty-three steps of six frames take about 198 frames; after that the colour holds at its
  // target.
  EXPECT_EQ(reds.back(), Widen(33));
}

TEST_F(EffectsTest, DrawLogoBlocksTakes458RetracesAndFillsExactlyTheThreeBlocks) {
  FillScreen(188);
  EXPECT_EQ(RetracesDuring([] { DrawLogoBlocks(); }), 458u);
  // Bounds are inclusive. The first block starts at row 0 and the other two run to column 319, so
  // those sides need no test.
  auto inBlock = [](int x, int y) {
    return (x >= 29 && x <= 97 && y <= 109) || (x >= 228 && y >= 165 && y <= 195) || (x >= 293 && y >= 4 && y <= 15);
  };
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) ASSERT_EQ(Vram()[y * 320 + x], inBlock(x, y) ? 186 : 188) << x << "," << y;
  // The logo picture has the same blocks in the same colour.
  std::vector<uint8_t> logo(64000);
  // Because the blocks match, showing the logo over the drawn blocks leaves their pixels as they
  // are.
  DecodePictureToBuffer(LogoPicture, logo.data());
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      if (inBlock(x, y)) {
        ASSERT_EQ(logo[y * 320 + x], 186) << x << "," << y;
      }
    }
  }
}

TEST_F(EffectsTest, PlasmaTablesAndPalette) {
  EXPECT_EQ(RetracesDuring([] { PlasmaSetup(); }), 0u);
  struct Case {
    const uint8_t* table;
    int index;
    uint8_t value;
  };
  // Entries follow 128 + 128 * sin or cos, rounded and kept in a byte. Sine at 32 gives 218.5,
  // stored as 219; at the peak, 64, it gives 256, which wraps to 0. Index 61 rounds up to 256 and
  // wraps too, while 60 stays at 255.
  const Case cases[] = {{SineTable, 0, 128}, {SineTable, 32, 219},  {SineTable, 64, 0},     {SineTable, 61, 0},
                        {SineTable, 67, 0},  {SineTable, 60, 255},  {SineTable, 128, 128},  {SineTable, 192, 0},
                        {SineTable, 200, 2}, {CosineTable, 0, 0},   {CosineTable, 64, 128}, {CosineTable, 253, 0},
                        {CosineTable, 3, 0}, {CosineTable, 128, 0}, {CosineTable, 4, 255}};
  for (const Case& c : cases)
    EXPECT_EQ(c.table[c.index], c.value) << (c.table == SineTable ? "sine " : "cosine ") << c.index;
  EXPECT_EQ(PlasmaPhaseA, 255);
  EXPECT_EQ(PlasmaPhaseB, 0);
  const uint8_t* dac = m.vga().Dac();
  const uint8_t ends[] = {10, 10, 20}, middle[] = {25, 41, 35};
  EXPECT_EQ(std::memcmp(dac + 0, ends, 3), 0);
  EXPECT_EQ(std::memcmp(dac + 255 * 3, ends, 3), 0);
  EXPECT_EQ(std::memcmp(dac + 127 * 3, middle, 3), 0);
  EXPECT_EQ(std::memcmp(dac + 128 * 3, middle, 3), 0);
  // The palette is a mirror image, so a colour sum that wraps from 255 to 0 shows no visible edge.
  for (int i = 0; i < 128; ++i) ASSERT_EQ(std::memcmp(dac + i * 3, dac + (255 - i) * 3, 3), 0) << i;
}

TEST_F(EffectsTest, PlasmaFrameWritesTheEvenRowsOnly) {
  for (uint32_t i = 0; i < 64000; ++i) Vram()[i] = static_cast<uint8_t>(i % 251);
  std::vector<uint8_t> before(Vram(), Vram() + 64000);
  PlasmaSetup();
  EXPECT_EQ(RetracesDuring([] { PlasmaFrame(); }), 0u);
  EXPECT_EQ(PlasmaPhaseC, 0);
  // Phases are bytes and wrap: this one steps up from 255 to 0, and the next steps down from 0 to
  // 255.
  EXPECT_EQ(PlasmaPhaseA, 0);
  EXPECT_EQ(PlasmaPhaseB, 255);
  // SineTable[200] is 2 and CosineTable[200] is 153. (320 + 153) & 255 = 217, where the sine is
  // 23, and 2 + 23 = 25.
  EXPECT_EQ(Vram()[0], 25);
  // Row 0 from its two table lookups: base SineTable[200], shift CosineTable[200].
  for (int x = 0; x < 320; ++x)
    ASSERT_EQ(Vram()[x], static_cast<uint8_t>(SineTable[200] + SineTable[(320 - x + CosineTable[200]) & 255])) << x;
  for (int y = 1; y < 200; y += 2) ASSERT_EQ(std::memcmp(Vram() + y * 320, before.data() + y * 320, 320), 0) << y;
  int changed = 0;
  for (int y = 0; y < 200; y += 2) changed += std::memcmp(Vram() + y * 320, before.data() + y * 320, 320) != 0;
  EXPECT_EQ(changed, 100);
  // The second frame moves on; a new setup starts over from the same phase.
  std::vector<uint8_t> first(Vram(), Vram() + 64000);
  PlasmaFrame();
  EXPECT_NE(std::memcmp(Vram(), first.data(), 64000), 0);
  PlasmaSetup();
  PlasmaFrame();
  // The whole screen can be compared, because the frame rewrites the even rows and the odd ones
  // have not changed since the start.
  EXPECT_EQ(std::memcmp(Vram(), first.data(), 64000), 0);
}

TEST_F(EffectsTest, ShowFacePictureZoomsTo22LinesAndRestoresRegister9) {
  // Marks the full 64 KB so that bytes the effect does not write can be recognised.
  std::memset(Vram(), 0x5A, 0x10000);
  struct Seen {
    uint8_t reg9;
    bool black;
    vpc::Frame frame;
  };
  std::vector<Seen> seen;
  m.vga().SetFrameListener([&](const vpc::Frame& f) {
    bool black = std::all_of(f.rgb.begin(), f.rgb.end(), [](uint8_t c) { return c == 0; });
    seen.push_back(Seen{m.vga().Register9(), black, f});
  });
  m.trace().enabled = true;
  EXPECT_EQ(RetracesDuring([] { ShowFacePicture(FacePicture); }), 40u);
  EXPECT_EQ(m.vga().Register9(), 0x41);
  // The register is selected once, and later values go to the data port alone, so the index has to
  // stay at 9 throughout.
  EXPECT_EQ(CrtcIndexWrites(), 1);
  // The bitmap's first 63599 bytes are shown, the rest of the screen kept.
  EXPECT_EQ(std::memcmp(Vram(), FacePicture + 776, 63599), 0);
  // 63599 = 198 * 320 + 239, so the copy stops within row 198 and this is the first byte left
  // alone.
  EXPECT_EQ(Vram()[63599], 0x5A);
  EXPECT_EQ(std::memcmp(m.vga().Dac(), FacePicture + 7, 768), 0);

  uint8_t peak = 0;
  const Seen* atPeak = nullptr;
  for (const Seen& s : seen) {
    // The low five bits hold the lines per row minus one: 21 means 22 lines.
    if ((s.reg9 & 0x1F) > peak) peak = s.reg9 & 0x1F;
    // While the register climbs the DAC is black.
    if (!s.black && (s.reg9 & 0x1F) == 21 && !atPeak) atPeak = &s;
    if (s.black) {
      EXPECT_TRUE(s.reg9 == 0x41 || (s.reg9 & 0x1F) >= 2);
    }
  }
  EXPECT_EQ(peak, 21);
  ASSERT_NE(atPeak, nullptr);
  // Every pixel row of the face is 22 scan lines high.
  const vpc::Frame& f = atPeak->frame;
  const uint8_t* pal = FacePicture + 7;
  for (int s = 0; s < 400; ++s) {
    const uint8_t* row = FacePicture + 776 + (s / 22) * 320;
    for (int x = 0; x < 320; x += 7) {
      const uint8_t* p = PixelOf(f, x, s);
      ASSERT_EQ(p[0], Widen(pal[row[x] * 3])) << x << "," << s;
      ASSERT_EQ(p[2], Widen(pal[row[x] * 3 + 2])) << x << "," << s;
    }
  }
}

TEST_F(EffectsTest, ShowFacePictureKeepsScanDoubling) {
  // The index write chooses which register the following data write reaches, so the order matters.
  m.Out8(0x3D4, 9);
  m.Out8(0x3D5, 0xC1);
  std::vector<uint8_t> values;
  m.onFrame = [&] { values.push_back(m.vga().Register9()); };
  ShowFacePicture(FacePicture);
  EXPECT_EQ(m.vga().Register9(), 0xC1);
  // During the effect bit 7 stays, bits 5 and 6 are clear.
  ASSERT_FALSE(values.empty());
  for (uint8_t v : values) EXPECT_EQ(v & 0xE0, 0x80) << int(v);
  // 0x95 is the kept bit 7 plus the peak count of 21.
  EXPECT_EQ(*std::max_element(values.begin(), values.end()), 0x95);
}

TEST_F(EffectsTest, StretchOutTakes90RetracesAndLeavesRegister9At31) {
  struct Case {
    uint8_t before, after;
    int linesPerRow;
  };
  const Case cases[] = {{0x41, 0x1F, 32}, {0xC1, 0x9F, 64}, {0x01, 0x1F, 32}};
  for (const Case& c : cases) {
    SetMode13h();
    // Every pixel holds its row number, so a scan line's colour tells which row it came from.
    for (uint32_t i = 0; i < 64000; ++i) Vram()[i] = static_cast<uint8_t>(i / 320);
    m.Out8(0x3D4, 9);
    m.Out8(0x3D5, c.before);
    // Drops earlier records, including the two register writes above, so that only the effect's
    // own index writes are counted.
    m.trace().Clear();
    m.trace().enabled = true;
    EXPECT_EQ(RetracesDuring([] { StretchOut(); }), 90u);
    m.trace().enabled = false;
    EXPECT_EQ(m.vga().Register9(), c.after);
    EXPECT_EQ(CrtcIndexWrites(), 1);
    vpc::Frame f;
    m.vga().ComposeNow(f);
    const uint8_t* dac = m.vga().Dac();
    for (int s = 0; s < 400; ++s) {
      uint8_t colour = static_cast<uint8_t>(s / c.linesPerRow);
      ASSERT_EQ(PixelOf(f, 100, s)[2], Widen(dac[colour * 3 + 2])) << int(c.before) << " line " << s;
    }
  }
}

TEST_F(EffectsTest, StretchOutGrowsOneLineEveryThreeFrames) {
  std::vector<uint8_t> values;
  m.onFrame = [&] { values.push_back(m.vga().Register9()); };
  StretchOut();  // starts during a frame's display
  m.Spend(20'000'000);
  ASSERT_GE(values.size(), 90u);
  // The frame under way when it starts was composed before the first write;
  // the next two show 2, then each count shows in three frames.
  for (int i = 0; i < 90; ++i) EXPECT_EQ(values[i], i < 2 ? 2 : std::min(31, 3 + (i - 2) / 3)) << i;
}

}  // namespace
}  // namespace screen_test
