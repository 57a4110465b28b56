// The proportional text writer.
#include <cstring>
#include <string>

#include "assets/assets.h"
#include "screen_fixture.h"

namespace screen_test {
namespace {

// Draws captions into video memory and compares them with cells of the font sheet, then checks the
// palette fade that follows. Caption builds the input WriteCaption takes: a length byte, then the
// characters, so a text can hold at most 255. The second argument is a linear screen offset, row *
// 320 + column. The third picks the ending: 1 leaves the text faded in after 33 retraces, 0 ends
// black after 64. The fixture fills the screen with a marker value first, so written pixels stand
// out.
std::vector<uint8_t> Caption(const std::string& text) {
  std::vector<uint8_t> t(1 + text.size());
  t[0] = static_cast<uint8_t>(text.size());
  std::memcpy(t.data() + 1, text.data(), text.size());
  return t;
}

constexpr uint8_t kUntouched = 77;

class CaptionTest : public ScreenTest {
 protected:
  void SetUp() override {
    SetMode13h();
    FillScreen(kUntouched);
    // Writing a caption changes the sheet's own palette, and the sheet is shared by all tests. The
    // copy is taken before a test draws and put back in TearDown; it also serves as the expected
    // palette.
    std::memcpy(fontPalette, FontSheet + 7, 768);
  }
  void TearDown() override { std::memcpy(FontSheet + 7, fontPalette, 768); }

