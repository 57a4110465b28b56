// The scene effects: the opening build-up of the logo's backdrop, the
// plasma, and the two effects on the CRT controller's scan-line count.
#include <cmath>
#include <cstring>

#include "platform/platform.h"
#include "screen/screen.h"

namespace {

constexpr uint16_t kDacReadIndex = 0x3C7;
constexpr uint16_t kDacData = 0x3C9;
constexpr uint16_t kCrtcIndex = 0x3D4;
constexpr uint16_t kCrtcData = 0x3D5;
constexpr uint8_t kMaxScanLine = 9;
constexpr uint8_t kBackdropColour = 188;
constexpr uint8_t kBlockColour = 186;
constexpr uint32_t kBlockPalette = 7;
constexpr uint32_t kBlockBitmap = 776;
constexpr uint32_t kFaceShownBytes = 63599;

uint8_t openingTarget[3];
uint8_t openingColour[3];

}  // namespace

uint8_t SineTable[256];
uint8_t CosineTable[256];
uint8_t PlasmaPhaseA = 0;
uint8_t PlasmaPhaseB = 0;
uint8_t PlasmaPhaseC = 0;

void OpeningFade() {
  PortOut8(kDacReadIndex, kBackdropColour);
  for (uint8_t& c : openingTarget) c = PortIn8(kDacData);
  SetDacEntry(kBackdropColour, 0, 0, 0);
  std::memset(openingColour, 0, sizeof openingColour);
  FillScreen(kBackdropColour);
  for (int step = 0; step < 64; ++step) {
    for (int i = 0; i < 5; ++i) WaitRetrace();
    SetDacEntry(kBackdropColour, openingColour[0], openingColour[1], openingColour[2]);
    for (int j = 0; j < 3; ++j) {
      if (openingColour[j] < openingTarget[j]) ++openingColour[j];
    }
    WaitRetrace();
  }
}

void DrawLogoBlocks() {
  for (uint16_t y = 0; y <= 109; ++y) {
    WaitRetrace();
    WaitRetrace();
    for (uint16_t x = 29; x <= 97; ++x) PutPixel(x, y, kBlockColour);
  }
  for (uint16_t x = 319; x >= 228; --x) {
    WaitRetrace();
    WaitRetrace();
    for (uint16_t y = 165; y <= 195; ++y) PutPixel(x, y, kBlockColour);
  }
  for (uint16_t x = 319; x >= 293; --x) {
    WaitRetrace();
    WaitRetrace();
    for (uint16_t y = 4; y <= 15; ++y) PutPixel(x, y, kBlockColour);
  }
}

void PlasmaSetup() {
  const double pi = std::acos(-1.0);
  for (int i = 0; i < 256; ++i) {
    long s = std::lround(128.0 * std::sin(i * pi / 128.0));
    long c = std::lround(128.0 * std::cos(i * pi / 128.0));
    SineTable[i] = static_cast<uint8_t>((s + 128) & 0xFF);
    CosineTable[i] = static_cast<uint8_t>((c + 128) & 0xFF);
  }
  for (int i = 0; i < 128; ++i) {
    uint8_t red = static_cast<uint8_t>((i >> 3) + 10);
    uint8_t green = static_cast<uint8_t>((i >> 2) + 10);
    uint8_t blue = static_cast<uint8_t>((i >> 3) + 20);
    SetDacEntry(static_cast<uint8_t>(i), red, green, blue);
    SetDacEntry(static_cast<uint8_t>(255 - i), red, green, blue);
  }
  PlasmaPhaseA = 255;
  PlasmaPhaseB = 0;
}

void PlasmaFrame() {
  PlasmaPhaseC = CosineTable[PlasmaPhaseB];
  ++PlasmaPhaseA;
  --PlasmaPhaseB;
  uint8_t* screen = VideoMemory();
  for (int y = 0; y < 200; y += 2) {
    int s = 200 - y;
    uint8_t base = SineTable[(s + PlasmaPhaseC) & 0xFF];
    uint8_t shift = CosineTable[(s + PlasmaPhaseA) & 0xFF];
    uint8_t* row = screen + y * 320;
    for (int x = 0; x < 320; x += 4) {
      uint8_t quad[4];
      for (int k = 0; k < 4; ++k) quad[k] = static_cast<uint8_t>(base + SineTable[(320 - (x + k) + shift) & 0xFF]);
      std::memcpy(row + x, quad, 2);
      std::memcpy(row + x + 2, quad + 2, 2);
    }
  }
}

void ShowFacePicture(const uint8_t* block) {
  BlackPalette();
  std::memcpy(VideoMemory(), block + kBlockBitmap, kFaceShownBytes);
  PortOut8(kCrtcIndex, kMaxScanLine);
  uint8_t saved = PortIn8(kCrtcData);
  uint8_t keep = saved & 0x80;
  for (uint8_t i = 2; i <= 21; ++i) {
    WaitRetrace();
    PortOut8(kCrtcData, keep | i);
  }
  LoadPalette(block + kBlockPalette);
  for (uint8_t i = 21; i >= 2; --i) {
    WaitRetrace();
    PortOut8(kCrtcData, keep | i);
  }
  PortOut8(kCrtcData, saved);
}

void StretchOut() {
  PortOut8(kCrtcIndex, kMaxScanLine);
  uint8_t keep = PortIn8(kCrtcData) & 0x80;
  for (uint8_t i = 2; i <= 31; ++i) {
    PortOut8(kCrtcData, keep | i);
    WaitRetrace();
    WaitRetrace();
    WaitRetrace();
  }
}
