// Mode 13h access and the palette primitives, run on the machine.
#include <cstring>

#include "screen_fixture.h"

namespace screen_test {
namespace {

using vpc::TraceKind;

// Runs the screen primitives on an emulated machine and checks what they leave in its video
// memory, DAC, clock and port trace. SetUp enters mode 13h before each test, so drawing starts
// from cleared memory. Tests that check port order switch the trace on just before the call, so
// that the records begin with the call's own accesses.
class PrimitivesTest : public ScreenTest {
 protected:
  void SetUp() override { SetMode13h(); }
};

TEST_F(PrimitivesTest, FadeOutTakes31RetracesAndEndsAtZeroOrOne) {
  struct Case {
    uint8_t start;
    uint8_t end;
  };
  // The 31 steps of 2 take off 62, and a component below 2 stays as it is, so the parity of the
  // start decides the end: 63 - 62 = 1, while 2 reaches 0 on the first step and stays there.
  const Case cases[] = {{63, 1}, {62, 0}, {0, 0}, {1, 1}, {2, 0}, {3, 1}};
  for (const Case& c : cases) {
    std::vector<uint8_t> pal(768, c.start);
    LoadPalette(pal.data());
    EXPECT_EQ(RetracesDuring([] { FadeOut(); }), 31u) << int(c.start);
    EXPECT_EQ(DacCopy(), std::vector<uint8_t>(768, c.end)) << int(c.start);
  }
}

TEST_F(PrimitivesTest, FadeOutStepsDownByTwoAfterEachRetrace) {
  std::vector<uint8_t> pal(768, 63);
  LoadPalette(pal.data());
  std::vector<uint8_t> reds;
  m.vga().SetFrameListener([&](const vpc::Frame&) { reds.push_back(m.vga().Dac()[0]); });
  FadeOut();
  // The last step follows the last retrace, so its frame is still to come; 20 ms is longer than a
  // frame of about 14.3 ms and lets the listener see the final 1.
  m.Spend(20'000'000);
  // Each step's palette lands before the next frame.
  ASSERT_GE(reds.size(), 31u);
  for (int i = 0; i < 31; ++i) EXPECT_EQ(reds[i], 61 - 2 * i) << i;
}

TEST_F(PrimitivesTest, PutPixelWrapsWithoutClipping) {
  // The offset is y * 320 + x with no check on x, so column 320 of row 0 is column 0 of row 1.
  PutPixel(320, 0, 7);
  EXPECT_EQ(Vram()[320], 7);
  PutPixel(319, 199, 8);
  EXPECT_EQ(Vram()[63999], 8);
  PutPixel(0, 205, 9);  // 65600 wraps to 64
  EXPECT_EQ(Vram()[64], 9);
  EXPECT_EQ(Vram()[65600], 0);
}

TEST_F(PrimitivesTest, ClearAndFillCoverExactly64000Bytes) {
  // The 33h background reveals a write past the picture: 320 * 200 = 64000, so offset 64000 must
  // keep it.
  std::memset(Vram(), 0x33, 0x10000);
  FillScreen(0xAB);
  EXPECT_EQ(Vram()[0], 0xAB);
  EXPECT_EQ(Vram()[63999], 0xAB);
  EXPECT_EQ(Vram()[64000], 0x33);
  for (uint32_t i = 0; i < 64000; ++i) ASSERT_EQ(Vram()[i], 0xAB);
  ClearScreen();
  for (uint32_t i = 0; i < 64000; ++i) ASSERT_EQ(Vram()[i], 0);
  EXPECT_EQ(Vram()[64000], 0x33);
}

TEST_F(PrimitivesTest, SetDacEntryClosesInterruptsAroundTheDataWrites) {
  m.trace().enabled = true;
  SetDacEntry(200, 1, 2, 3);
  std::vector<std::pair<TraceKind, uint16_t>> seen;
  // Parallel to `seen`: 0 is the index write, 1 the Cli, 2 to 4 red, green and blue, 5 the Sti.
  std::vector<uint32_t> values;
  for (const auto& r : m.trace().records) {
    seen.emplace_back(r.kind, r.port);
    values.push_back(r.value);
  }
  std::vector<std::pair<TraceKind, uint16_t>> expected = {{TraceKind::Out8, 0x3C8}, {TraceKind::Cli, 0},
                                                          {TraceKind::Out8, 0x3C9}, {TraceKind::Out8, 0x3C9},
                                                          {TraceKind::Out8, 0x3C9}, {TraceKind::Sti, 0}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(values[0], 200u);
  EXPECT_EQ(values[2], 1u);
  EXPECT_EQ(values[4], 3u);
  EXPECT_TRUE(m.InterruptFlag());
  EXPECT_EQ(m.vga().Dac()[600], 1);
  EXPECT_EQ(m.vga().Dac()[602], 3);
}

TEST_F(PrimitivesTest, PaletteBurstsAndReadBack) {
  std::vector<uint8_t> pal(768);
  for (int i = 0; i < 768; ++i) pal[i] = static_cast<uint8_t>((i * 5) & 63);
  m.trace().enabled = true;
  LoadPalette(pal.data());
  // One index write and 256 * 3 data writes.
  ASSERT_EQ(m.trace().records.size(), 769u);
  EXPECT_EQ(m.trace().records[0].port, 0x3C8);
  EXPECT_EQ(m.trace().records[0].value, 0u);
  EXPECT_EQ(m.trace().records[768].port, 0x3C9);
  EXPECT_EQ(DacCopy(), pal);

  // No palette byte exceeds 63, so an EEh left here marks a byte that ReadPalette did not fill.
  std::vector<uint8_t> back(768, 0xEE);
  m.trace().Clear();
  ReadPalette(back.data());
  EXPECT_EQ(back, pal);
  EXPECT_EQ(m.trace().records[0].port, 0x3C7);
  EXPECT_EQ(m.trace().records.size(), 769u);

  BlackPalette();
  EXPECT_EQ(DacCopy(), std::vector<uint8_t>(768, 0));
}

TEST_F(PrimitivesTest, WaitRetraceReturnsAtTheStartOfAFreshRetrace) {
  WaitRetrace();
  // Retraces are numbered from 0, so the latest of n is n - 1.
  uint64_t n = m.vga().RetraceCount();
  EXPECT_TRUE(m.vga().Status() & 0x08);
  EXPECT_LE(m.Now() - vpc::Vga::RetraceStart(n - 1), 2000u);
  // Called again during that retrace, it waits for the next one.
  WaitRetrace();
  EXPECT_EQ(m.vga().RetraceCount(), n + 1);
  EXPECT_LE(m.Now() - vpc::Vga::RetraceStart(n), 2000u);
}

TEST_F(PrimitivesTest, DelayMsWaitsThroughTheBios) {
  m.trace().enabled = true;
  vpc::Nanos before = m.Now();
  DelayMs(350);
  ASSERT_FALSE(m.trace().records.empty());
  EXPECT_EQ(m.trace().records[0].kind, TraceKind::BiosWait);
  EXPECT_EQ(m.trace().records[0].value, 350'000u);
  EXPECT_GE(m.Now() - before, 350'000'000u);
  EXPECT_LT(m.Now() - before, 351'000'000u);
  m.trace().Clear();
  DelayMs(65535);  // more than 16 bits of microseconds
  EXPECT_EQ(m.trace().records[0].value, 65'535'000u);
}

}  // namespace
}  // namespace screen_test
