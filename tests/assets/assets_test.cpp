// Reads every linked asset back and checks the format facts the intro relies on:
// the PCX headers and run-length data, the palette-image blocks' fixed offsets and
// lengths, the logo's fixed colours and blocks, the font sheet's cells and colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "assets/assets.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;

uint16_t Word(const uint8_t* p, size_t at) { return uint16_t(p[at] | (p[at + 1] << 8)); }

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A strict PCX reader: every packet must lie inside its row, no packet may have
// count 0, and the image data must end with the 0Ch marker followed by exactly
// the 768 palette bytes.
struct Decoded {
  std::vector<uint8_t> pixels;  // 320 x 200
  size_t markerAt = 0;          // offset of the 0Ch byte
  std::string fault;            // empty when the picture is sound
};

Decoded DecodeStrict(const uint8_t* data, size_t size) {
  Decoded d;
  d.pixels.assign(kWidth * kHeight, 0);
  if (size < 128) {
    d.fault = "shorter than the header";
    return d;
  }
  size_t pos = 128;
  for (int y = 0; y < kHeight; ++y) {
    int x = 0;
    while (x < kWidth) {
      if (pos >= size) {
        d.fault = "image data ends inside row " + std::to_string(y);
        return d;
      }
      int count = 1;
      uint8_t colour = data[pos++];
      if (colour >= 0xC0) {
        count = colour - 0xC0;
        if (count == 0) {
          d.fault = "run of count 0 at offset " + std::to_string(pos - 1);
          return d;
        }
        if (pos >= size) {
          d.fault = "run without its colour";
          return d;
        }
        colour = data[pos++];
      }
      if (x + count > kWidth) {
        d.fault = "run crosses the end of row " + std::to_string(y);
        return d;
      }
      for (int i = 0; i < count; ++i) d.pixels[y * kWidth + x + i] = colour;
      x += count;
    }
  }
  d.markerAt = pos;
  if (pos >= size || data[pos] != 0x0C) {
    d.fault = "no 0Ch marker after the image data";
  } else if (size - pos - 1 != 768) {
    d.fault = "palette is " + std::to_string(size - pos - 1) + " bytes, not 768";
  }
  return d;
}

// The intro's own decoding rule (x wraps at Xmax + 1, one packet past the last
// row is consumed), to show it lands on the palette with the strict reading.
size_t ProgramReadPosition(const uint8_t* data, size_t size) {
  const int xmax = Word(data, 8);
  const int ymax = Word(data, 10);
  size_t pos = 128;
  int x = 0, y = 0;
  while (y <= ymax && pos < size) {
    int count = 1;
    uint8_t b = data[pos++];
    if (b >= 0xC0 && pos < size) {
      count = b - 0xC0;
      ++pos;
    }
    for (int i = 0; i < count; ++i) {
      if (x == xmax + 1) {
        ++y;
        x = 0;
      }
      ++x;
    }
  }
  return pos;
}

struct PictureCase {
  const char* name;
  const char* file;
  const uint8_t* data;
  uint32_t size;
};

const PictureCase kPictures[] = {
    {"LogoPicture", "logo.pcx", LogoPicture, LogoPictureSize},
    {"SoldierPicture", "soldier.pcx", SoldierPicture, SoldierPictureSize},
    {"GraffitiPicture", "graffiti.pcx", GraffitiPicture, GraffitiPictureSize},
    {"PosterPicture", "poster.pcx", PosterPicture, PosterPictureSize},
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class PictureTest : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureTest, HeaderHoldsTheFieldsOfAVersion5Picture) {
  const PictureCase& c = GetParam();
  ASSERT_GE(c.size, 128u + 1 + 768);
  const uint8_t* p = c.data;
  EXPECT_EQ(p[0], 0x0A) << "manufacturer";
  EXPECT_EQ(p[1], 5) << "version";
  EXPECT_EQ(p[2], 1) << "encoding";
  EXPECT_EQ(p[3], 8) << "bits per pixel";
  EXPECT_EQ(Word(p, 4), 0) << "Xmin";
  EXPECT_EQ(Word(p, 6), 0) << "Ymin";
  EXPECT_EQ(Word(p, 8), 319) << "Xmax";
  EXPECT_EQ(Word(p, 10), 199) << "Ymax";
  EXPECT_EQ(p[65], 1) << "planes";
  EXPECT_EQ(Word(p, 66), 320) << "bytes per line";
}

