// The XM reader: song variables, orders, patterns, instrument records with
// their extensions, and the delta-coded samples into card memory.
#include <cstring>

#include "player/device/card.h"
#include "player/device/upload.h"
#include "player/engine/tables.h"
#include "player/loading/loader.h"
#include "player/loading/s3m.h"
#include "player/loading/song.h"
#include "player/loading/xm.h"
#include "player/player.h"
#include "player/state.h"

namespace {

constexpr uint32_t kTransferEnd = kTransferLinear + 0x10000;

// The file header: its size field at 60 counts from there.
constexpr uint32_t kHeaderSizeAt = 60;
constexpr uint32_t kHeaderFields = 20;  // size, counts, flags, speed and tempo before the order table
constexpr uint32_t kOrderTableAt = 80;
constexpr uint16_t kDefaultRows = 64;
constexpr uint32_t kPatternHeaderRead = 9;
constexpr uint32_t kInstrumentHeaderRead = 263;  // the fields this reader knows
constexpr uint32_t kInstrumentShortHeader = 29;  // size, name, type, sample count
constexpr uint32_t kSampleHeaderRead = 40;
constexpr uint8_t kMaxSamplesReached = 16;      // through the note map's four-bit entries
constexpr uint8_t kXmSampleSixteenBit = 0x10;
constexpr uint8_t kXmLoopMask = 0x03;
constexpr uint8_t kXmLinearFrequencies = 0x01;
constexpr uint32_t kUploadPiece = 0x8000;  // even, and a multiple of the DMA start unit
// The period range of the tracker's own limits: periods in the player's
// units, finetune included, from the highest note to the lowest.
constexpr uint32_t kXmPeriodMin = 8;
constexpr uint32_t kXmPeriodMax = 32000;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }

// Takes the largest free block; returns its segment and size, or false.
bool TakeLargestBlock(uint16_t* segment, uint16_t* paragraphs) {
  uint16_t largest = 0;
  uint16_t seg = 0;
  if (DosAllocate(0xFFFF, &seg, &largest) == kDosOk) DosFree(seg);
  if (largest == 0) return false;
  if (DosAllocate(largest, &seg, &largest) != kDosOk) return false;
  *segment = seg;
  *paragraphs = largest;
  return true;
}

uint32_t BlockEnd(uint16_t segment, uint16_t paragraphs) {
  return (static_cast<uint32_t>(segment) + paragraphs) << 4;
}

bool CoversTransferBuffer(uint16_t segment, uint16_t paragraphs) {
  return (static_cast<uint32_t>(segment) << 4) <= kTransferLinear &&
         BlockEnd(segment, paragraphs) >= kTransferEnd;
}

void Shrink(uint16_t segment, uint32_t bytes) {
  uint32_t paragraphs = (bytes + 15) / 16;
  uint16_t largest = 0;
  DosResize(segment, static_cast<uint16_t>(paragraphs), &largest);
}

bool ReadSongVariables() {
  SongHeaderRecord& s = player->SongHeader;
  FileSeek(0);
  FileRead(kOrderTableAt + 256, player->headerBuffer);
  const uint8_t* h = player->headerBuffer;
  const uint32_t headerSize = Get32(h + kHeaderSizeAt);
  const uint16_t songLength = Get16(h + 64);
  const uint16_t restart = Get16(h + 66);
  player->xmChannels = Get16(h + 68);
  const uint16_t patterns = Get16(h + 70);
  const uint16_t instruments = Get16(h + 72);
  const uint16_t flags = Get16(h + 74);
  const uint16_t speed = Get16(h + 76);
  const uint16_t tempo = Get16(h + 78);

  // What the song tables cannot hold is not taken for a song.
  if (headerSize < kHeaderFields || player->xmChannels == 0 || player->xmChannels > kMaxChannels || patterns > kMaxPatterns ||
      instruments > kMaxInstruments) {
    return false;
  }

  std::memset(s.songName, 0, sizeof s.songName);
  std::memcpy(s.songName, h + 17, 20);
  for (uint32_t& b : s.cardBankUsed) b = 0;
  s.instrumentBytes = 0;
  s.patternBytes = 0;
  s.instrumentCount = instruments;
  s.patternCount = patterns;
  s.channelCount = player->xmChannels;
  s.linearPitch = (flags & kXmLinearFrequencies) ? 1 : 0;
  s.initialGlobalVolume = 64;
  s.initialSpeed = static_cast<uint8_t>(speed > 0xFF ? 0xFF : speed);
  s.initialTempo = static_cast<uint8_t>(tempo > 0xFF ? 0xFF : (tempo < 0x20 ? 0x20 : tempo));
  s.stereo = 1;
  s.fastVolumeSlides = 0;
  s.portaKeepsVoice = 1;
  s.instrumentAloneKeepsVoice = 1;
  s.arpeggioByTicksLeft = 1;
  s.bpmTempo = 1;
  s.offsetPastEndMode = 1;
  s.periodMin = kXmPeriodMin;
  s.periodMax = kXmPeriodMax;
  for (uint8_t& p : s.defaultPanning) p = kPanCentre;
  std::memset(s.patternLastRow, kDefaultRows - 1, sizeof s.patternLastRow);

  // The order table holds what the header's size leaves room for.
  uint32_t orders = songLength > kMaxOrders ? kMaxOrders : songLength;
  if (orders > headerSize - kHeaderFields) orders = headerSize - kHeaderFields;
  s.fileOrderCount = songLength;
  s.songLength = static_cast<uint16_t>(orders);
  s.patternsUsed = 0;
  for (uint32_t i = 0; i < orders; ++i) {
    uint8_t v = h[kOrderTableAt + i];
    s.orderList[i] = v;
    if (s.patternsUsed < v + 1) s.patternsUsed = static_cast<uint16_t>(v + 1);
  }
  s.restartOrder = restart < s.songLength ? restart : 0;
  player->xmPatternsAt = kHeaderSizeAt + headerSize;
  return true;
}

