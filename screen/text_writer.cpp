// The proportional text writer: letters from the font sheet, faded in (and
// on request out again) through the font's palette.
#include <cstring>

#include "assets/assets.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace {

constexpr uint32_t kSheetPalette = 7;
constexpr uint32_t kSheetBitmap = 776;
constexpr uint32_t kRowBytes = 320;
constexpr uint32_t kGlyphRows = 18;
constexpr uint8_t kBackgroundEntry = 254;

struct GlyphCell {
  uint16_t column;
  uint16_t firstRow;
  uint16_t width;
};

// The cell of a character. Letters lie side by side in rows 0 to 17; the
// blank has a cell of its own. Lower-case letters draw as capitals and any
// other character as a blank.
GlyphCell CellOf(uint8_t ch) {
  if (ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 'a' + 'A');
  if (ch < 'A' || ch > 'Z') return GlyphCell{151, 20, 10};
  uint16_t width = 10;
  if (ch == 'I' || ch == 'T') width = 5;
  else if (ch == 'J' || ch == 'L' || ch == 'R') width = 7;
  else if (ch == 'G' || ch == 'S') width = 9;
  int column = 1 + 10 * (ch - 'A');
  if (ch > 'J') column -= 5;
  if (ch > 'L') column -= 3;
  if (ch > 'R') column -= 2;
  if (ch > 'T') column -= 5;
  return GlyphCell{static_cast<uint16_t>(column), 0, width};
}

uint8_t captionPalette[768];

}  // namespace

void WriteCaption(const uint8_t* text, uint16_t offset, uint8_t hold) {
  WaitRetrace();
  BlackPalette();

  uint8_t* fontPalette = FontSheet + kSheetPalette;
  std::memset(fontPalette + kBackgroundEntry * 3, 0, 3);

  const uint8_t* bitmap = FontSheet + kSheetBitmap;
  uint8_t* screen = VideoMemory();
  uint8_t length = text[0];
  for (uint8_t i = 0; i < length; ++i) {
    GlyphCell cell = CellOf(text[1 + i]);
    for (uint32_t row = 0; row < kGlyphRows; ++row) {
      const uint8_t* src = bitmap + (cell.firstRow + row) * kRowBytes + cell.column;
      uint16_t dst = static_cast<uint16_t>(offset + row * kRowBytes);
      for (uint16_t x = 0; x < cell.width; ++x) screen[static_cast<uint16_t>(dst + x)] = src[x];
    }
    offset = static_cast<uint16_t>(offset + cell.width);
  }

  std::memset(captionPalette, 0, sizeof captionPalette);
  for (int step = 0; step < 32; ++step) {
    for (int j = 0; j < 768; ++j) {
      if (static_cast<int>(captionPalette[j]) < static_cast<int>(fontPalette[j]) - 1)
        captionPalette[j] = static_cast<uint8_t>(captionPalette[j] + 2);
    }
    WaitRetrace();
    LoadPalette(captionPalette);
  }
  if (hold) return;

  for (int step = 0; step < 31; ++step) {
    for (uint8_t& c : captionPalette) {
      if (c > 1) c = static_cast<uint8_t>(c - 2);
    }
    WaitRetrace();
    LoadPalette(captionPalette);
  }
}