  // The columns of rows y..y+17 written from column x on, until a column
  // that no row touched.
  int DrawnWidth(int x, int y) {
    // Only an untouched column ends this walk, so the text needs background to its right. A column
    // counts as drawn if at least one of its 18 rows changed.
    int w = 0;
    for (;; ++w) {
      bool any = false;
      for (int r = 0; r < 18; ++r) any = any || Vram()[(y + r) * 320 + x + w] != kUntouched;
      if (!any) return w;
    }
  }
  // The sheet's pixels start at byte 776, after the 768 palette bytes at offset 7, and lie in rows
  // of 320.
  const uint8_t* Sheet(int column, int row) { return FontSheet + 776 + row * 320 + column; }
  uint8_t fontPalette[768];
};

TEST_F(CaptionTest, CaptionWidthsFollowTheLetterWidths) {
  struct Case {
    const char* text;
    int width;
  };
  // The widths are sums of letter advances: BUT is 10 + 10 + 5 = 25.
  const Case cases[] = {{"THE AUDIENCE IS LISTENING", 214},
                        {"BUT", 25},
                        {"THIS WAS STRONGLY PSYCHADELIC", 256},
                        {"ITJLRGS", 5 + 5 + 7 + 7 + 7 + 9 + 9},
                        {" ", 10}};
  for (const Case& c : cases) {
    // Captions do not erase what was there, so the tail of a longer one would spoil the next
    // measurement.
    FillScreen(kUntouched);
    std::vector<uint8_t> t = Caption(c.text);
    WriteCaption(t.data(), 20 * 320 + 10, 1);
    EXPECT_EQ(DrawnWidth(10, 20), c.width) << c.text;
    // Nothing above or below the 18 rows.
    for (int x = 0; x < 320; ++x) {
      // Rows 19 and 38 border the text, which covers rows 20 to 37.
      ASSERT_EQ(Vram()[19 * 320 + x], kUntouched);
      ASSERT_EQ(Vram()[38 * 320 + x], kUntouched);
    }
  }
}

TEST_F(CaptionTest, EveryLetterHasItsCellAndAdvancesByItsWidth) {
  struct Glyph {
    char letter;
    int column;
    int row;
    int width;
  };
  const Glyph glyphs[] = {
      {'A', 1, 0, 10},   {'B', 11, 0, 10},  {'C', 21, 0, 10},   {'D', 31, 0, 10},  {'E', 41, 0, 10},  {'F', 51, 0, 10},
      {'G', 61, 0, 9},   {'H', 71, 0, 10},  {'I', 81, 0, 5},    {'J', 91, 0, 7},   {'K', 96, 0, 10},  {'L', 106, 0, 7},
      {'M', 113, 0, 10}, {'N', 123, 0, 10}, {'O', 133, 0, 10},  {'P', 143, 0, 10}, {'Q', 153, 0, 10}, {'R', 163, 0, 7},
      {'S', 171, 0, 9},  {'T', 181, 0, 5},  {'U', 186, 0, 10},  {'V', 196, 0, 10}, {'W', 206, 0, 10}, {'X', 216, 0, 10},
      {'Y', 226, 0, 10}, {'Z', 236, 0, 10}, {' ', 151, 20, 10},
  };
  for (const Glyph& g : glyphs) {
    SCOPED_TRACE(std::string(1, g.letter));
    FillScreen(kUntouched);
    // The letter, then an A: the A begins where the letter's width ends.
    std::vector<uint8_t> t = Caption(std::string(1, g.letter) + "A");
    WriteCaption(t.data(), 0, 1);
    for (int r = 0; r < 18; ++r) {
      ASSERT_EQ(std::memcmp(Vram() + r * 320, Sheet(g.column, g.row + r), g.width), 0) << "row " << r;
      ASSERT_EQ(std::memcmp(Vram() + r * 320 + g.width, Sheet(1, r), 10), 0) << "row " << r;
    }
    EXPECT_EQ(DrawnWidth(0, 0), g.width + 10);
  }
}

TEST_F(CaptionTest, CellsAreCopiedOpaqueFromTheSheet) {
  std::vector<uint8_t> t = Caption("AZ S");
  WriteCaption(t.data(), 0, 1);
  struct Cell {
    int screenX, column, row, width;
  };
  // A at column 1; Z at 236; the blank's area at rows 20 to 37, column 151;
  // S at 171.
  const Cell cells[] = {{0, 1, 0, 10}, {10, 236, 0, 10}, {20, 151, 20, 10}, {30, 171, 0, 9}};
  for (const Cell& c : cells)
    for (int r = 0; r < 18; ++r)
      ASSERT_EQ(std::memcmp(Vram() + r * 320 + c.screenX, Sheet(c.column, c.row + r), c.width), 0)
          << c.screenX << " row " << r;
  // The blank paints its empty area: background only.
  for (int r = 0; r < 18; ++r)
    for (int x = 20; x < 30; ++x) EXPECT_NE(Vram()[r * 320 + x], kUntouched);
}

TEST_F(CaptionTest, HeldCaptionTakes33RetracesAndLeavesTheFontPaletteFadedIn) {
  std::vector<uint8_t> t = Caption("BUT");
  // Offset 57620 is row 180, column 20, so the 18 rows end at row 197, still on the screen.
  EXPECT_EQ(RetracesDuring([&] { WriteCaption(t.data(), 57620, 1); }), 33u);
  const uint8_t* dac = m.vga().Dac();
  EXPECT_EQ(dac[254 * 3], 0);
  EXPECT_EQ(dac[254 * 3 + 1], 0);
  EXPECT_EQ(dac[254 * 3 + 2], 0);
  EXPECT_EQ(dac[255 * 3], 62);
  EXPECT_EQ(dac[255 * 3 + 1], 62);
  EXPECT_EQ(dac[255 * 3 + 2], 62);
  // Every component ends at the font's value rounded down to even.
  for (int i = 0; i < 768; ++i) {
    // Bytes 762 to 764 are entry 254, expected black whatever the font holds. The rest climb by
    // two from 0, so a 63 stops at 62.
    int target = i >= 254 * 3 && i < 255 * 3 ? 0 : fontPalette[i];
    ASSERT_EQ(dac[i], target & ~1) << i;
  }
  // Entry 254 is blacked in the sheet itself.
  EXPECT_EQ(FontSheet[769], 0);
  EXPECT_EQ(FontSheet[770], 0);
  EXPECT_EQ(FontSheet[771], 0);
}

TEST_F(CaptionTest, FlashingCaptionTakes64RetracesAndEndsBlack) {
  std::vector<uint8_t> t = Caption("TITS OR ARRESTED");
  EXPECT_EQ(RetracesDuring([&] { WriteCaption(t.data(), 25690, 0); }), 64u);
  EXPECT_EQ(DacCopy(), std::vector<uint8_t>(768, 0));
}

TEST_F(CaptionTest, EmptyCaptionDrawsNothingButStillFades) {
  std::vector<uint8_t> t = Caption("");
  // The length byte is 0 and no characters follow it; the fades take as long as they do with text.
  EXPECT_EQ(RetracesDuring([&] { WriteCaption(t.data(), 0, 1); }), 33u);
  EXPECT_EQ(RetracesDuring([&] { WriteCaption(t.data(), 0, 0); }), 64u);
  for (uint32_t i = 0; i < 64000; ++i) ASSERT_EQ(Vram()[i], kUntouched);
}

TEST_F(CaptionTest, FadeInClimbsTwoAFrameFromBlack) {
  std::vector<uint8_t> t = Caption("A");
  std::vector<uint8_t> whites;
  m.vga().SetFrameListener([&](const vpc::Frame&) { whites.push_back(m.vga().Dac()[255 * 3]); });
  WriteCaption(t.data(), 0, 1);
  // Lets the machine run on, so that the frame showing the last step still reaches the listener.
  m.Spend(20'000'000);
  // The frame after the first retrace is black, then 2, 4, ... 62.
  ASSERT_GE(whites.size(), 33u);
  EXPECT_EQ(whites[0], 0);
  for (int i = 1; i <= 31; ++i) EXPECT_EQ(whites[i], 2 * i) << i;
  EXPECT_EQ(whites.back(), 62);
}

TEST_F(CaptionTest, ShorterCaptionLeavesTheLongerOnesTail) {
  std::vector<uint8_t> longer = Caption("THE AUDIENCE IS LISTENING");
  std::vector<uint8_t> shorter = Caption("BUT");
  WriteCaption(longer.data(), 25690, 1);
  std::vector<uint8_t> before(Vram(), Vram() + 64000);
  WriteCaption(shorter.data(), 25690, 1);
  for (int r = 0; r < 18; ++r) {
    uint32_t row = 25690 + r * 320;
    // BUT covers 25 columns, so columns 25 to 213 must still hold the longer caption.
    EXPECT_EQ(std::memcmp(Vram() + row + 25, before.data() + row + 25, 214 - 25), 0) << r;
    EXPECT_EQ(std::memcmp(Vram() + row, Sheet(11, r), 10), 0) << r;  // B
  }
}

TEST_F(CaptionTest, CaptionPastTheRightEdgeContinuesOnTheNextRows) {
  std::vector<uint8_t> t = Caption("MM");
  WriteCaption(t.data(), 315, 1);
  // The first M: columns 315..319 of rows 0..17 and columns 0..4 of rows 1..18.
  for (int r = 0; r < 18; ++r) {
    EXPECT_EQ(std::memcmp(Vram() + r * 320 + 315, Sheet(113, r), 5), 0) << r;
    // Offsets run on without clipping: 315 + 5 = 320 is column 0 of the next row. The second M
    // starts at offset 325, just right of this half, so it does not cover it.
    EXPECT_EQ(std::memcmp(Vram() + (r + 1) * 320, Sheet(118, r), 5), 0) << r;
  }
}

TEST_F(CaptionTest, CharactersOutsideTheAlphabetStayInsideTheSheet) {
  std::string odd = "a!9~";
  // The zero is appended separately because a literal would end there; Caption goes by size(), so
  // it counts as a character.
  odd.push_back('\0');
  odd.push_back(static_cast<char>(0xFF));
  std::vector<uint8_t> t = Caption(odd);
  WriteCaption(t.data(), 0, 1);
  // Lower case draws as capitals, the rest as blanks.
  for (int r = 0; r < 18; ++r) EXPECT_EQ(std::memcmp(Vram() + r * 320, Sheet(1, r), 10), 0);
  EXPECT_EQ(DrawnWidth(0, 0), 10 * 6);
}

}  // namespace
}  // namespace screen_test