TEST_P(PictureTest, RunsStayInsideRowsAndThePaletteFollowsTheMarker) {
  const PictureCase& c = GetParam();
  Decoded d = DecodeStrict(c.data, c.size);
  EXPECT_EQ(d.fault, "") << c.name;
  // The decoder keeps its read position in 16 bits, so the palette must be
  // reachable within the first 64 KiB.
  EXPECT_LE(c.size, 65535u) << c.name;
  EXPECT_EQ(ProgramReadPosition(c.data, c.size), d.markerAt + 1) << c.name;
  EXPECT_EQ(ProgramReadPosition(c.data, c.size), c.size - 768u) << c.name;
}

TEST_P(PictureTest, CompiledArrayMatchesTheCommittedFile) {
  const PictureCase& c = GetParam();
  std::vector<uint8_t> file = ReadFile(std::string(HX_SOURCE_DIR) + "/assets/" + c.file);
  ASSERT_EQ(file.size(), c.size) << c.file;
  EXPECT_TRUE(std::equal(file.begin(), file.end(), c.data)) << c.file;
}

TEST_P(PictureTest, IsAPictureNotAFlatFill) {
  const PictureCase& c = GetParam();
  Decoded d = DecodeStrict(c.data, c.size);
  ASSERT_EQ(d.fault, "");
  std::vector<bool> used(256, false);
  int colours = 0;
  for (uint8_t v : d.pixels) {
    if (!used[v]) {
      used[v] = true;
      ++colours;
    }
  }
  EXPECT_GE(colours, 16) << c.name;
}

// The reader above must itself see the faults it is there to catch.
std::vector<uint8_t> SyntheticPicture(int rowsOfRuns) {
  std::vector<uint8_t> p(128, 0);
  p[0] = 0x0A;
  p[1] = 5;
  p[8] = 319 & 0xFF;
  p[9] = 319 >> 8;
  p[10] = 199;
  for (int y = 0; y < rowsOfRuns; ++y) {
    for (int i = 0; i < 5; ++i) {
      p.push_back(0xC0 + 63);
      p.push_back(7);
    }
    p.push_back(0xC0 + 5);
    p.push_back(7);
  }
  p.push_back(0x0C);
  p.resize(p.size() + 768, 0);
  return p;
}

TEST(PictureReader, ReportsEachKindOfDamage) {
  const std::vector<uint8_t> good = SyntheticPicture(200);
  EXPECT_EQ(DecodeStrict(good.data(), good.size()).fault, "");

  std::vector<uint8_t> crossing = good;
  crossing[128 + 10] = 0xC0 + 6;  // row 0 ends with a run of 6 instead of 5
  std::vector<uint8_t> zero = good;
  zero[128 + 2] = 0xC0;  // a run of count 0
  std::vector<uint8_t> noMarker = good;
  noMarker[good.size() - 769] = 0x0D;
  std::vector<uint8_t> shortPalette(good.begin(), good.end() - 1);
  std::vector<uint8_t> shortImage = SyntheticPicture(199);
  const struct {
    const char* what;
    const std::vector<uint8_t>& data;
    const char* fault;
  } cases[] = {
      {"crossing run", crossing, "run crosses"},    {"count 0", zero, "count 0"},
      {"no marker", noMarker, "no 0Ch marker"},     {"short palette", shortPalette, "palette is 767"},
      {"short image", shortImage, "no 0Ch marker"},
  };
  for (const auto& c : cases) {
    std::string fault = DecodeStrict(c.data.data(), c.data.size()).fault;
    EXPECT_NE(fault.find(c.fault), std::string::npos) << c.what << ": " << fault;
  }
}

INSTANTIATE_TEST_SUITE_P(Linked, PictureTest, ::testing::ValuesIn(kPictures),
                         [](const auto& info) { return std::string(info.param.name); });

const uint8_t* PcxPalette(const uint8_t* data, uint32_t size) { return data + size - 768; }

TEST(LogoPicture, GroundAndBlockColoursConvertToTheOpeningsValues) {
  const uint8_t* pal = PcxPalette(LogoPicture, LogoPictureSize);
  EXPECT_EQ(pal[188 * 3 + 0] >> 2, 33);
  EXPECT_EQ(pal[188 * 3 + 1] >> 2, 0);
  EXPECT_EQ(pal[188 * 3 + 2] >> 2, 33);
  EXPECT_EQ(pal[186 * 3 + 0] >> 2, 45);
  EXPECT_EQ(pal[186 * 3 + 1] >> 2, 0);
  EXPECT_EQ(pal[186 * 3 + 2] >> 2, 45);
}

