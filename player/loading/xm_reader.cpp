// The XM reader: song variables, orders, patterns, instrument records with
// their extensions, and the delta-coded samples into card memory.
#include <cstring>

#include "player/device/card.h"
#include "player/device/upload.h"
#include "player/engine/tables.h"
#include "player/loading/loader.h"
#include "player/loading/reader.h"
#include "player/loading/s3m.h"
#include "player/loading/song.h"
#include "player/loading/xm.h"
#include "player/player.h"
#include "player/state.h"

namespace {

// The file header: its size field at 60 counts from there.
constexpr uint32_t kHeaderSizeAt = 60;
constexpr uint32_t kHeaderFields = 20;  // size, counts, flags, speed and tempo before the order table
constexpr uint32_t kOrderTableAt = 80;
constexpr uint16_t kDefaultRows = 64;
constexpr uint32_t kPatternHeaderRead = 9;
constexpr uint32_t kInstrumentHeaderRead = 263;  // the fields this reader knows
constexpr uint32_t kInstrumentShortHeader = 29;  // size, name, type, sample count
constexpr uint32_t kSampleHeaderRead = 40;
constexpr uint8_t kMaxSamplesReached = 16;  // through the note map's four-bit entries
constexpr uint8_t kXmSampleSixteenBit = 0x10;
constexpr uint8_t kXmLoopMask = 0x03;
constexpr uint8_t kXmLinearFrequencies = 0x01;
constexpr uint32_t kUploadPiece = 0x8000;  // even, and a multiple of the DMA start unit
// The period range of the tracker's own limits: periods in the player's
// units, finetune included, from the highest note to the lowest.
constexpr uint32_t kXmPeriodMin = 8;
constexpr uint32_t kXmPeriodMax = 32000;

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
  // (A module without channels loads: it holds no song to play.)
  if (headerSize < kHeaderFields || player->xmChannels > kMaxChannels || patterns > kMaxPatterns ||
      instruments > kMaxInstruments) {
    return false;
  }

  ResetSongVariables();
  std::memcpy(s.songName, h + 17, 20);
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
  s.keyOffFades = 1;
  s.tremorKeepsVolume = 1;
  s.globalVolumeAtOnce = 1;
  s.patternDelayRightmost = 1;
  s.offsetPastEndMode = 1;
  s.periodMin = kXmPeriodMin;
  s.periodMax = kXmPeriodMax;
  for (uint8_t& p : s.defaultPanning) p = kPanCentre;

  // The order table holds what the header's size leaves room for.
  uint32_t orders = songLength > kMaxOrders ? kMaxOrders : songLength;
  if (orders > headerSize - kHeaderFields) orders = headerSize - kHeaderFields;
  // An order that names a pattern the file does not hold is left out, as
  // players of the format skip it (a tracker that does not save a trailing
  // empty pattern leaves one at the end); jumps are kept on their targets.
  s.fileOrderCount = songLength;
  s.songLength = 0;
  s.patternsUsed = 0;
  for (uint32_t i = 0; i < orders; ++i) {
    const uint8_t v = h[kOrderTableAt + i];
    player->xmOrderMap[i] = static_cast<uint8_t>(s.songLength);
    if (v >= patterns) continue;
    s.orderList[s.songLength++] = v;
    if (s.patternsUsed < v + 1) s.patternsUsed = static_cast<uint16_t>(v + 1);
  }
  for (uint32_t i = orders; i < 256; ++i) player->xmOrderMap[i] = static_cast<uint8_t>(s.songLength);
  s.restartOrder = restart < orders && player->xmOrderMap[restart] < s.songLength ? player->xmOrderMap[restart] : 0;
  player->xmPatternsAt = kHeaderSizeAt + headerSize;
  return true;
}

// Returns the position after the last pattern, or 0 after a failure.
uint32_t ReadPatterns() {
  SongHeaderRecord& s = player->SongHeader;
  ClearXmEffectMemory();
  if (!BeginPatterns()) return 0;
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
    if (!StartPattern(p)) return 0;
    if (!ConvertXmPattern(length, rows, player->xmChannels)) return 0;
  }
  EndPatterns();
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

uint8_t EnvelopeValue(uint16_t v) { return static_cast<uint8_t>(v > 64 ? 64 : v); }

