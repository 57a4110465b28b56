// File access, format detection and the load's clean-up.
#include "player/loading/loader.h"

#include <cstring>

#include "player/device/upload.h"
#include "player/loading/it.h"
#include "player/loading/mod.h"
#include "player/loading/reader.h"
#include "player/loading/s3m.h"
#include "player/loading/song.h"
#include "player/loading/xm.h"
#include "player/player.h"
#include "player/state.h"

namespace {

// Opens a module file, picks a reader by its first bytes and settles what remains after success or
// failure. LoadModuleFile walks ModuleReaders in order, and the first entry that matches reads the
// song. The file helpers share the player's single handle and report trouble through loadError
// instead of stopping, so a caller has to look there after a run of calls.
bool SameBytes(const uint8_t* at, const char* text, size_t n) { return std::memcmp(at, text, n) == 0; }

bool XmMatches(const uint8_t* header, uint16_t got) { return got >= 16 && SameBytes(header, "Extended Module:", 16); }

}  // namespace

// MOD signatures come first: a file with both a MOD and an S3M signature is
// a MOD. A 15-sample MOD has no signature and is tried last.
const ModuleReader ModuleReaders[] = {
    {kFormatMod, ModMatches, ReadMod},
    {kFormatS3m, S3mMatches, ReadS3M},
    {kFormatXm, XmMatches, ReadXM},
    {kFormatIt, ItMatches, ReadIT},
    {kFormatMod, ModFifteenMatches, ReadMod},
};
const uint16_t ModuleReaderCount = sizeof ModuleReaders / sizeof ModuleReaders[0];

bool FormatIsRead(uint8_t formatCode) {
  for (const ModuleReader& r : ModuleReaders) {
    if (r.formatCode == formatCode && r.Read != nullptr) return true;
  }
  return false;
}

bool FileOpen(const char* path) {
  if (DosOpen(path, &player->fileHandle) != kDosOk) {
    player->loadError = kLoadCannotOpen;
    return false;
  }
  return true;
}

void FileSeek(uint32_t position) {
  uint32_t now = 0;
  if (DosSeek(player->fileHandle, player->fileBase + position, &now) != kDosOk) player->loadError = kLoadSeekOrRead;
}

void FileRead(uint16_t count, void* destination) {
  uint16_t got = 0;
  // A short read counts as a failure too, though the bytes that did arrive are already in the
  // destination.
  if (DosRead(player->fileHandle, destination, count, &got) != kDosOk || got < count) {
    player->loadError = kLoadSeekOrRead;
  }
}

// Unlike the argument of FileSeek, the result includes fileBase; subtract it before seeking back
// to the same place.
uint32_t FilePosition() {
  uint32_t position = 0;
  if (DosTell(player->fileHandle, &position) != kDosOk) player->loadError = kLoadSeekOrRead;
  return position;
}

void FileClose() { DosClose(player->fileHandle); }

void FreeSongBlocks() {
  // The first instrument pointer also stands for the whole instrument block, so the other entries
  // are not freed one by one.
  if (player->SongHeader.instrumentTable[0].segment != 0) DosFree(player->SongHeader.instrumentTable[0].segment);
  if (player->patternBlock != 0) DosFree(player->patternBlock);
  ForgetSongBlocks();
}

void ForgetSongBlocks() {
  player->patternBlock = 0;
  for (FarPtr& p : player->SongHeader.instrumentTable) p = FarPtr{0, 0};
  for (FarPtr& p : player->SongHeader.patternTable) p = FarPtr{0, 0};
  player->SongHeader.instrumentCount = 0;
  player->SongHeader.patternCount = 0;
  player->SongHeader.songLength = 0;
  player->SongHeader.fileOrdersKept = 0;
  player->SongHeader.patternsUsed = 0;
  player->SongHeader.usedChannels = 0;
}

uint16_t LoadModuleFile(const char* path) {
  player->loadError = 0;
  player->songMessageLength = 0;
  ForgetSongBlocks();

  if (!FileOpen(path)) return kLoadCannotOpen;

  uint32_t start = 0;
  if (DosSeek(player->fileHandle, player->fileBase, &start) != kDosOk) player->loadError = kLoadSeekOrRead;
  player->SongHeader.bytesRead = 0u - start;

  FileSeek(0);
  if (player->loadError == 0) {
    uint16_t got = 0;
    // Only the bytes that arrived can match a signature or feed the reader:
    // what an earlier file left in the buffer must not decide this one. A
    // module shorter than this read is no fault in itself: each signature
    // test asks for the bytes it needs, and each reader reads by the file's
    // own sizes.
    std::memset(player->headerBuffer, 0, sizeof player->headerBuffer);
    if (DosRead(player->fileHandle, player->headerBuffer, kHeaderBufferSize, &got) != kDosOk) {
      player->loadError = kLoadSeekOrRead;
      got = 0;
    }
    const ModuleReader* reader = nullptr;
    for (const ModuleReader& r : ModuleReaders) {
      if (r.Matches(player->headerBuffer, got)) {
        reader = &r;
        break;
      }
    }
    if (reader == nullptr) {
      player->loadError = ItInsideContainer(player->headerBuffer, got) ? kLoadInContainer : kLoadUnknownFormat;
    } else {
      player->SongHeader.formatCode = reader->formatCode;
      if (reader->Read != nullptr) reader->Read();
    }
  }

  if (player->loadError != 0) {
    player->SongHeader.bytesRead = 0;
    if (player->loadError == kLoadSeekOrRead) {
      player->loadError = kLoadReadFailed;
    } else {
      FreeSongBlocks();
    }
  }
  FileClose();
  if (player->loadError == 0) FixLoopEnds();
  return player->loadError;
}
