// The plumbing the module readers share: memory blocks, write pointers,
// card memory placement and sample upload.
#include "player/loading/reader.h"

#include <cstring>

#include "player/device/upload.h"
#include "player/loading/loader.h"
#include "player/player.h"
#include "player/state.h"

namespace {

constexpr uint32_t kTransferEnd = kTransferLinear + 0x10000;
// Pieces in which a sample larger than TransferBuffer passes through it; a
// multiple of 32 so DMA start addresses stay aligned.
constexpr uint32_t kUploadPiece = 0x8000;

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

uint32_t BlockEnd(uint16_t segment, uint16_t paragraphs) { return (static_cast<uint32_t>(segment) + paragraphs) << 4; }

// The block holds TransferBuffer as a whole.
bool CoversTransferBuffer(uint16_t segment, uint16_t paragraphs) {
  return (static_cast<uint32_t>(segment) << 4) <= kTransferLinear && BlockEnd(segment, paragraphs) >= kTransferEnd;
}

void Shrink(uint16_t segment, uint32_t bytes) {
  uint32_t paragraphs = (bytes + 15) / 16;
  uint16_t largest = 0;
  DosResize(segment, static_cast<uint16_t>(paragraphs), &largest);
}

constexpr uint8_t kMaxVolume = 64;

void SetBankCounters(uint32_t next) {
  SongHeaderRecord& s = player->SongHeader;
  uint32_t bank = next >> 18;
  uint32_t rest = next & 0x3FFFF;
  for (uint32_t k = 0; k < 4; ++k) s.cardBankUsed[k] = k < bank ? kCardBankSize : (k == bank ? rest : 0);
}

// Reads count bytes; with shortDataAllowed what the file lacks reads as 0.
void ReadData(uint32_t count, uint8_t* destination, bool shortDataAllowed) {
  if (!shortDataAllowed) {
    FileRead(static_cast<uint16_t>(count), destination);
    return;
  }
  uint16_t got = 0;
  if (DosRead(player->fileHandle, destination, static_cast<uint16_t>(count), &got) != kDosOk) got = 0;
  if (got < count) std::memset(destination + got, 0, count - got);
}

}  // namespace

void ResetSongVariables() {
  SongHeaderRecord& s = player->SongHeader;
  s.restartOrder = 0;
  s.linearPitch = 0;
  s.portaKeepsVoice = 0;
  s.instrumentAloneKeepsVoice = 0;
  s.arpeggioByTicksLeft = 0;
  s.keyOffFades = 0;
  s.tremorKeepsVolume = 0;
  s.globalVolumeAtOnce = 0;
  s.patternDelayRightmost = 0;
  s.delayedBreakSkipsRow = 0;
  s.offsetPastEndMode = 0;
  s.bpmTempo = 1;
  for (uint32_t& b : s.cardBankUsed) b = 0;
  s.instrumentBytes = 0;
  s.patternBytes = 0;
  std::memset(s.songName, 0, sizeof s.songName);
  std::memset(s.patternLastRow, 63, sizeof s.patternLastRow);
}

bool BeginInstrumentRecords() {
  uint16_t segment = 0;
  uint16_t paragraphs = 0;
  if (!TakeLargestBlock(&segment, &paragraphs)) {
    player->loadError = kLoadOutOfMemory;
    return false;
  }
  player->recordBlockEnd = BlockEnd(segment, paragraphs);
  player->recordWritePointer = FarPtr{0, segment};
  player->SongHeader.instrumentTable[0] = player->recordWritePointer;  // the block is known from here on
  player->SongHeader.instrumentBytes = 0;
  return true;
}

InstrumentRecord* AddInstrumentRecord(uint16_t i, uint8_t sampleCount, bool extension) {
  SongHeaderRecord& s = player->SongHeader;
  uint32_t size = sizeof(InstrumentRecord) + (extension ? sizeof(InstrumentExtension) : 0) +
                  static_cast<uint32_t>(sampleCount) * sizeof(SampleHeader);
  uint32_t end = FarToLinear(player->recordWritePointer) + size;
  if (end >= kTransferLinear || end > player->recordBlockEnd) {
    player->loadError = kLoadOutOfMemory;
    return nullptr;
  }
  s.instrumentTable[i] = player->recordWritePointer;
  auto* record = reinterpret_cast<InstrumentRecord*>(FarToHost(player->recordWritePointer));
  record->name[28] = 0;
  record->hasExtension = extension ? 1 : 0;
  record->sampleCount = sampleCount;
  if (extension) std::memset(ExtensionOf(record), 0, sizeof(InstrumentExtension));
  s.instrumentBytes += size;
  player->recordWritePointer = NormaliseFar(
      FarPtr{static_cast<uint16_t>(player->recordWritePointer.offset + size), player->recordWritePointer.segment});
  return record;
}

void EndInstrumentRecords() {
  Shrink(player->SongHeader.instrumentTable[0].segment, player->SongHeader.instrumentBytes);
}

bool BeginPatterns() {
  SongHeaderRecord& s = player->SongHeader;
  s.usedChannels = 0;
  uint16_t segment = 0;
  uint16_t paragraphs = 0;
  if (!TakeLargestBlock(&segment, &paragraphs)) {
    player->loadError = kLoadOutOfMemory;
    return false;
  }
  player->patternBlock = segment;
  if (!CoversTransferBuffer(segment, paragraphs)) {
    player->loadError = kLoadOutOfMemory;
    return false;
  }
  player->patternLimit = kTransferLinear;
  player->patternWritePointer = FarPtr{0, segment};
  s.patternBytes = 0;
  return true;
}