bool InBlock(int x, int y) {
  return (y <= 109 && x >= 29 && x <= 97) || (x >= 228 && y >= 165 && y <= 195) || (x >= 293 && y >= 4 && y <= 15);
}

TEST(LogoPicture, BlocksAreExactlyTheThreeDrawnRectangles) {
  Decoded d = DecodeStrict(LogoPicture, LogoPictureSize);
  ASSERT_EQ(d.fault, "");
  int wrongInside = 0, blockColourOutside = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t v = d.pixels[y * kWidth + x];
      if (InBlock(x, y)) {
        wrongInside += v != 186;
      } else {
        blockColourOutside += v == 186;
      }
    }
  }
  EXPECT_EQ(wrongInside, 0);
  EXPECT_EQ(blockColourOutside, 0);
  // Mostly ground, with lettering on it.
  int ground = 0;
  for (uint8_t v : d.pixels) ground += v == 188;
  EXPECT_GT(ground, kWidth * kHeight / 3);
  EXPECT_LT(ground, kWidth * kHeight - 14000);
}

// Palette-image blocks.
void ExpectBlockHeader(const uint8_t* p, uint32_t size, uint32_t bitmapBytes) {
  ASSERT_EQ(size, 776u + bitmapBytes);
  EXPECT_EQ(p[0], 0xFD);
  EXPECT_EQ(Word(p, 1), 0x0000);
  EXPECT_EQ(Word(p, 3), 0x0000);
  EXPECT_EQ(Word(p, 5), 0x0300);
  EXPECT_EQ(p[775], 0x1A);
  for (int i = 0; i < 768; ++i) ASSERT_LE(p[7 + i], 63) << "palette byte " << i;
}

TEST(PaletteImage, FaceBlockHasItsOffsetsAndLength) {
  ExpectBlockHeader(FacePicture, FacePictureSize, 63880);
  std::vector<uint8_t> file = ReadFile(std::string(HX_SOURCE_DIR) + "/assets/face.pib");
  ASSERT_EQ(file.size(), FacePictureSize);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), FacePicture));
}

TEST(PaletteImage, FontBlockHasItsOffsetsAndLength) {
  ExpectBlockHeader(FontSheet, FontSheetSize, 12008);
  std::vector<uint8_t> file = ReadFile(std::string(HX_SOURCE_DIR) + "/assets/font.pib");
  ASSERT_EQ(file.size(), FontSheetSize);
  // Entry 254 may have been blacked by a caption already; the rest is as stored.
  for (size_t i = 0; i < file.size(); ++i) {
    if (i >= 7 + 254 * 3 && i < 7 + 255 * 3) continue;
    ASSERT_EQ(file[i], FontSheet[i]) << "byte " << i;
  }
}

// The font sheet.
const uint8_t* FontPixels() { return FontSheet + 776; }

struct Cell {
  int column;
  int width;
};

// The writer's rule for the letters' cells.
Cell LetterCell(char c) {
  int code = c;
  int width = 10;
  if (c == 'I' || c == 'T') width = 5;
  if (c == 'J' || c == 'L' || c == 'R') width = 7;
  if (c == 'G' || c == 'S') width = 9;
  int column = 1 + 10 * (code - 65);
  if (c > 'J') column -= 5;
  if (c > 'L') column -= 3;
  if (c > 'R') column -= 2;
  if (c > 'T') column -= 5;
  return {column, width};
}

TEST(FontSheet, PaletteHoldsTheCaptionColours) {
  std::vector<uint8_t> file = ReadFile(std::string(HX_SOURCE_DIR) + "/assets/font.pib");
  ASSERT_EQ(file.size(), 776u + 12008u);
  struct Entry {
    int index, r, g, b;
  };
  const Entry entries[] = {{0, 0, 0, 0},      {248, 8, 2, 0},    {249, 21, 10, 4}, {250, 35, 23, 17},
                           {251, 49, 40, 36}, {252, 63, 63, 63}, {254, 8, 2, 0},   {255, 63, 63, 63}};
  for (const Entry& e : entries) {
    const uint8_t* p = file.data() + 7 + e.index * 3;
    EXPECT_EQ(p[0], e.r) << "entry " << e.index;
    EXPECT_EQ(p[1], e.g) << "entry " << e.index;
    EXPECT_EQ(p[2], e.b) << "entry " << e.index;
  }
}