// Returns the position after the last pattern, or 0 after a failure.
uint32_t ReadPatterns() {
  SongHeaderRecord& s = player->SongHeader;
  s.usedChannels = 0;
  ClearXmEffectMemory();
  uint16_t segment = 0;
  uint16_t paragraphs = 0;
  if (!TakeLargestBlock(&segment, &paragraphs)) {
    player->loadError = kLoadOutOfMemory;
    return 0;
  }
  player->patternBlock = segment;
  if (!CoversTransferBuffer(segment, paragraphs)) {
    player->loadError = kLoadOutOfMemory;
    return 0;
  }
  player->patternLimit = kTransferLinear;
  player->patternWritePointer = FarPtr{0, segment};
  uint32_t at = player->xmPatternsAt;
  for (uint16_t p = 0; p < s.patternCount; ++p) {
    FileSeek(at);
    FileRead(kPatternHeaderRead, player->headerBuffer);
    if (player->loadError != 0) return 0;
    const uint32_t headerLength = Get32(player->headerBuffer);
    uint16_t rows = Get16(player->headerBuffer + 5);
    const uint16_t length = Get16(player->headerBuffer + 7);
    if (rows == 0) rows = kDefaultRows;
    if (rows > kMaxRows) rows = kMaxRows;
    s.patternLastRow[p] = static_cast<uint8_t>(rows - 1);
    at += headerLength;
    if (length == 0) {
      // No data: the pattern's rows are empty.
      s.patternTable[p] = FarPtr{0, 0};
      continue;
    }
    FileSeek(at);
    FileRead(length, TransferBuffer());
    at += length;
    if (player->patternWritePointer.segment >= kTransferSegment) {
      player->loadError = kLoadOutOfMemory;
      return 0;
    }
    s.patternTable[p] = player->patternWritePointer;
    if (!ConvertXmPattern(length, rows, player->xmChannels)) return 0;
  }
  Shrink(segment, s.patternBytes);
  return at;
}

// The sample's relative note as the model keeps it: semitones 0..11 in the
// low nibble, signed octaves in the high nibble.
uint8_t RelativeNote(int8_t semitones) {
  int octave = semitones >= 0 ? semitones / 12 : -((11 - semitones) / 12);
  int semitone = semitones - octave * 12;
  return static_cast<uint8_t>(((octave & 0x0F) << 4) | semitone);
}

void FillSample(SampleHeader& sh, const uint8_t* h, uint32_t dataAt) {
  std::memset(&sh, 0, sizeof sh);
  std::memcpy(sh.name, h + 18, 22);
  const uint8_t type = h[14];
  sh.is16Bit = (type & kXmSampleSixteenBit) ? 1 : 0;
  uint32_t length = Get32(h + 0);
  uint32_t loopStart = Get32(h + 4);
  uint32_t loopLength = Get32(h + 8);
  if (sh.is16Bit) {
    length &= ~1u;
    loopStart &= ~1u;
    loopLength &= ~1u;
  }
  uint8_t loop = type & kXmLoopMask;
  if (loop == 3) loop = kLoopForward;
  if (loopLength == 0 || loopStart >= length) loop = kLoopNone;
  if (loop != kLoopNone && loopLength > length - loopStart) loopLength = length - loopStart;
  sh.cardAddress = dataAt;
  sh.sampleLength = length;
  sh.loopStart = loop != kLoopNone ? loopStart : 0;
  sh.sampleEnd = loop != kLoopNone ? loopStart + loopLength : length;
  sh.loopType = loop;
  sh.defaultVolume = h[12] > 64 ? 64 : h[12];
  sh.c4Rate = FinetuneRates[128 + static_cast<int8_t>(h[13])];
  sh.pitchFactor = PitchFactorFor(sh.c4Rate);
  sh.panning = h[15];
  sh.relativeNote = RelativeNote(static_cast<int8_t>(h[16]));
}

