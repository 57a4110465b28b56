// The emulated VGA: DAC ports, input status timing, mode sets and the
// composition of frames.
#include <cstring>

#include "machine/textfont.h"
#include "screen_fixture.h"

namespace screen_test {
namespace {

using vpc::Vga;

// Pins down the emulated VGA through its ports, its static timing functions and the frames it
// composes. The timing tests compare status bits and edges with DotTime, which turns a beam
// position into nanoseconds. CompositionTest fills video memory and the DAC with known patterns,
// has a frame composed, and works out the expected pixels from that same memory. Tests with a
// frame listener advance the machine with RunUntil, since frames reach the listener as virtual
// time passes.
TEST_F(ScreenTest, DacWritesAdvanceThroughComponentsAndEntriesAndKeepSixBits) {
  m.Out8(0x3C8, 5);
  // Entry 5 begins at byte 5 * 3 = 15. The first six values fill entries 5 and 6, cut to their low
  // six bits (FFh gives 63, 40h gives 0); the 9 is a lone red for entry 7, so the index stands at
  // 7.
  const uint8_t values[] = {1, 2, 3, 0xFF, 0x40, 0x7F, 9};
  for (uint8_t v : values) m.Out8(0x3C9, v);
  const uint8_t* dac = m.vga().Dac();
  EXPECT_EQ(dac[15], 1);
  EXPECT_EQ(dac[16], 2);
  EXPECT_EQ(dac[17], 3);
  EXPECT_EQ(dac[18], 63);
  EXPECT_EQ(dac[19], 0);
  EXPECT_EQ(dac[20], 63);
  EXPECT_EQ(m.In8(0x3C8), 7);  // next entry to write

  m.Out8(0x3C7, 5);
  std::vector<uint8_t> read;
  for (int i = 0; i < 6; ++i) read.push_back(m.In8(0x3C9));
  EXPECT_EQ(read, (std::vector<uint8_t>{1, 2, 3, 63, 0, 63}));
}

TEST_F(ScreenTest, DacIndexWrapsAfterEntry255) {
  m.Out8(0x3C8, 255);
  for (uint8_t v : {10, 11, 12, 20, 21, 22}) m.Out8(0x3C9, v);
  EXPECT_EQ(m.vga().Dac()[765], 10);
  EXPECT_EQ(m.vga().Dac()[0], 20);
  m.Out8(0x3C7, 255);
  for (int i = 0; i < 3; ++i) m.In8(0x3C9);
  EXPECT_EQ(m.In8(0x3C9), 20);
}

TEST_F(ScreenTest, NewWriteIndexRestartsAtRed) {
  m.Out8(0x3C8, 1);
  m.Out8(0x3C9, 30);  // red only, then a new index
  // If the component position carried over, the 4 would be taken as a green instead of landing at
  // byte 2 * 3 = 6.
  m.Out8(0x3C8, 2);
  for (uint8_t v : {4, 5, 6}) m.Out8(0x3C9, v);
  const uint8_t* dac = m.vga().Dac();
  EXPECT_EQ(dac[6], 4);
  EXPECT_EQ(dac[7], 5);
  EXPECT_EQ(dac[8], 6);
}

// The time at which the beam reaches a dot of a frame.
vpc::Nanos DotTime(uint64_t frame, uint64_t line, uint64_t x) {
  // A frame has 449 lines of 800 dots, and a dot lasts 40000/1007 ns. Adding 1006 rounds up to the
  // first whole nanosecond at which the dot has been reached: dot 640 falls at 25422.05 ns and
  // gives 25423, while 25422 would still be dot 639.
  uint64_t dot = (frame * 449 + line) * 800 + x;
  return (dot * 40000 + 1006) / 1007;
}

TEST_F(ScreenTest, InputStatusFollowsTheBeam) {
  struct Case {
    uint64_t line, x;
    uint8_t status;
  };
  const Case cases[] = {
      {0, 0, 0x00},     {0, 639, 0x00},   {0, 640, 0x01},   {0, 799, 0x01},   {1, 0, 0x00},
      {399, 639, 0x00}, {399, 640, 0x01}, {400, 0, 0x01},   {411, 799, 0x01}, {412, 0, 0x09},
      {413, 799, 0x09}, {414, 0, 0x01},   {448, 799, 0x01},
  };
  for (uint64_t frame : {0ull, 7ull, 5000ull}) {
    for (const Case& c : cases) {
      EXPECT_EQ(Vga::StatusAt(DotTime(frame, c.line, c.x)), c.status)
          << "frame " << frame << " line " << c.line << " dot " << c.x;
    }
    EXPECT_EQ(Vga::StatusAt(DotTime(frame + 1, 0, 0)), 0x00);
  }
}

TEST_F(ScreenTest, PolledStatusShowsSeventyFramesASecondAndShortRetraces) {
  // Poll the port for one virtual second, as a program would.
  int rising = 0;
  bool in = false;
  vpc::Nanos start = 0, longest = 0, shortest = ~vpc::Nanos{0};
  while (m.Now() < 1'000'000'000ull) {
    vpc::Nanos t = m.Now();
    bool r = (m.In8(0x3DA) & 0x08) != 0;
    if (r && !in) {
      ++rising;
      start = t;
    }
    // A retrace is measured once its end has been seen; one still running when the second is over
    // counts in `rising` alone.
    if (!r && in) {
      longest = std::max(longest, t - start);
      shortest = std::min(shortest, t - start);
    }
    in = r;
  }
  EXPECT_GE(rising, 70);
  EXPECT_LE(rising, 71);
  // Two scan lines of 31.78 us, seen at the 1 us resolution of a poll.
  EXPECT_GE(shortest, 62'000u);
  EXPECT_LE(longest, 66'000u);
  // Over a long run the rate is 70.086 a second: 70086 frames in 999.9957 s,
  // and the 7009th retrace begins just after 100 s.
  EXPECT_NEAR(static_cast<double>(Vga::FrameStart(70086)), 999995678252.0, 2.0);
  EXPECT_EQ(Vga::RetracesBefore(100'000'000'000ull), 7008u);
  EXPECT_EQ(Vga::RetracesBefore(100'010'000'000ull), 7009u);
}

TEST_F(ScreenTest, NextStatusChangeFindsTheNextEdge) {
  vpc::Nanos t = DotTime(3, 10, 100);
  EXPECT_EQ(Vga::NextStatusChange(t), DotTime(3, 10, 640));
  EXPECT_EQ(Vga::NextStatusChange(DotTime(3, 10, 700)), DotTime(3, 11, 0));
  EXPECT_EQ(Vga::NextStatusChange(DotTime(3, 399, 700)), DotTime(3, 412, 0));
  EXPECT_EQ(Vga::NextStatusChange(DotTime(3, 412, 5)), DotTime(3, 414, 0));
  EXPECT_EQ(Vga::NextStatusChange(DotTime(3, 420, 5)), DotTime(4, 0, 0));
}

TEST_F(ScreenTest, Mode13hClearsMemoryLoadsTheDefaultPaletteAndSetsRegister9) {
  // Memory and DAC get other values first, so that the zeros and default colours can only come
  // from the mode set.
  std::memset(Vram(), 0x5A, 0x10000);
  m.Out8(0x3C8, 0);
  for (int i = 0; i < 768; ++i) m.Out8(0x3C9, 7);
  m.BiosSetVideoMode(0x13);
  EXPECT_EQ(m.vga().Mode(), 0x13);
  for (uint32_t i = 0; i < 0x10000; ++i) ASSERT_EQ(Vram()[i], 0) << i;
  EXPECT_EQ(m.vga().Register9(), 0x41);
  m.Out8(0x3D4, 9);
  EXPECT_EQ(m.In8(0x3D5), 0x41);

  struct Entry {
    int index;
    uint8_t r, g, b;
  };
  // Samples from each part of the palette: 16 text colours, 16 greys, nine rings of 24 hues from
  // 32 on (32 + 9 * 24 = 248), and eight blacks at the end.
  const Entry entries[] = {
      {0, 0, 0, 0},      {1, 0, 0, 42},     {6, 42, 21, 0},    {7, 42, 42, 42}, {8, 21, 21, 21},  {15, 63, 63, 63},
      {16, 0, 0, 0},     {23, 24, 24, 24},  {31, 63, 63, 63},  {32, 0, 0, 63},  {36, 63, 0, 63},  {40, 63, 0, 0},
      {44, 63, 63, 0},   {48, 0, 63, 0},    {52, 0, 63, 63},   {55, 0, 16, 63}, {56, 31, 31, 63}, {80, 45, 45, 63},
      {104, 0, 0, 28},   {128, 14, 14, 28}, {152, 20, 20, 28}, {176, 0, 0, 16}, {200, 8, 8, 16},  {224, 11, 11, 16},
      {247, 11, 12, 16}, {248, 0, 0, 0},    {255, 0, 0, 0},
  };
  const uint8_t* dac = m.vga().Dac();
  for (const Entry& e : entries) {
    EXPECT_EQ(dac[e.index * 3], e.r) << e.index;
    EXPECT_EQ(dac[e.index * 3 + 1], e.g) << e.index;
    EXPECT_EQ(dac[e.index * 3 + 2], e.b) << e.index;
  }
}

TEST_F(ScreenTest, Mode03hBlanksTheTextScreenHomesTheCursorAndSetsRegister9) {
  const char hello[] = "hello\nworld";
  m.console().Write(hello, sizeof hello - 1);
  m.BiosSetVideoMode(0x13);
  m.BiosSetVideoMode(0x03);
  EXPECT_EQ(m.vga().Mode(), 0x03);
  EXPECT_EQ(m.vga().Register9(), 0x4F);
  EXPECT_EQ(m.console().CursorRow(), 0);
  EXPECT_EQ(m.console().CursorColumn(), 0);
  const uint8_t* text = m.At(0xB8000);
  for (int i = 0; i < 80 * 25; ++i) {
    ASSERT_EQ(text[2 * i], 0x20);
    ASSERT_EQ(text[2 * i + 1], 0x07);
  }
}

TEST_F(ScreenTest, UnknownModeChangesNothing) {
  m.BiosSetVideoMode(0x13);
  // A mode set would clear this pixel, so its survival shows that 12h left memory alone.
  Vram()[10] = 3;
  m.BiosSetVideoMode(0x12);
  EXPECT_EQ(m.vga().Mode(), 0x13);
  EXPECT_EQ(Vram()[10], 3);
}

// Every pixel row of video memory gets its own colour (row r: colour r mod
// 256), every DAC entry a distinct colour, so a frame tells which row and
// column each scan line shows.
class CompositionTest : public ScreenTest {
 protected:
  void SetUp() override {
    m.BiosSetVideoMode(0x13);
    // The offset's remainder by 7 is added to the row so that neighbouring columns differ too:
    // offset 641 is row 2, remainder 4, colour 6.
    for (uint32_t off = 0; off < 0x10000; ++off) Vram()[off] = static_cast<uint8_t>(off / 320 + off % 7);
    m.Out8(0x3C8, 0);
    for (int i = 0; i < 256; ++i) {
      // Red holds the low six bits of i and green the high six, so no two entries are alike: 200
      // gives 8, 50, 56.
      m.Out8(0x3C9, static_cast<uint8_t>(i & 63));
      m.Out8(0x3C9, static_cast<uint8_t>(i >> 2));
      m.Out8(0x3C9, static_cast<uint8_t>((i * 7) & 63));
    }
  }
  // Works out the sampled pixels from video memory and the DAC as they are now, so call it before
  // changing either after composing the frame. A failed ASSERT leaves only this helper, not the
  // calling test.
  void ExpectScanLinesShow(const vpc::Frame& f, uint32_t linesPerRow) {
    ASSERT_EQ(f.width, 320);
    ASSERT_EQ(f.height, 400);
    const uint8_t* dac = m.vga().Dac();
    for (int s = 0; s < 400; ++s) {
      uint32_t row = static_cast<uint32_t>(s) / linesPerRow;
      for (int x = 0; x < 320; x += 13) {
        uint8_t colour = Vram()[(row * 320 + static_cast<uint32_t>(x)) & 0xFFFF];
        const uint8_t* p = PixelOf(f, x, s);
        ASSERT_EQ(p[0], Widen(dac[colour * 3])) << "line " << s << " x " << x;
        ASSERT_EQ(p[1], Widen(dac[colour * 3 + 1]));
        ASSERT_EQ(p[2], Widen(dac[colour * 3 + 2]));
      }
    }
  }
};

TEST_F(CompositionTest, Register9GivesTheScanLinesOfEachPixelRow) {
  // The low five bits plus one give the lines per row, and bit 7 doubles them: 15h gives 21 + 1 =
  // 22, 9Fh gives 32 * 2 = 64. Bit 6, set in 41h, does not change the count.
  struct Case {
    uint8_t reg9;
    uint32_t linesPerRow;
  };
  // 00h shows 400 rows, the last ones from beyond offset 64000, wrapping.
  const Case cases[] = {{0x41, 2}, {0x00, 1}, {0x03, 4}, {0x81, 4}, {0x15, 22}, {0x1F, 32}, {0x9F, 64}};
  for (const Case& c : cases) {
    m.Out8(0x3D4, 9);
    m.Out8(0x3D5, c.reg9);
    vpc::Frame f;
    m.vga().ComposeNow(f);
    EXPECT_FALSE(f.textMode);
    SCOPED_TRACE(c.reg9);
    ExpectScanLinesShow(f, c.linesPerRow);
  }
}

TEST_F(CompositionTest, WidensSixBitComponents) {
  m.Out8(0x3C8, 0);
  for (uint8_t v : {63, 42, 1}) m.Out8(0x3C9, v);
  // With colour 0 everywhere, the pixel checked shows the entry just written: 42 widens to 168 | 2
  // = 170, and 1 to 4 | 0 = 4.
  std::memset(Vram(), 0, 64000);
  vpc::Frame f;
  m.vga().ComposeNow(f);
  EXPECT_EQ(PixelOf(f, 5, 5)[0], 255);
  EXPECT_EQ(PixelOf(f, 5, 5)[1], 170);
  EXPECT_EQ(PixelOf(f, 5, 5)[2], 4);
}

TEST_F(CompositionTest, FramesAreComposedAtDisplayStartFromTheStateThen) {
  std::vector<vpc::Frame> frames;
  m.vga().SetFrameListener([&](const vpc::Frame& f) { frames.push_back(f); });
  std::memset(Vram(), 9, 64000);
  // A palette loaded right after a retrace wait shows in the next frame.
  WaitRetrace();
  // A retrace has the number of the frame it ends, so the next picture to start is retrace + 1.
  uint64_t retrace = m.vga().RetraceCount() - 1;
  SetDacEntry(9, 63, 0, 0);
  m.RunUntil(Vga::FrameStart(retrace + 1) + 1000);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].number, retrace + 1);
  EXPECT_EQ(frames[0].time, Vga::FrameStart(retrace + 1));
  EXPECT_EQ(PixelOf(frames[0], 100, 100)[0], 255);
  // A change during the display shows only in the frame after.
  SetDacEntry(9, 0, 63, 0);
  EXPECT_EQ(PixelOf(frames[0], 100, 100)[1], 0);
  m.RunUntil(Vga::FrameStart(retrace + 2));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(PixelOf(frames[1], 100, 100)[0], 0);
  EXPECT_EQ(PixelOf(frames[1], 100, 100)[1], 255);
}

TEST_F(CompositionTest, OnlyWantedFramesAreComposedAndOnFrameSeesEveryFrame) {
  uint64_t first = m.vga().FrameCount();
  std::vector<uint64_t> composed, asked;
  int onFrame = 0;
  m.onFrame = [&] { ++onFrame; };
  m.vga().SetFrameListener([&](const vpc::Frame& f) { composed.push_back(f.number); },
                           [&](uint64_t n, vpc::Nanos t) {
                             EXPECT_EQ(t, Vga::FrameStart(n));
                             asked.push_back(n);
                             return n % 3 == 0;
                           });
  // The end time is included, so frames first to first + 9 start, ten in all, and ten consecutive
  // numbers hold at least three multiples of 3.
  m.RunUntil(Vga::FrameStart(first + 9));
  EXPECT_EQ(onFrame, 10);
  EXPECT_EQ(asked.size(), 10u);
  EXPECT_EQ(m.vga().FrameCount(), first + 10);
  for (uint64_t n : composed) EXPECT_EQ(n % 3, 0u);
  EXPECT_GE(composed.size(), 3u);
  m.vga().SetFrameListener(nullptr);
  m.RunUntil(Vga::FrameStart(first + 12));
  EXPECT_EQ(asked.size(), 10u);
}

TEST_F(ScreenTest, TextFramesDrawCellsWithTheCharacterSet) {
  uint8_t* text = m.At(0xB8000);
  text[0] = 'A';
  text[1] = 0x1E;  // yellow on blue
  text[2] = 0xC4;  // line graphics: the ninth column repeats the eighth
  text[3] = 0x07;
  text[4] = 0xB3;  // not line graphics: the ninth column is background
  text[5] = 0xF0;  // black on bright white
  vpc::Frame f;
  m.vga().ComposeNow(f);
  ASSERT_TRUE(f.textMode);
  ASSERT_EQ(f.width, 720);
  ASSERT_EQ(f.height, 400);
  auto px = [&](int x, int y) { return f.rgb.data() + (static_cast<size_t>(y) * 720 + x) * 3; };
  const uint8_t yellow[3] = {255, 255, 85}, blue[3] = {0, 0, 170};
  int lit = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 9; ++x) {
      // The font has 16 bytes per character, one per row, with bit 7 leftmost. Glyphs are 8 dots
      // wide, so the ninth column of an ordinary character is background.
      bool on = x < 8 && (vpc::TextFont8x16['A' * 16 + y] & (0x80 >> x));
      lit += on;
      ASSERT_EQ(std::memcmp(px(x, y), on ? yellow : blue, 3), 0) << x << "," << y;
    }
  }
  // Without this, an empty glyph would pass the loop above as a plain blue cell.
  EXPECT_GT(lit, 10);
  for (int y = 0; y < 16; ++y) {
    EXPECT_EQ(std::memcmp(px(9 + 8, y), px(9 + 7, y), 3), 0) << y;
    const uint8_t white[3] = {255, 255, 255};
    EXPECT_EQ(std::memcmp(px(18 + 8, y), white, 3), 0) << y;
  }
  // The horizontal line is drawn in the middle of the cell.
  bool any = false;
  for (int y = 0; y < 16; ++y) any = any || vpc::TextFont8x16[0xC4 * 16 + y] == 0xFF;
  EXPECT_TRUE(any);
  // Blank cells elsewhere (mode 03h cleared the screen to grey on black).
  EXPECT_EQ(px(700, 390)[0], 0);
}

}  // namespace
}  // namespace screen_test
