// The plumbing the module readers share: memory blocks, write pointers,
// card memory placement and sample upload.
#include "player/loading/reader.h"

#include <cstring>

#include "player/device/card.h"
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

// The counters hold the next free address: quarters of card memory below
// it full, its own quarter the rest (the banks of the first card).
void SetBankCounters(uint32_t next) {
  SongHeaderRecord& s = player->SongHeader;
  const uint32_t quarter = CardMemorySize() / 4;
  const uint32_t bank = next / quarter;
  const uint32_t rest = next % quarter;
  for (uint32_t k = 0; k < 4; ++k) s.cardBankUsed[k] = k < bank ? quarter : (k == bank ? rest : 0);
}

// ---- fitting samples to the card
//
// Where a song's samples do not fit the card as the file holds them, some are
// stored smaller rather than dropped: 16-bit data longer than a bank (the
// first card's 16-bit voices address words within one), and then the longest
// 16-bit samples while memory runs short, as 8-bit; then the longest samples
// at half their rate, again and again, until all fit. A sample at half its
// rate plays at half the frequency, so its pitch is kept.

constexpr uint8_t kMaxHalvings = 8;
// Samples of fewer frames are not halved further.
constexpr uint32_t kShortestHalved = 256;
// The later card's voices reach 1 MiB of 8-bit data, 2 MiB of 16-bit data.
constexpr uint32_t kLaterWindow = 1u << kUpperAddressShift;

// A sample's form on the card: its played bytes and whether they are 16-bit.
struct StoredForm {
  uint32_t bytes;
  bool sixteen;
};

StoredForm StoredFormOf(uint32_t fileBytes, bool fileSixteen, uint32_t reduction) {
  const bool sixteen = fileSixteen && (reduction & kReducedTo8Bit) == 0;
  uint32_t frames = fileSixteen ? fileBytes / 2 : fileBytes;
  frames >>= (reduction & kRateShiftMask);
  return StoredForm{sixteen ? frames * 2 : frames, sixteen};
}

// The largest sample the card can hold in a form.
uint32_t LargestStored(bool sixteen) {
  constexpr uint32_t kSpare16 = 2;
  if (LaterCard()) return sixteen ? 2 * kLaterWindow - kSpare16 : kLaterWindow - 1;
  return sixteen ? kCardBankSize - kSpare16 : kCardMemorySize - 1;
}

// Where a sample of `bytes` goes from the next free address `address`, and
// the next free address after it; false when the card cannot hold it there.
// 8-bit data take a spare byte, 16-bit data two from an even address; on the
// first card 16-bit data lie inside one 256 KiB bank, on the later card every
// sample lies inside what its voice reaches from one upper address.
bool Placement(uint32_t address, uint32_t bytes, bool sixteen, uint32_t* start, uint32_t* next) {
  const bool dma = player->CardConfig.dmaUpload == 1;
  const uint32_t memory = CardMemorySize();
  const uint32_t spare = sixteen ? 2 : 1;
  if (bytes > LargestStored(sixteen)) return false;
  uint64_t at = address;
  if (sixteen) at = (at + 1) & ~uint64_t{1};
  const uint64_t window = LaterCard() ? (sixteen ? 2 * kLaterWindow : kLaterWindow) : (sixteen ? kCardBankSize : memory);
  if (at / window != (at + bytes + spare - 1) / window) at = (at / window + 1) * window;
  uint64_t end = at + bytes + spare;
  if (end > memory) return false;
  if (dma) end = (end + 31) & ~uint64_t{31};
  if (end > memory) end = memory;
  *start = static_cast<uint32_t>(at);
  *next = static_cast<uint32_t>(end);
  return true;
}

template <class Visit>
void EachSample(Visit visit) {
  const SongHeaderRecord& s = player->SongHeader;
  // An IT song's samples go to the card before the instruments that share
  // them are built: the reader keeps their headers.
  if (s.formatCode == kFormatIt) {
    for (uint16_t k = 0; k < player->itSampleCount && k < kMaxItSamples; ++k) visit(player->itSampleHeaders[k]);
    return;
  }
  for (uint16_t i = 0; i < s.instrumentCount; ++i) {
    InstrumentRecord* record = InstrumentAt(i);
    if (record == nullptr) continue;
    SampleHeader* samples = SamplesOf(record);
    for (uint8_t k = 0; k < record->sampleCount; ++k) visit(samples[k]);
  }
}