void FillExtension(InstrumentExtension& e, const uint8_t* h) {
  std::memset(&e, 0, sizeof e);
  for (int n = 0; n < 96; ++n) {
    uint8_t sample = h[33 + n] > 15 ? 15 : h[33 + n];
    e.noteMap[n >> 1] = static_cast<uint8_t>((n & 1) ? (e.noteMap[n >> 1] | (sample << 4)) : sample);
  }
  auto envelope = [&](uint32_t points, uint8_t count, uint16_t* x, uint8_t* y) {
    for (int i = 0; i < 12; ++i) {
      x[i] = Get16(h + points + 4 * i);
      uint16_t v = Get16(h + points + 4 * i + 2);
      y[i] = static_cast<uint8_t>(v > 64 ? 64 : v);
    }
    return static_cast<uint8_t>(count > 12 ? 12 : count);
  };
  e.volumePointCount = envelope(129, h[225], e.volumePointPositions, e.volumePointValues);
  e.panningPointCount = envelope(177, h[226], e.panningPointPositions, e.panningPointValues);
  e.volumeSustainPoint = h[227];
  e.volumeLoopStart = h[228];
  e.volumeLoopEnd = h[229];
  e.panningSustainPoint = h[230];
  e.panningLoopStart = h[231];
  e.panningLoopEnd = h[232];
  e.volumeFlags = h[233] & 7;
  e.panningFlags = h[234] & 7;
  e.vibratoType = h[235] & 3;
  e.vibratoSweep = h[236];
  e.vibratoDepth = h[237];
  e.vibratoRate = h[238];
  e.fadeout = Get16(h + 239);
}

bool ReadInstruments(uint32_t at) {
  SongHeaderRecord& s = player->SongHeader;
  uint16_t segment = 0;
  uint16_t paragraphs = 0;
  if (!TakeLargestBlock(&segment, &paragraphs)) {
    player->loadError = kLoadOutOfMemory;
    return false;
  }
  const uint32_t blockEnd = BlockEnd(segment, paragraphs);
  FarPtr write{0, segment};
  s.instrumentTable[0] = write;
  for (uint16_t i = 0; i < s.instrumentCount; ++i) {
    std::memset(player->headerBuffer, 0, kInstrumentHeaderRead);
    FileSeek(at);
    FileRead(4, player->headerBuffer);
    uint32_t size = Get32(player->headerBuffer);
    uint32_t known = size < kInstrumentHeaderRead ? size : kInstrumentHeaderRead;
    if (known > 4) FileRead(static_cast<uint16_t>(known - 4), player->headerBuffer + 4);
    if (player->loadError != 0) return false;
    uint16_t samples = known >= kInstrumentShortHeader ? Get16(player->headerBuffer + 27) : 0;
    uint32_t sampleHeaderSize = samples != 0 ? Get32(player->headerBuffer + 29) : 0;
    uint8_t kept = static_cast<uint8_t>(samples > kMaxSamplesReached ? kMaxSamplesReached : samples);

    uint32_t recordSize = sizeof(InstrumentRecord) + (kept ? sizeof(InstrumentExtension) : 0) +
                          static_cast<uint32_t>(kept) * sizeof(SampleHeader);
    uint32_t end = FarToLinear(write) + recordSize;
    if (end >= kTransferLinear || end > blockEnd) {
      player->loadError = kLoadOutOfMemory;
      return false;
    }
    s.instrumentTable[i] = write;
    auto* record = reinterpret_cast<InstrumentRecord*>(FarToHost(write));
    std::memset(record, 0, recordSize);
    std::memcpy(record->name, player->headerBuffer + 4, 22);
    record->hasExtension = kept ? 1 : 0;
    record->sampleCount = kept;
    if (kept) FillExtension(*ExtensionOf(record), player->headerBuffer);

    // The sample headers, then the data of every sample in turn.
    at += size;
    uint32_t dataAt = at + static_cast<uint32_t>(samples) * sampleHeaderSize;
    SampleHeader* headers = SamplesOf(record);
    for (uint16_t k = 0; k < samples; ++k) {
      uint8_t h[kSampleHeaderRead] = {};
      FileSeek(at + k * sampleHeaderSize);
      FileRead(static_cast<uint16_t>(sampleHeaderSize < kSampleHeaderRead ? sampleHeaderSize : kSampleHeaderRead),
               h);
      if (player->loadError != 0) return false;
      const uint32_t bytes = Get32(h);
      if (k < kept) FillSample(headers[k], h, dataAt);
      dataAt += bytes;
    }
    at = dataAt;
    s.instrumentBytes += recordSize;
    write = NormaliseFar(FarPtr{static_cast<uint16_t>(write.offset + recordSize), write.segment});
  }
  player->xmDataEnd = at;
  Shrink(segment, s.instrumentBytes);
  return true;
}