bool StartPattern(uint16_t p) {
  player->SongHeader.patternTable[p] = player->patternWritePointer;
  if (player->patternWritePointer.segment >= kTransferSegment) {
    player->loadError = kLoadOutOfMemory;
    return false;
  }
  return true;
}

bool PackPatternRow() {
  uint8_t scratch[kMaxPackedRow];
  uint16_t n = PackCells(player->RowBuffer, scratch);
  if (FarToLinear(player->patternWritePointer) + n > player->patternLimit) {
    player->loadError = kLoadOutOfMemory;
    return false;
  }
  PackRow(&player->patternWritePointer);
  return true;
}

void EndPatterns() { Shrink(player->patternBlock, player->SongHeader.patternBytes); }

bool BeginSamples() {
  uint16_t segment = 0;
  uint16_t paragraphs = 0;
  if (!TakeLargestBlock(&segment, &paragraphs)) {
    player->loadError = kLoadOutOfMemory;
    return false;
  }
  if (!CoversTransferBuffer(segment, paragraphs)) {
    DosFree(segment);
    player->loadError = kLoadOutOfMemory;
    return false;
  }
  player->sampleBlock = segment;
  return true;
}

void EndSamples() {
  DosFree(player->sampleBlock);
  player->sampleBlock = 0;
  player->SongHeader.bytesRead += FilePosition();
}

void PlaceSample(SampleHeader& h) {
  SongHeaderRecord& s = player->SongHeader;
  const bool dma = player->CardConfig.dmaUpload == 1;
  uint32_t address = s.cardBankUsed[0] + s.cardBankUsed[1] + s.cardBankUsed[2] + s.cardBankUsed[3];
  if (h.is16Bit != 1) {
    h.cardAddress = address;
    // A sample the card cannot hold stays silent; it keeps only its spare
    // byte when there is room for that.
    if (h.sampleEnd >= kCardMemorySize - address) h.sampleEnd = 0;
    if (h.loopStart > h.sampleEnd) h.loopStart = h.sampleEnd;
    uint32_t next = address + h.sampleEnd + 1;
    if (dma) next = (next + 31) & ~31u;
    if (next > kCardMemorySize) next = kCardMemorySize;
    if (address < kCardMemorySize) SetBankCounters(next);
    return;
  }

  // 16-bit data: the card addresses them by words within one bank.
  constexpr uint32_t kSpare = 2;
  h.sampleEnd &= ~1u;
  if (h.sampleEnd > kCardBankSize - kSpare) h.sampleEnd = kCardBankSize - kSpare;
  if (h.loopStart > h.sampleEnd) h.loopStart = h.sampleEnd;
  h.loopStart &= ~1u;
  address = (address + 1) & ~1u;
  if ((address & 0x3FFFF) + h.sampleEnd + kSpare > kCardBankSize) address = (address | 0x3FFFF) + 1;
  if (address + h.sampleEnd + kSpare > kCardMemorySize) {
    // No room left: silent, and nothing more is taken.
    h.cardAddress = address < kCardMemorySize ? address : kCardMemorySize - kSpare;
    h.sampleEnd = 0;
    return;
  }
  h.cardAddress = address;
  uint32_t next = address + h.sampleEnd + kSpare;
  if (dma) next = (next + 31) & ~31u;
  if (next > kCardMemorySize) next = kCardMemorySize;
  SetBankCounters(next);
}

void UploadSampleData(const SampleHeader& h, uint32_t position, uint32_t fileBytes, uint8_t toSigned,
                      bool shortDataAllowed) {
  const uint8_t sixteen = h.is16Bit == 1 ? 1 : 0;
  FileSeek(position);
  if (fileBytes <= 0xFFFF && h.sampleEnd <= 0xFFFF) {
    ReadData(fileBytes, TransferBuffer(), shortDataAllowed);
    UploadSample(h.cardAddress, static_cast<uint16_t>(h.sampleEnd), sixteen, toSigned);
    return;
  }
  // Larger than the buffer: piece by piece, each read and uploaded in turn.
  for (uint32_t done = 0; done < h.sampleEnd; done += kUploadPiece) {
    uint32_t n = h.sampleEnd - done < kUploadPiece ? h.sampleEnd - done : kUploadPiece;
    ReadData(n, TransferBuffer(), shortDataAllowed);
    UploadSample(h.cardAddress + done, static_cast<uint16_t>(n), sixteen, toSigned);
  }
}

void CleanUpSong() {
  SongHeaderRecord& s = player->SongHeader;
  if (s.initialGlobalVolume > kMaxVolume) s.initialGlobalVolume = kMaxVolume;
  if (s.restartOrder >= s.songLength) s.restartOrder = 0;
  for (uint16_t i = 0; i < s.instrumentCount && i < kMaxInstruments; ++i) {
    InstrumentRecord* record = InstrumentAt(i);
    if (record == nullptr) continue;
    SampleHeader* samples = SamplesOf(record);
    for (uint8_t k = 0; k < record->sampleCount; ++k) {
      SampleHeader& h = samples[k];
      if (h.defaultVolume > kMaxVolume) h.defaultVolume = kMaxVolume;
      if (h.loopType != kLoopNone) {
        if (h.sampleEnd > h.sampleLength) h.sampleEnd = h.sampleLength;
        if (h.loopStart >= h.sampleEnd) h.loopType = kLoopNone;
      }
      if (h.loopType == kLoopNone) h.sampleEnd = h.sampleLength;
    }
  }
}
