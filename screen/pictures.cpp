// The linked pictures: the run-length decoder, the palette load and the
// logo's show from an off-screen buffer.
#include <cstring>

#include "assets/assets.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace {

constexpr uint32_t kHeaderSize = 128;
constexpr uint32_t kBufferBytes = 64000;
constexpr uint32_t kRowBytes = 320;

// Decoder state, shared by the decode and the palette load that follows it.
uint8_t pictureHeader[kHeaderSize];
uint32_t readPosition = 0;  // bytes of the picture consumed so far
uint16_t pictureX = 0;
uint16_t pictureY = 0;
uint8_t runCount = 0;
uint8_t runColour = 0;
uint8_t picturePalette[768];

// The off-screen picture of ShowLogoPicture.
uint8_t logoBuffer[kBufferBytes];

// The size of a linked picture, so that a damaged one cannot lead the
// decoder past its end; 0 for a picture the program does not know.
uint32_t KnownSize(const uint8_t* picture) {
  if (picture == LogoPicture) return LogoPictureSize;
  if (picture == SoldierPicture) return SoldierPictureSize;
  if (picture == GraffitiPicture) return GraffitiPictureSize;
  if (picture == PosterPicture) return PosterPictureSize;
  return 0;
}

uint32_t limitOf(const uint8_t* picture) {
  uint32_t size = KnownSize(picture);
  return size ? size : UINT32_MAX;
}

// Decodes into video memory (buffer null) or into a 64000-byte buffer.
void Decode(const uint8_t* picture, uint8_t* buffer) {
  uint32_t limit = limitOf(picture);
  if (limit < kHeaderSize) {
    readPosition = limit;
    return;
  }
  std::memcpy(pictureHeader, picture, kHeaderSize);
  uint32_t rowWidth = static_cast<uint32_t>(pictureHeader[8] | (pictureHeader[9] << 8)) + 1;
  uint16_t lastRow = static_cast<uint16_t>(pictureHeader[10] | (pictureHeader[11] << 8));
  uint8_t* screen = VideoMemory();
  pictureX = 0;
  pictureY = 0;
  readPosition = kHeaderSize;
  uint32_t x = 0;
  uint32_t y = 0;
  while (y <= lastRow && readPosition < limit) {
    uint8_t b = picture[readPosition++];
    if (b >= 0xC0) {
      runCount = static_cast<uint8_t>(b - 0xC0);
      if (readPosition >= limit) break;
      runColour = picture[readPosition++];
    } else {
      runCount = 1;
      runColour = b;
    }
    for (uint8_t i = 0; i < runCount; ++i) {
      if (x == rowWidth) {
        ++y;
        x = 0;
      }
      if (y <= lastRow) {
        uint32_t offset = y * kRowBytes + x;
        if (buffer) {
          if (offset < kBufferBytes) buffer[offset] = runColour;
        } else {
          screen[offset & 0xFFFF] = runColour;
        }
      }
      ++x;
    }
  }
  pictureX = static_cast<uint16_t>(x);
  pictureY = static_cast<uint16_t>(y);
}

}  // namespace

void DecodePicture(const uint8_t* picture) {
  BlackPalette();
  Decode(picture, nullptr);
}

void DecodePictureToBuffer(const uint8_t* picture, uint8_t* buffer) { Decode(picture, buffer); }

void LoadPicturePalette(const uint8_t* picture) {
  uint32_t limit = limitOf(picture);
  for (uint32_t i = 0; i < 768; ++i) {
    uint32_t at = readPosition + i;
    picturePalette[i] = at < limit && at >= readPosition ? static_cast<uint8_t>(picture[at] >> 2) : 0;
  }
  LoadPalette(picturePalette);
}

void ShowLogoPicture() {
  DecodePictureToBuffer(LogoPicture, logoBuffer);
  LoadPicturePalette(LogoPicture);
  std::memcpy(VideoMemory(), logoBuffer, kBufferBytes);
}