// Places a sample after the ones before it: 16-bit data on an even address,
// inside one 256 KiB bank with its spare word; returns false when the card
// cannot hold it.
bool PlaceSample(SampleHeader& h) {
  SongHeaderRecord& s = player->SongHeader;
  const uint32_t spare = h.is16Bit ? 2 : 1;
  uint32_t address = s.cardBankUsed[0] + s.cardBankUsed[1] + s.cardBankUsed[2] + s.cardBankUsed[3];
  if (h.is16Bit) {
    address = (address + 1) & ~1u;
    if (h.sampleEnd + spare > kCardBankSize) {
      // Longer than a bank can hold: it plays as far as one bank reaches.
      h.sampleEnd = kCardBankSize - spare;
      if (h.loopStart >= h.sampleEnd) h.loopType = kLoopNone;
    }
    if ((address & (kCardBankSize - 1)) + h.sampleEnd + spare > kCardBankSize) {
      address = (address | (kCardBankSize - 1)) + 1;
    }
  }
  bool fits = address < kCardMemorySize && h.sampleEnd + spare <= kCardMemorySize - address;
  if (!fits) h.sampleEnd = 0;
  h.cardAddress = address;
  uint32_t next = address + h.sampleEnd + spare;
  if (player->CardConfig.dmaUpload == 1) next = (next + 31) & ~31u;
  if (next > kCardMemorySize) next = kCardMemorySize;
  if (address < kCardMemorySize) {
    uint32_t bank = next >> 18;
    uint32_t rest = next & (kCardBankSize - 1);
    for (uint32_t k = 0; k < 4; ++k) s.cardBankUsed[k] = k < bank ? kCardBankSize : (k == bank ? rest : 0);
  }
  return fits;
}

// Reads, decodes and uploads one sample's played part, piece by piece.
void UploadXmSample(SampleHeader& h) {
  const uint32_t fileAt = h.cardAddress;
  if (!PlaceSample(h)) return;
  FileSeek(fileAt);
  uint8_t previous8 = 0;
  uint16_t previous16 = 0;
  for (uint32_t done = 0; done < h.sampleEnd && player->loadError == 0;) {
    uint32_t n = h.sampleEnd - done;
    if (n > kUploadPiece) n = kUploadPiece;
    FileRead(static_cast<uint16_t>(n), TransferBuffer());
    if (h.is16Bit) {
      DecodeDelta16(TransferBuffer(), n, &previous16);
    } else {
      DecodeDelta8(TransferBuffer(), n, &previous8);
    }
    UploadSample(h.cardAddress + done, static_cast<uint16_t>(n), h.is16Bit, 0);
    done += n;
  }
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
  for (uint16_t i = 0; i < s.instrumentCount && player->loadError == 0; ++i) {
    InstrumentRecord* record = InstrumentAt(i);
    if (record == nullptr) continue;
    SampleHeader* samples = SamplesOf(record);
    for (uint8_t k = 0; k < record->sampleCount && player->loadError == 0; ++k) UploadXmSample(samples[k]);
  }
  DosFree(segment);
  FileSeek(player->xmDataEnd);
  s.bytesRead += FilePosition();
}

}  // namespace

void ReadXM() {
  // The reader reads by the file's own sizes: a module shorter than the
  // detection read is not cut short for that.
  player->loadError = 0;
  if (!ReadSongVariables()) {
    player->loadError = kLoadUnknownFormat;
    return;
  }
  uint32_t instrumentsAt = ReadPatterns();
  if (instrumentsAt == 0) return;
  if (!ReadInstruments(instrumentsAt)) return;
  ResetCard();
  ReadSamples();
}
