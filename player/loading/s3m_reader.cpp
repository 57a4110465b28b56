// The S3M reader: song variables, orders, instrument records, patterns and
// sample upload.
#include <cstring>

#include "player/device/card.h"
#include "player/device/upload.h"
#include "player/loading/loader.h"
#include "player/loading/reader.h"
#include "player/loading/s3m.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"

namespace {

// Instrument flags.
constexpr uint8_t kSampleLooped = 0x01;
constexpr uint8_t kSample16Bit = 0x04;
// The header's sample format word.
constexpr uint16_t kSamplesSigned = 1;
// Period ceiling without Amiga limits, and the one the exact mode keeps (the
// highest the pitch arithmetic carries).
constexpr uint32_t kPeriodCeiling = 0xB00;
constexpr uint32_t kExactPeriodCeiling = 0x7FFF;
constexpr uint32_t kExactPeriodFloor = 0x40;

void ReadSongVariables() {
  SongHeaderRecord& s = player->SongHeader;
  ResetSongVariables();
  std::memcpy(s.songName, player->headerBuffer, 28);

  FileSeek(0);
  FileRead(96, player->headerBuffer);
  const uint8_t* h = player->headerBuffer;
  s.fileOrderCount = Get16(h + 0x20);
  s.instrumentCount = Get16(h + 0x22);
  s.patternCount = Get16(h + 0x24);
  uint16_t flags = Get16(h + 0x26);
  uint16_t version = Get16(h + 0x28);
  player->sampleFormat = Get16(h + 0x2A);
  s.initialGlobalVolume = h[0x30];
  s.initialSpeed = h[0x31];
  s.initialTempo = h[0x32] <= 32 ? 127 : h[0x32];
  s.stereo = (h[0x33] & 0x80) ? 1 : 0;
  s.mixingVolume = h[0x33] & 0x7F;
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
  } else if (player->exactMode == 1) {
    // The tracker's own range: notes and slides are held inside it, and a
    // slide up from its top pitch silences the note.
    s.periodMax = kExactPeriodCeiling;
    s.periodMin = kExactPeriodFloor;
    s.slideUpPastLimitStops = 1;
  } else {
    s.periodMax = kPeriodCeiling;
    s.periodMin = 4;
  }
  // The tracker plays an arpeggio's high nibble first; the original player
  // took the low one first.
  s.arpeggioHighFirst = player->exactMode == 1 ? 1 : 0;
  // Its vibrato and tremolo step from the wave's place before moving it, and
  // hold that place on the row tick.
  s.waveMovesAfter = player->exactMode == 1 ? 1 : 0;
  s.waveHoldsOnRowTick = player->exactMode == 1 ? 1 : 0;
  s.offsetSticks = 1;
  s.offsetPastEndMode = kOffsetPastEndIntoLoop;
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
         s.patternCount <= kMaxPatterns && s.fileOrderCount <= kMaxOrders && PointerBlockSize() <= kHeaderBufferSize;
}

void ReadOrdersAndPointers() {
  SongHeaderRecord& s = player->SongHeader;
  FileRead(static_cast<uint16_t>(PointerBlockSize()), player->headerBuffer);
  s.songLength = 0;
  s.patternsUsed = 0;
  for (uint16_t i = 0; i < s.fileOrderCount; ++i) s.fileOrders[i] = player->headerBuffer[i];
  s.fileOrdersKept = s.fileOrderCount;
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
  if (!BeginInstrumentRecords()) return false;
  for (uint16_t i = 0; i < s.instrumentCount; ++i) {
    FileSeek(static_cast<uint32_t>(player->instrumentPointer[i]) * 16);
    FileRead(76, player->headerBuffer);
    const uint8_t* h = player->headerBuffer;
    bool sampled = h[0] == 1;
    InstrumentRecord* record = AddInstrumentRecord(i, sampled ? 1 : 0, false);
    if (record == nullptr) return false;
    std::memcpy(record->name, h + 0x30, 28);
    if (!sampled) continue;
    // Lengths and loop points count samples; the record keeps bytes.
    const uint8_t flags = h[0x1F];
    const uint32_t width = (flags & kSample16Bit) ? 2 : 1;
    SampleHeader* sh = SamplesOf(record);
    std::memset(sh->name, 0, 22);
    sh->cardAddress = static_cast<uint32_t>(Get16(h + 0x0E)) * 16;
    sh->sampleEnd = Get16(h + 0x18) * width;
    sh->sampleLength = Get16(h + 0x10) * width;
    sh->loopStart = Get16(h + 0x14) * width;
    sh->defaultVolume = h[0x1C];
    // The exact mode takes the whole 32-bit rate, the other the low half.
    const uint32_t rate = player->exactMode == 1 ? Get32(h + 0x20) : Get16(h + 0x20);
    sh->c4Rate = static_cast<uint16_t>(rate > 0xFFFF ? 0xFFFF : rate);
    sh->pitchFactor = PitchFactorFor(rate);
    sh->loopType = flags & kSampleLooped;
    sh->is16Bit = width == 2 ? 1 : 0;
    sh->muted = 0;
    sh->panning = 0x80;
    sh->relativeNote = 0;
  }
  EndInstrumentRecords();
  return true;
}