// The card memory the samples take in their planned forms; `fits` says
// whether the card holds every one of them.
uint64_t PlannedSize(bool* fits) {
  uint64_t address = 0;
  bool all = true;
  EachSample([&](const SampleHeader& h) {
    const StoredForm f = StoredFormOf(h.sampleEnd, h.is16Bit == 1, h.reduction);
    uint32_t start = 0, next = 0;
    if (address < CardMemorySize() && Placement(static_cast<uint32_t>(address), f.bytes, f.sixteen, &start, &next)) {
      address = next;
      return;
    }
    all = false;
    // Past the card, counted as the card would lay it out.
    const uint32_t spare = f.sixteen ? 2 : 1;
    address = ((address + (f.sixteen ? 1 : 0)) & ~uint64_t{f.sixteen ? 1u : 0u}) + f.bytes + spare;
  });
  if (fits != nullptr) *fits = all;
  return address;
}

// The sample whose stored form is the largest among those `eligible`; null
// when none is.
template <class Eligible>
SampleHeader* LargestSample(Eligible eligible) {
  SampleHeader* best = nullptr;
  uint32_t bestBytes = 0;
  EachSample([&](SampleHeader& h) {
    if (!eligible(h)) return;
    const uint32_t bytes = StoredFormOf(h.sampleEnd, h.is16Bit == 1, h.reduction).bytes;
    if (best == nullptr || bytes > bestBytes) {
      best = &h;
      bestBytes = bytes;
    }
  });
  return best;
}

bool Still16Bit(const SampleHeader& h) { return h.is16Bit == 1 && (h.reduction & kReducedTo8Bit) == 0; }

bool Halvable(const SampleHeader& h) {
  const uint32_t frames = h.is16Bit == 1 ? h.sampleEnd / 2 : h.sampleEnd;
  const uint8_t shift = SampleRateShift(h);
  return shift < kMaxHalvings && (frames >> shift) >= kShortestHalved;
}

// Plans each sample's reduction (SampleHeader.reduction) before the first is
// placed; the headers still hold the file's sizes.
void FitSamples() {
  SongHeaderRecord& s = player->SongHeader;
  EachSample([](SampleHeader& h) { h.reduction = 0; });
  const uint64_t needed = PlannedSize(nullptr);
  s.cardMemoryNeeded = needed > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(needed);
  // Samples larger than the card can hold in their form.
  EachSample([](SampleHeader& h) {
    for (;;) {
      const StoredForm f = StoredFormOf(h.sampleEnd, h.is16Bit == 1, h.reduction);
      if (f.bytes <= LargestStored(f.sixteen)) return;
      if (f.sixteen) h.reduction |= kReducedTo8Bit;
      else if (SampleRateShift(h) < kMaxHalvings) ++h.reduction;
      else return;
    }
  });
  bool fits = false;
  // One sample's step at a time, at most so many (a file that needs more
  // keeps the rest silent rather than hold up its load).
  constexpr int kMostSteps = 4096;
  int steps = 0;
  for (PlannedSize(&fits); !fits && steps < kMostSteps; PlannedSize(&fits), ++steps) {
    if (SampleHeader* h = LargestSample(Still16Bit)) {
      h->reduction |= kReducedTo8Bit;
    } else if (SampleHeader* h = LargestSample(Halvable)) {
      ++h->reduction;
    } else {
      return;  // nothing more to give: what still does not fit stays silent
    }
  }
}

