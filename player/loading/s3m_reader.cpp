// The S3M reader: song variables, orders, instrument records, patterns and
// sample upload.
#include <cstring>

#include "player/device/card.h"
#include "player/device/upload.h"
#include "player/loading/loader.h"
#include "player/loading/s3m.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"

namespace {

constexpr uint32_t kTransferEnd = kTransferLinear + 0x10000;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Takes the largest free block; returns its segment and size, or false.
bool TakeLargestBlock(uint16_t* segment, uint16_t* paragraphs) {
  uint16_t largest = 0;
  uint16_t seg = 0;
  if (DosAllocate(0xFFFF, &seg, &largest) == kDosOk) {
    // Cannot happen on DOS; give it back and ask for what is there.
    DosFree(seg);
  }
  if (largest == 0) return false;
  if (DosAllocate(largest, &seg, &largest) != kDosOk) return false;
  *segment = seg;
  *paragraphs = largest;
  return true;
}

uint32_t BlockEnd(uint16_t segment, uint16_t paragraphs) {
  return (static_cast<uint32_t>(segment) + paragraphs) << 4;
}

// The block holds TransferBuffer as a whole.
bool CoversTransferBuffer(uint16_t segment, uint16_t paragraphs) {
  return (static_cast<uint32_t>(segment) << 4) <= kTransferLinear &&
         BlockEnd(segment, paragraphs) >= kTransferEnd;
}

void Shrink(uint16_t segment, uint32_t bytes) {
  uint32_t paragraphs = (bytes + 15) / 16;
  uint16_t largest = 0;
  DosResize(segment, static_cast<uint16_t>(paragraphs), &largest);
}

void ReadSongVariables() {
  SongHeaderRecord& s = player->SongHeader;
  s.restartOrder = 0;
  s.linearPitch = 0;
  s.portaKeepsVoice = 0;
  s.offsetPastEndMode = 0;
  s.bpmTempo = 1;
  for (uint32_t& b : s.cardBankUsed) b = 0;
  s.instrumentBytes = 0;
  s.patternBytes = 0;
  std::memset(s.songName, 0, sizeof s.songName);
  std::memcpy(s.songName, player->headerBuffer, 28);
  std::memset(s.patternLastRow, 63, sizeof s.patternLastRow);

  FileSeek(0);
  FileRead(96, player->headerBuffer);
  const uint8_t* h = player->headerBuffer;
  s.fileOrderCount = Get16(h + 0x20);
  s.instrumentCount = Get16(h + 0x22);
  s.patternCount = Get16(h + 0x24);
  uint16_t flags = Get16(h + 0x26);
  uint16_t version = Get16(h + 0x28);
  s.initialGlobalVolume = h[0x30];
  s.initialSpeed = h[0x31];
  s.initialTempo = h[0x32] <= 32 ? 127 : h[0x32];
  s.stereo = (h[0x33] & 0x80) ? 1 : 0;
  player->filePanning = h[0x35] == 0xFC ? 1 : 0;

  uint16_t n = 0;
  for (int f = 0; f < 32; ++f) {
    uint8_t b = h[0x40 + f];
    player->channelMap[f] = 0xFF;
    if ((b & 0x80) == 0 && (b & 0x10) == 0) {
      player->channelMap[f] = n;
      uint8_t pan = kPanCentre;
      if (s.stereo) pan = (b & 0x08) ? kPanRight : kPanLeft;
      s.defaultPanning[n] = pan;
      ++n;
    }
  }
  s.channelCount = n;

  if (flags & 0x10) {
    s.periodMax = 0xD60;
    s.periodMin = 0x1C5;
  } else {
    s.periodMax = 0xB00;
    s.periodMin = 4;
  }
  s.fastVolumeSlides = ((flags & 0x40) || version == 0x1300) ? 1 : 0;
}

// Size of the order and pointer block.
uint32_t PointerBlockSize() {
  return static_cast<uint32_t>(player->SongHeader.fileOrderCount) + 2u * player->SongHeader.instrumentCount +
         2u * player->SongHeader.patternCount + (player->filePanning ? 32u : 0u);
}

// Files whose counts the tables cannot hold.
bool CountsFit() {
  const SongHeaderRecord& s = player->SongHeader;
  return s.instrumentCount != 0 && s.instrumentCount <= kMaxInstruments && s.patternCount != 0 &&
         s.patternCount <= kMaxPatterns && s.fileOrderCount <= kMaxOrders &&
         PointerBlockSize() <= kHeaderBufferSize;
}

void ReadOrdersAndPointers() {
  SongHeaderRecord& s = player->SongHeader;
  FileRead(static_cast<uint16_t>(PointerBlockSize()), player->headerBuffer);
  s.songLength = 0;
  s.patternsUsed = 0;
  for (uint16_t i = 0; i < s.fileOrderCount; ++i) {
    uint8_t v = player->headerBuffer[i];
    if (v == 0xFF) break;
    if (v == 0xFE) continue;
    s.orderList[s.songLength++] = v;
    if (s.patternsUsed < v + 1) s.patternsUsed = static_cast<uint16_t>(v + 1);
  }
  const uint8_t* p = player->headerBuffer + s.fileOrderCount;
  for (uint16_t i = 0; i < s.instrumentCount; ++i, p += 2) player->instrumentPointer[i] = Get16(p);
  for (uint16_t i = 0; i < s.patternCount; ++i, p += 2) player->patternPointer[i] = Get16(p);
  if (player->filePanning) {
    for (int f = 0; f < 32; ++f) {
      uint8_t b = p[f];
      if ((b & 0x20) && player->channelMap[f] != 0xFF) s.defaultPanning[player->channelMap[f]] = b;
    }
  }
}

bool ReadInstruments() {
  SongHeaderRecord& s = player->SongHeader;
  uint16_t segment = 0;
  uint16_t paragraphs = 0;
  if (!TakeLargestBlock(&segment, &paragraphs)) {
    player->loadError = kLoadOutOfMemory;
    return false;
  }
  uint32_t blockEnd = BlockEnd(segment, paragraphs);
  FarPtr write{0, segment};
  s.instrumentTable[0] = write;  // the block is known from here on
  for (uint16_t i = 0; i < s.instrumentCount; ++i) {
    FileSeek(static_cast<uint32_t>(player->instrumentPointer[i]) * 16);
    FileRead(76, player->headerBuffer);
    const uint8_t* h = player->headerBuffer;
    bool sampled = h[0] == 1;
    uint32_t size = sizeof(InstrumentRecord) + (sampled ? sizeof(SampleHeader) : 0);
    uint32_t end = FarToLinear(write) + size;
    if (end >= kTransferLinear || end > blockEnd) {
      player->loadError = kLoadOutOfMemory;
      return false;
    }
    s.instrumentTable[i] = write;
    auto* record = reinterpret_cast<InstrumentRecord*>(FarToHost(write));
    std::memcpy(record->name, h + 0x30, 28);
    record->name[28] = 0;
    record->hasExtension = 0;
    record->sampleCount = 0;
    if (sampled) {
      record->sampleCount = 1;
      SampleHeader* sh = SamplesOf(record);
      std::memset(sh->name, 0, 22);
      sh->cardAddress = static_cast<uint32_t>(Get16(h + 0x0E)) * 16;
      sh->sampleEnd = Get16(h + 0x18);
      sh->sampleLength = Get16(h + 0x10);
      sh->loopStart = Get16(h + 0x14);
      sh->defaultVolume = h[0x1C];
      sh->c4Rate = Get16(h + 0x20);
      sh->pitchFactor = PitchFactorFor(sh->c4Rate);
      sh->loopType = h[0x1F] & 1;
      sh->is16Bit = 0;
      sh->muted = 0;
      sh->panning = 0x80;
      sh->relativeNote = 0;
    }
    s.instrumentBytes += size;
    write = NormaliseFar(FarPtr{static_cast<uint16_t>(write.offset + size), write.segment});
  }
  Shrink(segment, s.instrumentBytes);
  return true;
}

bool ReadPatterns() {
  SongHeaderRecord& s = player->SongHeader;
  s.usedChannels = 0;
  std::memset(player->lastParameter, 0, sizeof player->lastParameter);
  uint16_t segment = 0;
  uint16_t paragraphs = 0;
  if (!TakeLargestBlock(&segment, &paragraphs)) {
    player->loadError = kLoadOutOfMemory;
    return false;
  }
  player->patternBlock = segment;
  // Raw pattern data pass through TransferBuffer, which must lie in the block.
  if (!CoversTransferBuffer(segment, paragraphs)) {
    player->loadError = kLoadOutOfMemory;
    return false;
  }
  player->patternLimit = kTransferLinear;
  player->patternWritePointer = FarPtr{0, segment};
  s.patternBytes = 0;
  for (uint16_t p = 0; p < s.patternCount; ++p) {
    // The length word goes through headerBuffer; a failed read leaves the
    // one before in place.
    FileSeek(static_cast<uint32_t>(player->patternPointer[p]) * 16);
    FileRead(2, player->headerBuffer);
    uint16_t length = Get16(player->headerBuffer);
    if (length > kMaxPackedPattern) {
      s.patternTable[p] = FarPtr{0, 0};
      continue;
    }
    FileRead(length, TransferBuffer());
    s.patternTable[p] = player->patternWritePointer;
    if (player->patternWritePointer.segment >= kTransferSegment) {
      player->loadError = kLoadOutOfMemory;
      return false;
    }
    ConvertS3MPattern(length);
    if (player->loadError == kLoadOutOfMemory) return false;
  }
  Shrink(segment, s.patternBytes);
  return true;
}

void PlaceAndUpload(SampleHeader& h) {
  SongHeaderRecord& s = player->SongHeader;
  FileSeek(h.cardAddress);
  FileRead(static_cast<uint16_t>(h.sampleLength), TransferBuffer());
  h.sampleEnd = (h.loopType != 0 && h.sampleLength >= h.sampleEnd) ? h.sampleEnd : h.sampleLength;
  uint32_t address = s.cardBankUsed[0] + s.cardBankUsed[1] + s.cardBankUsed[2] + s.cardBankUsed[3];
  h.cardAddress = address;
  // A sample the card cannot hold stays silent; it keeps only its spare
  // byte when there is room for that.
  if (h.sampleEnd >= kCardMemorySize - address) h.sampleEnd = 0;
  uint32_t next = address + h.sampleEnd + 1;
  if (player->CardConfig.dmaUpload == 1) next = (next + 31) & ~31u;
  if (next > kCardMemorySize) next = kCardMemorySize;
  if (address < kCardMemorySize) {
    uint32_t bank = next >> 18;
    uint32_t rest = next & 0x3FFFF;
    for (uint32_t k = 0; k < 4; ++k) s.cardBankUsed[k] = k < bank ? kCardBankSize : (k == bank ? rest : 0);
  }
  UploadSample(h.cardAddress, static_cast<uint16_t>(h.sampleEnd), 0, 1);
}

void ReadSamples() {
  SongHeaderRecord& s = player->SongHeader;
  uint16_t segment = 0;
  uint16_t paragraphs = 0;
  if (!TakeLargestBlock(&segment, &paragraphs)) {
    player->loadError = kLoadOutOfMemory;
    return;
  }
  if (!CoversTransferBuffer(segment, paragraphs)) {
    DosFree(segment);
    player->loadError = kLoadOutOfMemory;
    return;
  }
  for (uint16_t i = 0; i < s.instrumentCount; ++i) {
    InstrumentRecord* record = InstrumentAt(i);
    if (record == nullptr || record->sampleCount == 0) continue;
    PlaceAndUpload(SamplesOf(record)[0]);
  }
  DosFree(segment);
  s.bytesRead += FilePosition();
}

}  // namespace

void ReadS3M() {
  ReadSongVariables();
  if (!CountsFit()) {
    player->loadError = kLoadUnknownFormat;
    return;
  }
  ReadOrdersAndPointers();
  if (!ReadInstruments()) return;
  if (!ReadPatterns()) return;
  ResetCard();
  ReadSamples();
}