bool ReadPatterns() {
  SongHeaderRecord& s = player->SongHeader;
  std::memset(player->lastParameter, 0, sizeof player->lastParameter);
  if (!BeginPatterns()) return false;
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
    // The length word counts itself, so the last two of the bytes asked for
    // may lie past the end of a file that ends with this pattern.
    if (length > 2) {
      FileRead(static_cast<uint16_t>(length - 2), TransferBuffer());
      uint16_t got = 0;
      if (DosRead(player->fileHandle, TransferBuffer() + length - 2, 2, &got) != kDosOk) got = 0;
      if (got < 2) std::memset(TransferBuffer() + length - 2 + got, 0, 2u - got);
    } else {
      FileRead(length, TransferBuffer());
    }
    if (!StartPattern(p)) return false;
    ConvertS3MPattern(length);
    if (player->loadError == kLoadOutOfMemory) return false;
  }
  EndPatterns();
  return true;
}

void ReadSamples() {
  SongHeaderRecord& s = player->SongHeader;
  // The played part of every sample first (the card is fitted to them all).
  for (uint16_t i = 0; i < s.instrumentCount; ++i) {
    InstrumentRecord* record = InstrumentAt(i);
    if (record == nullptr || record->sampleCount == 0) continue;
    SampleHeader& h = SamplesOf(record)[0];
    // A loop that starts at or after its end is no loop: the sample plays as
    // stored rather than repeating bytes that lie past it.
    const uint32_t loopEnd = h.sampleLength >= h.sampleEnd ? h.sampleEnd : h.sampleLength;
    if (h.loopType != 0 && h.loopStart >= loopEnd) h.loopType = kLoopNone;
    h.sampleEnd = (h.loopType != 0 && h.sampleLength >= h.sampleEnd) ? h.sampleEnd : h.sampleLength;
  }
  if (!BeginSamples()) return;
  const uint8_t toSigned = player->sampleFormat == kSamplesSigned ? 0 : 1;
  for (uint16_t i = 0; i < s.instrumentCount; ++i) {
    InstrumentRecord* record = InstrumentAt(i);
    if (record == nullptr || record->sampleCount == 0) continue;
    SampleHeader& h = SamplesOf(record)[0];
    // A stereo sample stores its left half first: that half plays.
    const uint32_t position = h.cardAddress;
    PlaceSample(h);
    UploadSampleData(h, position, h.sampleLength, toSigned, false);
  }
  EndSamples();
}

}  // namespace

bool S3mMatches(const uint8_t* header, uint16_t got) { return got >= 48 && std::memcmp(header + 44, "SCRM", 4) == 0; }

void ReadS3M() {
  ReadSongVariables();
  if (!CountsFit()) {
    player->loadError = kLoadUnknownFormat;
    return;
  }
  ReadOrdersAndPointers();
  if (!ReadInstruments()) return;
  if (!ReadPatterns()) return;
  CleanUpSong();
  ResetCard();
  ReadSamples();
}
