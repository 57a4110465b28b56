// File access, format detection and the load's clean-up.
#include "player/loading/loader.h"

#include <cstring>

#include "player/device/upload.h"
#include "player/loading/s3m.h"
#include "player/loading/song.h"
#include "player/player.h"

uint8_t headerBuffer[kHeaderBufferSize];
uint16_t loadError = 0;
uint32_t fileBase = 0;
uint16_t fileHandle = 0;
uint16_t patternBlock = 0;

namespace {

bool SameBytes(const uint8_t* at, const char* text, size_t n) { return std::memcmp(at, text, n) == 0; }

// MOD signatures at offset 1080; returns the channel count, or -1.
int ModChannels(const uint8_t* tag) {
  if (SameBytes(tag, "M.K.", 4) || SameBytes(tag, "M!K!", 4) || SameBytes(tag, "FLT4", 4)) return 4;
  if (SameBytes(tag, "OCTA", 4)) return 8;
  if (SameBytes(tag + 1, "CHN", 3)) return static_cast<uint8_t>(tag[0] - 0x30);
  if (SameBytes(tag + 2, "CH", 2)) {
    return static_cast<uint16_t>((tag[0] - 0x30) * 10 + (tag[1] - 0x30));
  }
  return -1;
}

}  // namespace

bool FileOpen(const char* path) {
  if (DosOpen(path, &fileHandle) != kDosOk) {
    loadError = kLoadCannotOpen;
    return false;
  }
  return true;
}

void FileSeek(uint32_t position) {
  uint32_t now = 0;
  if (DosSeek(fileHandle, fileBase + position, &now) != kDosOk) loadError = kLoadSeekOrRead;
}

void FileRead(uint16_t count, void* destination) {
  uint16_t got = 0;
  if (DosRead(fileHandle, destination, count, &got) != kDosOk || got < count) {
    loadError = kLoadSeekOrRead;
  }
}

uint32_t FilePosition() {
  uint32_t position = 0;
  if (DosTell(fileHandle, &position) != kDosOk) loadError = kLoadSeekOrRead;
  return position;
}

void FileClose() { DosClose(fileHandle); }

void FreeSongBlocks() {
  if (SongHeader.instrumentTable[0].segment != 0) DosFree(SongHeader.instrumentTable[0].segment);
  if (patternBlock != 0) DosFree(patternBlock);
  ForgetSongBlocks();
}

void ForgetSongBlocks() {
  patternBlock = 0;
  for (FarPtr& p : SongHeader.instrumentTable) p = FarPtr{0, 0};
  for (FarPtr& p : SongHeader.patternTable) p = FarPtr{0, 0};
  SongHeader.instrumentCount = 0;
  SongHeader.patternCount = 0;
  SongHeader.songLength = 0;
  SongHeader.patternsUsed = 0;
  SongHeader.usedChannels = 0;
}

uint16_t LoadModuleFile(const char* path) {
  loadError = 0;
  ForgetSongBlocks();

  if (!FileOpen(path)) return kLoadCannotOpen;

  uint32_t start = 0;
  if (DosSeek(fileHandle, fileBase, &start) != kDosOk) loadError = kLoadSeekOrRead;
  SongHeader.bytesRead = 0u - start;

  FileSeek(0);
  if (loadError == 0) {
    uint16_t got = 0;
    // Only the bytes that arrived can match a signature or feed the reader:
    // what an earlier file left in the buffer must not decide this one.
    std::memset(headerBuffer, 0, sizeof headerBuffer);
    bool complete = DosRead(fileHandle, headerBuffer, kHeaderBufferSize, &got) == kDosOk &&
                    got == kHeaderBufferSize;
    if (!complete) loadError = kLoadSeekOrRead;
    int modChannels = complete ? ModChannels(headerBuffer + 1080) : -1;
    if (modChannels >= 0) {
      SongHeader.formatCode = kFormatMod;
      SongHeader.channelCount = static_cast<uint16_t>(modChannels);
    } else if (got >= 48 && SameBytes(headerBuffer + 44, "SCRM", 4)) {
      SongHeader.formatCode = kFormatS3m;
      ReadS3M();
    } else if (got >= 16 && SameBytes(headerBuffer, "Extended Module:", 16)) {
      SongHeader.formatCode = kFormatXm;
    } else {
      loadError = kLoadUnknownFormat;
    }
  }

  if (loadError != 0) {
    SongHeader.bytesRead = 0;
    if (loadError == kLoadSeekOrRead) {
      loadError = kLoadReadFailed;
    } else {
      FreeSongBlocks();
    }
  }
  FileClose();
  if (loadError == 0) FixLoopEnds();
  return loadError;
}