void FillExtension(InstrumentExtension& e, const uint8_t* h) {
  std::memset(&e, 0, sizeof e);
  for (int n = 0; n < 96; ++n) {
    uint8_t sample = h[33 + n] > 15 ? 15 : h[33 + n];
    e.noteMap[n >> 1] = static_cast<uint8_t>((n & 1) ? (e.noteMap[n >> 1] | (sample << 4)) : sample);
  }
  // The record is packed: its point positions are written field by field,
  // never through a pointer to a 16-bit value.
  for (int i = 0; i < 12; ++i) {
    e.volumePointPositions[i] = Get16(h + 129 + 4 * i);
    e.volumePointValues[i] = EnvelopeValue(Get16(h + 131 + 4 * i));
    e.panningPointPositions[i] = Get16(h + 177 + 4 * i);
    e.panningPointValues[i] = EnvelopeValue(Get16(h + 179 + 4 * i));
  }
  e.volumePointCount = h[225] > 12 ? 12 : h[225];
  e.panningPointCount = h[226] > 12 ? 12 : h[226];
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

// A sample the load did not reach holds no card memory and stays silent,
// rather than keep its file offset as a card address.
void LeaveSilent(SampleHeader& h) {
  h.cardAddress = 0;
  h.sampleEnd = 0;
  h.loopStart = 0;
  h.loopType = kLoopNone;
}

// A read that fails ends the records: the song keeps the instruments (and
// samples) whose headers arrived, and the block is shrunk to them. No sample
// data are read then: the samples stay silent.
bool KeepInstruments(uint16_t count) {
  player->SongHeader.instrumentCount = count;
  for (uint16_t i = 0; i < count; ++i) {
    InstrumentRecord* record = InstrumentAt(i);
    if (record == nullptr) continue;
    for (uint8_t k = 0; k < record->sampleCount; ++k) LeaveSilent(SamplesOf(record)[k]);
  }
  EndInstrumentRecords();
  return false;
}

bool ReadInstruments(uint32_t at) {
  SongHeaderRecord& s = player->SongHeader;
  uint8_t* h = player->headerBuffer;
  if (!BeginInstrumentRecords()) return false;
  for (uint16_t i = 0; i < s.instrumentCount; ++i) {
    std::memset(h, 0, kInstrumentHeaderRead);
    FileSeek(at);
    FileRead(4, h);
    uint32_t size = Get32(h);
    uint32_t known = size < kInstrumentHeaderRead ? size : kInstrumentHeaderRead;
    if (known > 4) FileRead(static_cast<uint16_t>(known - 4), h + 4);
    if (player->loadError != 0) return KeepInstruments(i);
    uint16_t samples = known >= kInstrumentShortHeader ? Get16(h + 27) : 0;
    uint32_t sampleHeaderSize = samples != 0 ? Get32(h + 29) : 0;
    uint8_t kept = static_cast<uint8_t>(samples > kMaxSamplesReached ? kMaxSamplesReached : samples);

    InstrumentRecord* record = AddInstrumentRecord(i, kept, kept != 0);
    if (record == nullptr) return false;
    std::memset(record->name, 0, sizeof record->name);
    std::memcpy(record->name, h + 4, 22);
    if (kept) FillExtension(*ExtensionOf(record), h);

    // The sample headers, then the data of every sample in turn.
    at += size;
    uint32_t dataAt = at + static_cast<uint32_t>(samples) * sampleHeaderSize;
    SampleHeader* headers = SamplesOf(record);
    for (uint16_t k = 0; k < samples; ++k) {
      uint8_t sh[kSampleHeaderRead] = {};
      FileSeek(at + k * sampleHeaderSize);
      FileRead(static_cast<uint16_t>(sampleHeaderSize < kSampleHeaderRead ? sampleHeaderSize : kSampleHeaderRead), sh);
      if (player->loadError != 0) {
        if (k < kept) record->sampleCount = static_cast<uint8_t>(k);
        return KeepInstruments(static_cast<uint16_t>(i + 1));
      }
      const uint32_t bytes = Get32(sh);
      if (k < kept) FillSample(headers[k], sh, dataAt);
      dataAt += bytes;
    }
    at = dataAt;
  }
  player->xmDataEnd = at;
  EndInstrumentRecords();
  return true;
}

// Reads, decodes and uploads one sample's played part, piece by piece.
// A sample fitted to the card smaller is decoded in the file's form and
// then brought to its stored form.
void UploadXmSample(SampleHeader& h) {
  const uint32_t fileAt = h.cardAddress;
  PlaceSample(h);
  const uint32_t fileBytes = player->placedFileBytes;
  const bool fileSixteen = player->placedFileSixteen == 1;
  FileSeek(fileAt);
  uint8_t previous8 = 0;
  uint16_t previous16 = 0;
  uint32_t stored = 0;
  for (uint32_t done = 0; done < fileBytes && stored < h.sampleEnd && player->loadError == 0;) {
    uint32_t n = fileBytes - done;
    if (n > kUploadPiece) n = kUploadPiece;
    FileRead(static_cast<uint16_t>(n), TransferBuffer());
    if (fileSixteen) {
      DecodeDelta16(TransferBuffer(), n, &previous16);
    } else {
      DecodeDelta8(TransferBuffer(), n, &previous8);
    }
    uint32_t m = h.reduction != 0 ? ReducePlacedData(h, TransferBuffer(), n, false) : n;
    if (m > h.sampleEnd - stored) m = h.sampleEnd - stored;
    UploadSample(h.cardAddress + stored, static_cast<uint16_t>(m), h.is16Bit, 0);
    done += n;
    stored += m;
  }
}

void ReadSamples() {
  SongHeaderRecord& s = player->SongHeader;
  if (!BeginSamples()) return;
  for (uint16_t i = 0; i < s.instrumentCount; ++i) {
    InstrumentRecord* record = InstrumentAt(i);
    if (record == nullptr) continue;
    SampleHeader* samples = SamplesOf(record);
    for (uint8_t k = 0; k < record->sampleCount; ++k) {
      if (player->loadError == 0) {
        UploadXmSample(samples[k]);
      } else {
        LeaveSilent(samples[k]);
      }
    }
  }
  FileSeek(player->xmDataEnd);
  EndSamples();
}

}  // namespace

void ReadXM() {
  if (!ReadSongVariables()) {
    player->loadError = kLoadUnknownFormat;
    return;
  }
  uint32_t instrumentsAt = ReadPatterns();
  if (instrumentsAt == 0) {
    // Cut short among the patterns: no instrument record was written.
    player->SongHeader.instrumentCount = 0;
    return;
  }
  if (!ReadInstruments(instrumentsAt)) return;
  CleanUpSong();
  ResetCard();
  ReadSamples();
}