TEST(FontSheet, CellsFollowTheWritersTable) {
  // Spot values of the writer's table.
  const struct {
    char c;
    int column, width;
  } table[] = {{'A', 1, 10},   {'G', 61, 9},  {'I', 81, 5},  {'J', 91, 7},  {'K', 96, 10},  {'L', 106, 7},
               {'M', 113, 10}, {'R', 163, 7}, {'S', 171, 9}, {'T', 181, 5}, {'U', 186, 10}, {'Z', 236, 10}};
  for (const auto& t : table) {
    EXPECT_EQ(LetterCell(t.c).column, t.column) << t.c;
    EXPECT_EQ(LetterCell(t.c).width, t.width) << t.c;
  }
}

// The rows of T's crossbar: the bar alone reaches into its cell's last column.
bool InTsBar(char c, int y) {
  const uint8_t* px = FontPixels();
  Cell t = LetterCell('T');
  return c == 'T' && px[y * 320 + t.column] == 255;
}

TEST(FontSheet, EveryLetterIsInkedAndEndsInABackgroundColumn) {
  const uint8_t* px = FontPixels();
  for (char c = 'A'; c <= 'Z'; ++c) {
    Cell cell = LetterCell(c);
    int ink = 0;
    for (int y = 0; y < 18; ++y) {
      for (int x = cell.column; x < cell.column + cell.width; ++x) {
        uint8_t v = px[y * 320 + x];
        EXPECT_TRUE(v == 254 || v == 255 || (v >= 248 && v <= 252))
            << c << " has colour " << int(v) << " at " << x << "," << y;
        ink += v == 255;
      }
      if (InTsBar(c, y)) continue;
      EXPECT_EQ(px[y * 320 + cell.column + cell.width - 1], 254) << c << "'s last column, row " << y;
    }
    EXPECT_GE(ink, 10) << c << " has hardly any ink";
  }
}

// T reads as a T: a crossbar of full ink across the whole cell, a few rows
// deep, over a stem that leaves two columns of each side free, so that the
// bar's arms show (a bar hardly wider than the stem reads as an I).
TEST(FontSheet, TsCrossbarSpansTheLettersWidth) {
  const uint8_t* px = FontPixels();
  Cell t = LetterCell('T');
  auto at = [&](int x, int y) { return px[y * 320 + t.column + x]; };
  int barRows = 0, stemRows = 0;
  for (int y = 0; y < 18; ++y) {
    bool bar = true;
    for (int x = 0; x < t.width; ++x) bar = bar && at(x, y) == 255;
    if (bar) {
      ++barRows;
      continue;
    }
    if (at(t.width / 2, y) != 255) continue;
    ++stemRows;
    // Below the bar: the stem's middle column alone is ink; the two outer
    // columns of each side are no ink (edge shades at most next to the stem).
    for (int x : {0, t.width - 1}) EXPECT_EQ(at(x, y), 254) << "column " << x << ", row " << y;
    for (int x : {1, t.width - 2}) EXPECT_NE(at(x, y), 255) << "column " << x << ", row " << y;
  }
  EXPECT_GE(barRows, 2);
  EXPECT_LE(barRows, 4);
  EXPECT_GE(stemRows, 10);
  // The bar sits at the top of the letter band.
  EXPECT_EQ(at(0, 1), 255);
}

// J's cell reaches two columns into K's: ink there would show in both letters.
TEST(FontSheet, ColumnsSharedByTwoCellsAreBackground) {
  const uint8_t* px = FontPixels();
  int shared = 0;
  for (char a = 'A'; a <= 'Z'; ++a) {
    for (char b = char(a + 1); b <= 'Z'; ++b) {
      Cell ca = LetterCell(a), cb = LetterCell(b);
      int from = std::max(ca.column, cb.column);
      int to = std::min(ca.column + ca.width, cb.column + cb.width);
      for (int x = from; x < to; ++x) {
        ++shared;
        for (int y = 0; y < 18; ++y) {
          EXPECT_EQ(px[y * 320 + x], 254) << a << " and " << b << " share column " << x;
        }
      }
    }
  }
  EXPECT_EQ(shared, 2);  // columns 96 and 97
}

TEST(FontSheet, BlankCellIsBackground) {
  const uint8_t* px = FontPixels();
  for (int y = 20; y <= 37; ++y) {
    for (int x = 151; x <= 160; ++x) {
      ASSERT_LT(y * 320 + x, 12008);
      EXPECT_EQ(px[y * 320 + x], 254) << x << "," << y;
    }
  }
}

TEST(BuiltinSong, CompiledArrayMatchesTheSongFileWhenPresent) {
  std::vector<uint8_t> file = ReadFile(std::string(HX_SOURCE_DIR) + "/assets/plim.s3m");
  ASSERT_EQ(file.size(), BuiltinSongSize);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), BuiltinSong));
}

}  // namespace
