// The run-length decoder, the palette load and the linked pictures.
#include <cstring>

#include "assets/assets.h"
#include "screen_fixture.h"

namespace screen_test {
namespace {

// Decodes run-length packed pictures, small hand-made ones from MakePcx and the linked ones, and
// checks their pixels and palettes. Every palette load here follows a decode of the same picture,
// and keeping that order matters because the palette is looked for behind the marker at the end of
// the pixels. Buffers and screen are filled with a marker value beforehand, which exposes pixels
// that were skipped or written too far.
class PicturesTest : public ScreenTest {
 protected:
  void SetUp() override { SetMode13h(); }
  // The DAC after a palette load from a fixture made by MakePcx: entry
  // component i holds (i mod 256) / 4.
  void ExpectFixturePalette() {
    std::vector<uint8_t> dac = DacCopy();
    for (int i = 0; i < 768; ++i) ASSERT_EQ(dac[i], (i & 0xFF) >> 2) << i;
  }
};

struct DecodeCase {
  const char* name;
  // The last column and row, not the size: 3 and 1 describe a picture of 4 by 2.
  uint16_t xmax, ymax;
  // A byte of C0h or more carries a count in its low six bits and repeats the next byte: C3h, 7 is
  // three sevens. Smaller bytes are single pixels.
  std::vector<uint8_t> packets;
  std::vector<uint8_t> rows;  // the expected (xmax + 1) x (ymax + 1) pixels
};

TEST_F(PicturesTest, DecodesPacketsRowsAndStopsAfterTheMarker) {
  const DecodeCase cases[] = {
      {"singles and runs", 3, 1, {0xC3, 7, 2, 0xC4, 9}, {7, 7, 7, 2, 9, 9, 9, 9}},
      {"count 0 stores nothing", 3, 1, {0xC0, 0x55, 0xC4, 1, 0xC0, 0x66, 0xC4, 2}, {1, 1, 1, 1, 2, 2, 2, 2}},
      {"run across a row end", 3, 1, {0xC2, 1, 0xC3, 5, 0xC3, 6}, {1, 1, 5, 5, 5, 6, 6, 6}},
      {"run across two row ends", 1, 2, {0xC5, 4, 3}, {4, 4, 4, 4, 4, 3}},
      {"literal values below C0h", 1, 0, {0xBF, 0x00}, {0xBF, 0x00}},
      {"colour bytes of C0h and more", 1, 0, {0xC1, 0xC0, 0xC1, 0xFF}, {0xC0, 0xFF}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> pcx = MakePcx(c.xmax, c.ymax, c.packets);
    std::vector<uint8_t> buffer(64000, 0xEE);
    DecodePictureToBuffer(pcx.data(), buffer.data());
    int width = c.xmax + 1;
    for (int y = 0; y <= c.ymax; ++y) {
      // The buffer's rows are 320 apart whatever the picture's width, while the expected pixels
      // are packed tightly.
      for (int x = 0; x < width; ++x) EXPECT_EQ(buffer[y * 320 + x], c.rows[y * width + x]) << x << "," << y;
      EXPECT_EQ(buffer[y * 320 + width], 0xEE);  // the row's rest is not touched
    }
    EXPECT_EQ(buffer[(c.ymax + 1) * 320], 0xEE);
    // The palette is found right after the marker.
    LoadPicturePalette(pcx.data());
    ExpectFixturePalette();
  }
}

TEST_F(PicturesTest, DecodePictureBlacksTheDacThenDrawsOnTheScreen) {
  // FFh is a run of 63, the longest possible; five of them and a run of 5 make one row of 320.
  std::vector<uint8_t> pcx = MakePcx(319, 1, {0xFF, 3, 0xFF, 3, 0xFF, 3, 0xFF, 3, 0xFF, 3, 0xC5, 3,
                                              0xFF, 4, 0xFF, 4, 0xFF, 4, 0xFF, 4, 0xFF, 4, 0xC5, 4});
  m.trace().enabled = true;
  DecodePicture(pcx.data());
  // One index write and 768 data bytes, so the decoding itself adds no record to the trace. The
  // DAC stays black until the palette is loaded.
  ASSERT_EQ(m.trace().records.size(), 769u);
  EXPECT_EQ(m.trace().records[0].port, 0x3C8);
  EXPECT_EQ(DacCopy(), std::vector<uint8_t>(768, 0));
  EXPECT_EQ(Vram()[0], 3);
  EXPECT_EQ(Vram()[319], 3);
  EXPECT_EQ(Vram()[320], 4);
  EXPECT_EQ(Vram()[639], 4);
  EXPECT_EQ(Vram()[640], 0);
  LoadPicturePalette(pcx.data());
  ExpectFixturePalette();
}

TEST_F(PicturesTest, PaletteComponentsLoseTheirLowTwoBits) {
  std::vector<uint8_t> pcx = MakePcx(0, 0, {1});
  DecodePictureToBuffer(pcx.data(), std::vector<uint8_t>(64000).data());
  LoadPicturePalette(pcx.data());
  std::vector<uint8_t> dac = DacCopy();
  // Component v of the fixture's palette holds v, and the DAC keeps v >> 2: 0 to 3 become 0, and
  // 251 becomes 62.
  for (int v : {0, 1, 2, 3}) EXPECT_EQ(dac[v], 0) << v;
  for (int v : {252, 253, 254, 255}) EXPECT_EQ(dac[v], 63) << v;
  EXPECT_EQ(dac[4], 1);
  EXPECT_EQ(dac[251], 62);
}

struct Linked {
  const char* name;
  const uint8_t* data;
  const uint32_t* size;
};

TEST_F(PicturesTest, LinkedPicturesDecodeUpToTheirPalette) {
  const Linked pictures[] = {{"logo", LogoPicture, &LogoPictureSize},
                             {"soldier", SoldierPicture, &SoldierPictureSize},
                             {"graffiti", GraffitiPicture, &GraffitiPictureSize},
                             {"poster", PosterPicture, &PosterPictureSize}};
  for (const Linked& p : pictures) {
    SCOPED_TRACE(p.name);
    // Room for the 128-byte header, the marker and 768 palette bytes.
    ASSERT_GT(*p.size, 128u + 769u);
    EXPECT_EQ(p.data[*p.size - 769], 0x0C);
    std::vector<uint8_t> buffer(64000, 0xEE);
    DecodePictureToBuffer(p.data, buffer.data());
    LoadPicturePalette(p.data);
    std::vector<uint8_t> dac = DacCopy();
    // The expected palette is read from the end of the data, so a decoder that stopped at the
    // wrong place would not match it.
    for (int i = 0; i < 768; ++i) ASSERT_EQ(dac[i], p.data[*p.size - 768 + i] >> 2) << i;
    // Every one of the 64000 pixels was written: decoding to the screen
    // over a different background gives the same picture.
    std::memset(Vram(), 0x11, 64000);
    DecodePicture(p.data);
    EXPECT_EQ(std::memcmp(Vram(), buffer.data(), 64000), 0);
    // Three different backgrounds are used, EEh, 11h and 22h; a pixel left unwritten would differ
    // between the results.
    std::vector<uint8_t> again(64000, 0x22);
    DecodePictureToBuffer(p.data, again.data());
    EXPECT_EQ(again, buffer);
  }
}

TEST_F(PicturesTest, ShowLogoPictureShowsTheLogoWithItsPaletteAndBlocks) {
  std::memset(Vram(), 0x11, 0x10000);
  uint64_t retraces = RetracesDuring([] { ShowLogoPicture(); });
  EXPECT_EQ(retraces, 0u);
  std::vector<uint8_t> buffer(64000);
  DecodePictureToBuffer(LogoPicture, buffer.data());
  EXPECT_EQ(std::memcmp(Vram(), buffer.data(), 64000), 0);
  const uint8_t* dac = m.vga().Dac();
  EXPECT_EQ(dac[186 * 3], 45);
  EXPECT_EQ(dac[186 * 3 + 1], 0);
  EXPECT_EQ(dac[186 * 3 + 2], 45);
  // Entry 188 is the colour the opening fade ends on, red 33.
  EXPECT_EQ(dac[188 * 3], 33);
  EXPECT_EQ(dac[188 * 3 + 1], 0);
  EXPECT_EQ(dac[188 * 3 + 2], 33);
  struct Rect {
    int x0, x1, y0, y1;
  };
  // Both corners are inclusive. These are the areas DrawLogoBlocks fills with the same colour,
  // 186.
  const Rect blocks[] = {{29, 97, 0, 109}, {228, 319, 165, 195}, {293, 319, 4, 15}};
  for (const Rect& r : blocks)
    for (int y = r.y0; y <= r.y1; ++y)
      for (int x = r.x0; x <= r.x1; ++x) ASSERT_EQ(Vram()[y * 320 + x], 186) << x << "," << y;
}

}  // namespace
}  // namespace screen_test
