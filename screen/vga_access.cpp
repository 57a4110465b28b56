// VGA mode 13h access and the palette primitives.
#include <cstring>

#include "platform/platform.h"
#include "screen/screen.h"

namespace {

constexpr uint16_t kDacReadIndex = 0x3C7;
constexpr uint16_t kDacWriteIndex = 0x3C8;
constexpr uint16_t kDacData = 0x3C9;
constexpr uint16_t kInputStatus = 0x3DA;
constexpr uint8_t kRetraceBit = 0x08;
constexpr uint32_t kScreenBytes = 64000;

// Working copy of the palette during a fade.
uint8_t fadePalette[768];

}  // namespace

void SetMode13h() { BiosSetVideoMode(0x13); }

void WaitRetrace() {
  // A retrace already under way is let pass: the caller gets a fresh one.
  PortPollUntil(kInputStatus, kRetraceBit, 0);
  PortPollUntil(kInputStatus, kRetraceBit, kRetraceBit);
}

void PutPixel(uint16_t x, uint16_t y, uint8_t colour) {
  uint16_t offset = static_cast<uint16_t>(static_cast<uint32_t>(y) * 320u + x);
  VideoMemory()[offset] = colour;
}

void ClearScreen() {
  uint8_t* screen = VideoMemory();
  const uint32_t zero = 0;
  for (uint32_t i = 0; i < kScreenBytes; i += 4) std::memcpy(screen + i, &zero, 4);
}

void FillScreen(uint8_t colour) {
  uint8_t* screen = VideoMemory();
  const uint8_t pair[2] = {colour, colour};
  for (uint32_t i = 0; i < kScreenBytes; i += 2) std::memcpy(screen + i, pair, 2);
}

void SetDacEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  PortOut8(kDacWriteIndex, index);
  DisableInterrupts();
  PortOut8(kDacData, red);
  PortOut8(kDacData, green);
  PortOut8(kDacData, blue);
  EnableInterrupts();
}

void LoadPalette(const uint8_t* palette) {
  PortOut8(kDacWriteIndex, 0);
  for (int i = 0; i < 768; ++i) PortOut8(kDacData, palette[i]);
}

void BlackPalette() {
  PortOut8(kDacWriteIndex, 0);
  for (int i = 0; i < 768; ++i) PortOut8(kDacData, 0);
}

void ReadPalette(uint8_t* palette) {
  PortOut8(kDacReadIndex, 0);
  for (int i = 0; i < 768; ++i) palette[i] = PortIn8(kDacData);
}

void FadeOut() {
  ReadPalette(fadePalette);
  for (int step = 0; step < 31; ++step) {
    for (uint8_t& c : fadePalette) {
      if (c > 1) c = static_cast<uint8_t>(c - 2);
    }
    WaitRetrace();
    LoadPalette(fadePalette);
  }
}

void DelayMs(uint16_t milliseconds) {
  uint32_t us = static_cast<uint32_t>(milliseconds) * 1000u;
  BiosWait(static_cast<uint16_t>(us >> 16), static_cast<uint16_t>(us & 0xFFFF));
}