// Brings `bytes` of the file's data in the buffer to the sample's stored
// form in place: 16-bit data as 8-bit (the high bytes), and groups of
// 2^shift samples as their mean. `isUnsigned` tells that the data are still
// unsigned. Returns the bytes of the stored form.
uint32_t ReduceData(uint8_t* data, uint32_t bytes, bool fileSixteen, uint32_t reduction, bool isUnsigned) {
  const bool to8 = fileSixteen && (reduction & kReducedTo8Bit) != 0;
  const uint32_t size = fileSixteen ? 2 : 1;
  const uint32_t group = 1u << (reduction & kRateShiftMask);
  const uint32_t groups = bytes / size / group;
  if (group == 1 && !to8) return groups * size;  // stored as they are
  if (!fileSixteen) {
    // 8-bit data: the same means as below, summed modulo 2^32. Groups of
    // eight and more are summed eight bytes at a time; signed bytes are
    // summed with their sign bit flipped (v + 128) and 128 taken off each.
    const uint32_t shift = reduction & kRateShiftMask;
    const uint64_t flip = isUnsigned ? 0 : 0x8080808080808080ull;
    const uint32_t bias = isUnsigned ? 0 : 128u * group;
    uint32_t g = 0;
    if (group < 8) {
      // Pairs or fours, eight bytes at a time: their sums side by side in
      // lanes of 16 or 32 bits.
      const uint32_t perWord = 8 / group;
      const uint32_t laneBits = 8 * group;
      for (; g + perWord <= groups; g += perWord) {
        uint64_t w;
        std::memcpy(&w, data + g * group, sizeof w);
        w ^= flip;
        w = (w & 0x00FF00FF00FF00FFull) + ((w >> 8) & 0x00FF00FF00FF00FFull);
        if (group == 4) w = (w & 0x0000FFFF0000FFFFull) + ((w >> 16) & 0x0000FFFF0000FFFFull);
        for (uint32_t i = 0; i < perWord; ++i) {
          const uint32_t sum = static_cast<uint32_t>((w >> (i * laneBits)) & ((1ull << laneBits) - 1));
          data[g + i] = static_cast<uint8_t>(static_cast<int32_t>(sum - bias) >> shift);
        }
      }
    }
    for (; g < groups; ++g) {
      const uint8_t* at = data + g * group;
      uint32_t sum = 0;
      if (group >= 8) {
        for (uint32_t k = 0; k < group; k += 8) {
          uint64_t w;
          std::memcpy(&w, at + k, sizeof w);
          w ^= flip;
          w = (w & 0x00FF00FF00FF00FFull) + ((w >> 8) & 0x00FF00FF00FF00FFull);
          w = (w & 0x0000FFFF0000FFFFull) + ((w >> 16) & 0x0000FFFF0000FFFFull);
          sum += static_cast<uint32_t>((w & 0xFFFFFFFFull) + (w >> 32));
        }
      } else {
        for (uint32_t k = 0; k < group; ++k) sum += static_cast<uint8_t>(at[k] ^ static_cast<uint8_t>(flip));
      }
      data[g] = static_cast<uint8_t>(static_cast<int32_t>(sum - bias) >> shift);
    }
    return groups;
  }
  for (uint32_t g = 0; g < groups; ++g) {
    int32_t sum = 0;
    for (uint32_t k = 0; k < group; ++k) {
      const uint8_t* at = data + (g * group + k) * size;
      int32_t v = fileSixteen ? static_cast<int32_t>(at[0] | (at[1] << 8)) : at[0];
      if (!isUnsigned) v = fileSixteen ? static_cast<int16_t>(v) : static_cast<int8_t>(v);
      sum += v;
    }
    // The mean, rounded down as the shift does.
    const int32_t mean = sum >> (reduction & kRateShiftMask);
    if (to8) {
      data[g] = static_cast<uint8_t>(mean >> 8);
    } else if (fileSixteen) {
      data[2 * g] = static_cast<uint8_t>(mean);
      data[2 * g + 1] = static_cast<uint8_t>(mean >> 8);
    } else {
      data[g] = static_cast<uint8_t>(mean);
    }
  }
  return groups * (to8 || !fileSixteen ? 1 : 2);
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
  s.arpeggioHighFirst = 0;
  s.waveMovesAfter = 0;
  s.waveHoldsOnRowTick = 0;
  s.keyOffFades = 0;
  s.tremorKeepsVolume = 0;
  s.tremorOnRowTick = 0;
  s.globalVolumeAtOnce = 0;
  s.patternDelayRightmost = 0;
  s.delayedBreakSkipsRow = 0;
  s.offsetSticks = 0;
  s.slideUpPastLimitStops = 0;
  s.offsetPastEndMode = 0;
  s.fileCells = 0;
  s.fileCellFlags = 0;
  s.bpmTempo = 1;
  s.mixingVolume = 0;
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

InstrumentRecord* AddInstrumentRecord(uint16_t i, uint8_t sampleCount, uint8_t parts) {
  SongHeaderRecord& s = player->SongHeader;
  const bool extension = (parts & kRecordExtension) != 0;
  uint32_t size = sizeof(InstrumentRecord) + (extension ? sizeof(InstrumentExtension) : 0) +
                  static_cast<uint32_t>(sampleCount) * sizeof(SampleHeader);
  if (parts & kRecordSampleTraits) size += static_cast<uint32_t>(sampleCount) * sizeof(SampleTraits);
  if (parts & kRecordKeyboard) size += sizeof(InstrumentKeyboard);
  uint32_t end = FarToLinear(player->recordWritePointer) + size;
  if (end >= kTransferLinear || end > player->recordBlockEnd) {
    player->loadError = kLoadOutOfMemory;
    return nullptr;
  }
  s.instrumentTable[i] = player->recordWritePointer;
  auto* record = reinterpret_cast<InstrumentRecord*>(FarToHost(player->recordWritePointer));
  record->name[28] = 0;
  record->hasExtension = static_cast<uint8_t>(parts & (kRecordExtension | kRecordSampleTraits | kRecordKeyboard));
  record->sampleCount = sampleCount;
  if (extension) std::memset(ExtensionOf(record), 0, sizeof(InstrumentExtension));
  if (parts & kRecordSampleTraits) std::memset(SampleTraitsOf(record), 0, sampleCount * sizeof(SampleTraits));
  if (parts & kRecordKeyboard) std::memset(KeyboardOf(record), 0, sizeof(InstrumentKeyboard));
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
  // Only near the block's end is the row measured before it is written.
  if (FarToLinear(player->patternWritePointer) + kMaxPackedSongRow > player->patternLimit) {
    uint8_t scratch[kMaxPackedSongRow];
    uint16_t n = PackCells(player->RowBuffer, scratch, kMaxSongChannels);
    if (FarToLinear(player->patternWritePointer) + n > player->patternLimit) {
      player->loadError = kLoadOutOfMemory;
      return false;
    }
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
  FitSamples();
  return true;
}

void EndSamples() {
  DosFree(player->sampleBlock);
  player->sampleBlock = 0;
  player->SongHeader.bytesRead += FilePosition();
}

void PlaceSample(SampleHeader& h) {
  SongHeaderRecord& s = player->SongHeader;
  player->placedFileBytes = h.sampleEnd;
  player->placedFileSixteen = h.is16Bit == 1 ? 1 : 0;
  const uint32_t reduction = h.reduction;
  const uint32_t address = s.cardBankUsed[0] + s.cardBankUsed[1] + s.cardBankUsed[2] + s.cardBankUsed[3];
  if (h.is16Bit == 1) {
    h.sampleEnd &= ~1u;
    h.loopStart &= ~1u;
  }
  if (reduction != 0) {
    // The header takes the stored form: its sizes in the stored samples.
    const uint32_t shift = reduction & kRateShiftMask;
    if (h.is16Bit == 1 && (reduction & kReducedTo8Bit) != 0) {
      h.is16Bit = 0;
      h.sampleEnd /= 2;
      h.loopStart /= 2;
    }
    const uint32_t size = h.is16Bit == 1 ? 2 : 1;
    h.sampleEnd = (h.sampleEnd / size >> shift) * size;
    h.loopStart = (h.loopStart / size >> shift) * size;
  }
  if (h.loopStart > h.sampleEnd) h.loopStart = h.sampleEnd;
  const bool sixteen = h.is16Bit == 1;
  uint32_t start = 0, next = 0;
  if (address < CardMemorySize() && Placement(address, h.sampleEnd, sixteen, &start, &next)) {
    h.cardAddress = start;
    SetBankCounters(next);
    return;
  }
  // The card cannot hold it even so: silent, and nothing more is taken
  // beyond a spare byte where there is room for one.
  const uint32_t spare = sixteen ? 2 : 1;
  const uint32_t memory = CardMemorySize();
  uint32_t at = sixteen ? (address + 1) & ~1u : address;
  if (at > memory - spare) at = memory - spare;
  h.cardAddress = at;
  h.sampleEnd = 0;
  h.loopStart = 0;
  if (!sixteen && address < memory) {
    uint32_t end = address + 1;
    if (player->CardConfig.dmaUpload == 1) end = (end + 31) & ~31u;
    SetBankCounters(end < memory ? end : memory);
  }
}

uint32_t PlacedOffset(const SampleHeader& h, uint32_t fileOffset) {
  uint32_t x = fileOffset;
  if (player->placedFileSixteen == 1) x &= ~1u;
  const uint32_t reduction = h.reduction;
  if (reduction != 0) {
    if (player->placedFileSixteen == 1 && (reduction & kReducedTo8Bit) != 0) x /= 2;
    const uint32_t size = h.is16Bit == 1 ? 2 : 1;
    x = (x / size >> (reduction & kRateShiftMask)) * size;
  }
  return x;
}

uint32_t ReducePlacedData(const SampleHeader& h, uint8_t* data, uint32_t bytes, bool isUnsigned) {
  return ReduceData(data, bytes, player->placedFileSixteen == 1, h.reduction, isUnsigned);
}

void UploadSampleData(const SampleHeader& h, uint32_t position, uint32_t fileBytes, uint8_t toSigned,
                      bool shortDataAllowed) {
  const uint8_t sixteen = h.is16Bit == 1 ? 1 : 0;
  FileSeek(position);
  if (h.reduction != 0) {
    // Piece by piece in the file's form, each brought to the stored form.
    const uint32_t raw = player->placedFileBytes;
    uint32_t stored = 0;
    for (uint32_t done = 0; done < raw && stored < h.sampleEnd; done += kUploadPiece) {
      uint32_t n = raw - done < kUploadPiece ? raw - done : kUploadPiece;
      ReadData(n, TransferBuffer(), shortDataAllowed);
      uint32_t m = ReducePlacedData(h, TransferBuffer(), n, toSigned != 0);
      if (m > h.sampleEnd - stored) m = h.sampleEnd - stored;
      UploadSample(h.cardAddress + stored, static_cast<uint16_t>(m), sixteen, toSigned);
      stored += m;
    }
    return;
  }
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
