// The IT reader: song variables and orders, the packed patterns, the
// samples into card memory and the instrument records built from the
// instruments (or from the samples alone) with their note-sample tables
// and envelopes.
#include <cstring>

#include "player/device/card.h"
#include "player/device/upload.h"
#include "player/engine/state.h"
#include "player/loading/it.h"
#include "player/loading/loader.h"
#include "player/loading/reader.h"
#include "player/loading/song.h"
#include "player/loading/xm.h"
#include "player/player.h"
#include "player/state.h"

namespace {

constexpr uint32_t kHeaderSize = 192;
constexpr uint32_t kChannelPanAt = 64;
constexpr uint32_t kChannelVolumeAt = 128;
constexpr uint8_t kOrderEnd = 255;
constexpr uint8_t kOrderSkip = 254;
constexpr uint8_t kChannelDisabled = 0x80;
constexpr uint8_t kChannelSurround = 100;
constexpr uint16_t kSpecialMessage = 0x01;
constexpr uint16_t kSpecialMidiConfig = 0x08;
constexpr uint16_t kFlagMidiConfig = 0x80;
constexpr uint16_t kNewInstrumentsFrom = 0x200;  // the compatible-with version of the new instrument format
constexpr uint32_t kPatternHeader = 8;
constexpr uint32_t kSampleHeaderBytes = 80;
constexpr uint32_t kInstrumentBytes = 554;
constexpr uint32_t kMacroBytes = 32;
constexpr uint32_t kMacroGlobals = 9;
constexpr uint32_t kUploadPiece = 0x8000;
// Sample flags and coding.
constexpr uint8_t kSampleHasData = 0x01;
constexpr uint8_t kSample16Bit = 0x02;
constexpr uint8_t kSampleCompressed = 0x08;
constexpr uint8_t kSampleLoop = 0x10;
constexpr uint8_t kSampleSustainLoop = 0x20;
constexpr uint8_t kSamplePingPong = 0x40;
constexpr uint8_t kSampleSustainPingPong = 0x80;
constexpr uint8_t kCodingSigned = 0x01;
constexpr uint8_t kCodingBigEndian = 0x02;
constexpr uint8_t kCodingDelta = 0x04;
constexpr uint8_t kPanUsed = 0x80;
// Envelope flags in the file.
constexpr uint8_t kEnvOn = 0x01;
constexpr uint8_t kEnvLoop = 0x02;
constexpr uint8_t kEnvSustain = 0x04;
constexpr uint8_t kEnvCarry = 0x08;
constexpr uint8_t kEnvFilter = 0x80;
constexpr int kFilePoints = 25;
// The period range, as the XM reader's.
constexpr uint32_t kItPeriodMin = 8;
constexpr uint32_t kItPeriodMax = 32000;

bool Same(const uint8_t* at, const char* text, size_t n) { return std::memcmp(at, text, n) == 0; }

// ---------------------------------------------------------------- header

bool ReadHeader() {
  SongHeaderRecord& s = player->SongHeader;
  uint8_t* h = player->headerBuffer;
  FileSeek(0);
  FileRead(kHeaderSize, h);
  if (player->loadError != 0) return false;
  const uint16_t orders = Get16(h + 32);
  const uint16_t instruments = Get16(h + 34);
  const uint16_t samples = Get16(h + 36);
  const uint16_t patterns = Get16(h + 38);
  player->itCompatible = Get16(h + 42);
  player->itFlags = Get16(h + 44);
  const uint16_t special = Get16(h + 46);
  const bool instrumentMode = (player->itFlags & kItFlagInstruments) != 0;
  // What the song tables cannot hold is not taken for a song.
  if (orders > 256 || samples > kMaxItSamples || patterns > kMaxPatterns ||
      (instrumentMode && instruments > kMaxInstruments)) {
    return false;
  }

  ResetSongVariables();
  std::memcpy(s.songName, h + 4, 26);
  player->itSampleCount = samples;
  s.instrumentCount = instrumentMode ? instruments : samples;
  s.patternCount = patterns;
  s.linearPitch = (player->itFlags & kItFlagLinearSlides) ? 1 : 0;
  s.initialGlobalVolume = static_cast<uint8_t>((h[48] > 128 ? 128 : h[48]) / 2);
  // The mixing volume, 0..128 in the file, on the S3M master volume's scale.
  s.mixingVolume = h[49] > 127 ? 127 : h[49];
  s.initialSpeed = h[50];
  s.initialTempo = h[51] < 0x20 ? 0x20 : h[51];
  s.stereo = (player->itFlags & kItFlagStereo) ? 1 : 0;
  s.fastVolumeSlides = 0;
  s.portaKeepsVoice = 1;
  s.instrumentAloneKeepsVoice = 1;
  s.arpeggioByTicksLeft = 0;
  // A sample offset past the sample's end is ignored; with the old effects
  // it goes to the end: nothing more, or the loop.
  s.offsetPastEndMode = (player->itFlags & kItFlagOldEffects) ? kOffsetPastEndIntoLoop : kOffsetPastEndFromStart;
  s.tremorKeepsVolume = 1;
  s.tremorOnRowTick = 1;
  s.periodMin = kItPeriodMin;
  s.periodMax = kItPeriodMax;
  s.newNoteActions = instrumentMode ? 1 : 0;
  s.channelVolumes = 1;
  s.noteRestartsEnvelopes = 1;
  s.vibratoHalfRising = (player->itFlags & kItFlagOldEffects) ? 0 : 1;
  s.tremoloHalf = 1;
  s.fileCells = 1;
  s.fileCellFlags = player->itFlags;

  // Channels: pan 0..64 (100 surround, bit 7 disabled) and volume 0..64.
  // Which file channels the patterns use is known only from them.
  for (int c = 0; c < kItChannels; ++c) player->itChannelMap[c] = 0xFF;
  s.fileOrderCount = orders;

  // Orders: the end marker ends the song, skip markers are left out.
  FileRead(orders, player->headerBuffer + kHeaderSize);
  s.songLength = 0;
  s.patternsUsed = 0;
  bool ended = false;
  for (uint16_t i = 0; i < orders; ++i) {
    const uint8_t v = h[kHeaderSize + i];
    player->itOrderMap[i] = static_cast<uint8_t>(s.songLength);
    if (v == kOrderEnd) ended = true;
    if (ended || v == kOrderSkip) continue;
    s.orderList[s.songLength++] = v;
    if (s.patternsUsed < v + 1) s.patternsUsed = static_cast<uint16_t>(v + 1);
  }
  for (uint32_t i = orders; i < 256; ++i) player->itOrderMap[i] = static_cast<uint8_t>(s.songLength);
  s.restartOrder = 0;

  // The pointers: instruments, samples, patterns.
  const uint32_t pointers = 4u * (instruments + samples + patterns);
  for (uint32_t i = 0; i < pointers / 4; ++i) {
    uint8_t p[4];
    FileRead(4, p);
    if (player->loadError != 0) return false;
    if (i < instruments) {
      if (i < kMaxInstruments) player->itInstrumentAt[i] = Get32(p);
    } else if (i < static_cast<uint32_t>(instruments) + samples) {
      player->itSampleAt[i - instruments] = Get32(p);
    } else {
      player->itPatternAt[i - instruments - samples] = Get32(p);
    }
  }

  // Macros: the file's own configuration, else the tracker's defaults (the
  // first selectable macro sets the filter's cutoff, the first sixteen
  // fixed ones its resonance).
  std::memset(player->itMacroKind, 0, sizeof player->itMacroKind);
  player->itMacroKind[0] = 1;
  for (int i = 0; i < 16; ++i) player->itMacroKind[16 + i] = 1;
  if ((special & kSpecialMidiConfig) || (player->itFlags & kFlagMidiConfig)) {
    uint32_t at = kHeaderSize + orders + pointers;
    if (special & 0x02) {
      // The edit history comes first: a count and eight bytes each.
      uint8_t count[2] = {0, 0};
      FileSeek(at);
      FileRead(2, count);
      at += 2 + 8u * Get16(count);
    }
    FileSeek(at + kMacroGlobals * kMacroBytes);
    for (uint32_t m = 0; m < 16 + 128; ++m) {
      uint8_t text[kMacroBytes];
      FileRead(kMacroBytes, text);
      if (player->loadError != 0) return false;
      uint8_t kind = 0;
      if (text[0] != 0) kind = (Same(text, "F0F000", 6) || Same(text, "F0F001", 6)) ? 1 : 2;
      player->itMacroKind[m] = kind;
    }
  }
  // The message, when there is one.
  player->songMessageLength = 0;
  const uint16_t messageLength = Get16(h + 54);
  if ((special & kSpecialMessage) && messageLength != 0) {
    const uint16_t n = messageLength > kMaxSongMessage ? kMaxSongMessage : messageLength;
    FileSeek(Get32(h + 56));
    FileRead(n, player->songMessage);
    if (player->loadError != 0) return false;
    uint16_t end = 0;
    while (end < n && player->songMessage[end] != 0) ++end;
    player->songMessage[end] = 0;
    player->songMessageLength = end;
  }

  // Channel pans and volumes stay in the header buffer's first bytes.
  FileSeek(0);
  FileRead(kHeaderSize, h);
  return player->loadError == 0;
}

// Gives the used file channels internal numbers in their order, and their
// pans and volumes.
void MapChannels(const bool* used) {
  SongHeaderRecord& s = player->SongHeader;
  const uint8_t* h = player->headerBuffer;
  uint16_t n = 0;
  for (int c = 0; c < kItChannels && n < kMaxSongChannels; ++c) {
    const uint8_t pan = h[kChannelPanAt + c];
    if (!used[c] || (pan & kChannelDisabled)) continue;
    player->itChannelMap[c] = static_cast<uint8_t>(n);
    int p = pan == kChannelSurround || pan > 64 ? 32 : pan;
    if (s.stereo == 0) p = 32;
    // The song's separation (0..128) draws the pans towards the centre.
    const int separation = h[52] > 128 ? 128 : h[52];
    p = 32 + (p - 32) * separation / 128;
    s.defaultPanning[n] = static_cast<uint8_t>(kPanExplicit + (p * 15 + 32) / 64);
    s.initialChannelVolume[n] = h[kChannelVolumeAt + c] > 64 ? 64 : h[kChannelVolumeAt + c];
    ++n;
  }
  s.channelCount = n;
}

// ---------------------------------------------------------------- patterns

// Walks one pattern's packed data in TransferBuffer: every cell, with the
// masks and remembered values applied, goes to `cell` (file channel, row).
template <typename CellFn, typename RowFn>
void WalkPattern(uint32_t length, uint16_t rows, CellFn cell, RowFn rowEnd) {
  const uint8_t* d = TransferBuffer();
  uint32_t pos = 0;
  std::memset(player->itMask, 0, sizeof player->itMask);
  for (ItCell& c : player->itLast) c = ItCell{kItNoNote, 0, kItNoVolume, 0, 0};
  for (uint16_t r = 0; r < rows; ++r) {
    while (pos < length) {
      const uint8_t lead = d[pos++];
      if (lead == 0) break;
      const int c = (lead - 1) & 63;
      if (lead & 0x80) {
        if (pos >= length) return;
        player->itMask[c] = d[pos++];
      }
      const uint8_t mask = player->itMask[c];
      ItCell& last = player->itLast[c];
      ItCell out{kItNoNote, 0, kItNoVolume, 0, 0};
      if (mask & 0x01) {
        if (pos >= length) return;
        last.note = d[pos++];
        out.note = last.note;
      }
      if (mask & 0x02) {
        if (pos >= length) return;
        last.instrument = d[pos++];
        out.instrument = last.instrument;
      }
      if (mask & 0x04) {
        if (pos >= length) return;
        last.volume = d[pos++];
        out.volume = last.volume;
      }
      if (mask & 0x08) {
        if (pos + 2 > length) return;
        last.command = d[pos];
        last.param = d[pos + 1];
        out.command = last.command;
        out.param = last.param;
        pos += 2;
      }
      if (mask & 0x10) out.note = last.note;
      if (mask & 0x20) out.instrument = last.instrument;
      if (mask & 0x40) out.volume = last.volume;
      if (mask & 0x80) {
        out.command = last.command;
        out.param = last.param;
      }
      // Notes beyond the range that are neither cut, off nor fade do nothing.
      if (out.note > kItLastNote && out.note < 120) out.note = kItNoNote;
      cell(c, out);
    }
    if (!rowEnd(r)) return;
  }
}

bool ReadPatternData(uint16_t p, uint32_t& length, uint16_t& rows) {
  length = 0;
  rows = 64;
  if (player->itPatternAt[p] == 0) return false;
  uint8_t h[kPatternHeader];
  FileSeek(player->itPatternAt[p]);
  FileRead(kPatternHeader, h);
  if (player->loadError != 0) return false;
  length = Get16(h);
  rows = Get16(h + 2);
  if (rows == 0) rows = 64;
  if (rows > kMaxRows) rows = kMaxRows;
  FileRead(static_cast<uint16_t>(length), TransferBuffer());
  return player->loadError == 0;
}

bool ReadPatterns() {
  SongHeaderRecord& s = player->SongHeader;
  if (!BeginPatterns()) return false;
  // First the channels the patterns use.
  bool used[kItChannels] = {};
  for (uint16_t p = 0; p < s.patternCount; ++p) {
    uint32_t length;
    uint16_t rows;
    if (!ReadPatternData(p, length, rows)) {
      if (player->loadError != 0) return false;
      continue;
    }
    WalkPattern(
        length, rows,
        [&](int c, const ItCell& cell) {
          if (cell.note != kItNoNote || cell.instrument != 0 || cell.volume != kItNoVolume || cell.command != 0)
            used[c] = true;
        },
        [](uint16_t) { return true; });
  }
  MapChannels(used);

  ClearItEffectMemory();
  for (uint16_t p = 0; p < s.patternCount; ++p) {
    uint32_t length;
    uint16_t rows;
    if (!ReadPatternData(p, length, rows)) {
      if (player->loadError != 0) return false;
      // No data: 64 empty rows.
      s.patternTable[p] = FarPtr{0, 0};
      s.patternLastRow[p] = 63;
      continue;
    }
    s.patternLastRow[p] = static_cast<uint8_t>(rows - 1);
    if (!StartPattern(p)) return false;
    ClearRowBuffer();
    bool ok = true;
    uint16_t written = 0;
    WalkPattern(
        length, rows,
        [&](int c, const ItCell& cell) {
          const uint8_t n = player->itChannelMap[c];
          if (n == 0xFF) return;
          StoreItCell(n, cell, player->itOrderMap, &player->RowBuffer[n]);
        },
        [&](uint16_t) {
          ok = PackPatternRow();
          ++written;
          return ok;
        });
    if (!ok) return false;
    // Data that end early leave the remaining rows empty.
    while (written < rows) {
      if (!PackPatternRow()) return false;
      ++written;
    }
  }
  EndPatterns();
  return true;
}

// ---------------------------------------------------------------- samples

void ReadSampleHeaders() {
  uint8_t h[kSampleHeaderBytes];
  for (uint16_t k = 0; k < player->itSampleCount; ++k) {
    SampleHeader& sh = player->itSampleHeaders[k];
    std::memset(&sh, 0, sizeof sh);
    player->itSampleFlags[k] = 0;
    player->itTraits[k] = SampleTraits{};
    std::memset(h, 0, sizeof h);
    FileSeek(player->itSampleAt[k]);
    FileRead(kSampleHeaderBytes, h);
    if (player->loadError != 0) return;
    if (!Same(h, "IMPS", 4)) continue;  // not a sample: silent
    std::memcpy(sh.name, h + 20, 22);
    const uint8_t flags = h[18];
    const uint8_t coding = h[46];
    player->itSampleFlags[k] = flags;
    player->itSampleCoding[k] = coding;
    player->itSampleGlobal[k] = h[17] > 64 ? 64 : h[17];
    const uint32_t unit = (flags & kSample16Bit) ? 2 : 1;
    uint32_t frames = Get32(h + 48);
    uint32_t loopStart = Get32(h + 52);
    uint32_t loopEnd = Get32(h + 56);
    uint32_t c5 = Get32(h + 60);
    const uint32_t sustainStart = Get32(h + 64);
    const uint32_t sustainEnd = Get32(h + 68);
    player->itSampleDataAt[k] = Get32(h + 72);
    if ((flags & kSampleHasData) == 0) frames = 0;
    // The card holds no more than its memory.
    if (frames > kCardMemorySize) frames = kCardMemorySize;
    player->itSampleFrames[k] = frames;

    // The loop the note goes on to at its key-off is the header's; the
    // sustain loop, played while the key is held, is kept beside it. The
    // card holds the sample as far as either reaches.
    uint8_t loop = kLoopNone;
    if ((flags & kSampleLoop) && loopEnd > loopStart && loopEnd <= frames) {
      loop = (flags & kSamplePingPong) ? kLoopBidirectional : kLoopForward;
    }
    SampleTraits& traits = player->itTraits[k];
    if ((flags & kSampleSustainLoop) && sustainEnd > sustainStart && sustainEnd <= frames) {
      traits.sustainStart = sustainStart * unit;
      traits.sustainEnd = sustainEnd * unit;
      traits.sustainType = (flags & kSampleSustainPingPong) ? kLoopBidirectional : kLoopForward;
    }
    // The auto-vibrato: speed, depth, rate, waveform (sine, ramp down,
    // square, random: the last played as a sine).
    static constexpr uint8_t kWave[4] = {0, 3, 1, 0};
    traits.vibratoSpeed = h[76];
    traits.vibratoDepth = h[77] > 64 ? 64 : h[77];
    traits.vibratoRate = h[78];
    traits.vibratoType = kWave[h[79] & 3];
    sh.is16Bit = unit == 2 ? 1 : 0;
    sh.sampleLength = frames * unit;
    sh.loopType = loop;
    sh.loopStart = loop != kLoopNone ? loopStart * unit : 0;
    player->itLoopEnd[k] = loop != kLoopNone ? loopEnd * unit : frames * unit;
    sh.sampleEnd = player->itLoopEnd[k];
    if (traits.sustainType != kLoopNone && traits.sustainEnd > sh.sampleEnd) sh.sampleEnd = traits.sustainEnd;
    sh.defaultVolume = h[19] > 64 ? 64 : h[19];
    if (c5 == 0) c5 = 8363;
    sh.c4Rate = static_cast<uint16_t>(c5 > 0xFFFF ? 0xFFFF : c5);
    sh.pitchFactor = PitchFactorFor(c5);
    if (sh.pitchFactor == 0) sh.pitchFactor = 1;
    sh.duplicateCheck = (h[47] & kPanUsed) ? kSampleSetsPan : 0;
    const uint32_t pan = (h[47] & 0x7F) > 64 ? 64 : (h[47] & 0x7F);
    sh.panning = static_cast<uint8_t>(pan * 255 / 64);
    sh.relativeNote = 0;
    sh.globalVolume = player->itSampleGlobal[k];
    sh.cardAddress = 0;
  }
}

// A sample the load did not reach holds no card memory and stays silent.
void LeaveSilent(uint16_t k) {
  SampleHeader& h = player->itSampleHeaders[k];
  player->itTraits[k].sustainType = kLoopNone;
  h.cardAddress = 0;
  h.sampleLength = 0;
  h.sampleEnd = 0;
  h.loopStart = 0;
  h.loopType = kLoopNone;
}

void UploadItSampleData(uint16_t k);

// Places one sample in card memory and uploads its data; its sustain loop
// and its loop in the stored form.
void UploadItSample(uint16_t k) {
  SampleHeader& h = player->itSampleHeaders[k];
  SampleTraits& traits = player->itTraits[k];
  if (h.sampleEnd == 0) return;
  PlaceSample(h);
  if (h.sampleEnd == 0) {
    LeaveSilent(k);  // the card has no room for it
    return;
  }
  // The loops in the stored form; the data go up as far as either reaches.
  // A sample stored smaller is as long as what is stored of it: one without
  // a loop plays to that end and no further.
  const uint32_t loopEnd = PlacedOffset(h, player->itLoopEnd[k]);
  if (h.reduction != 0) h.sampleLength = PlacedOffset(h, h.sampleLength);
  if (traits.sustainType != kLoopNone) {
    traits.sustainStart = PlacedOffset(h, traits.sustainStart);
    traits.sustainEnd = PlacedOffset(h, traits.sustainEnd);
    if (traits.sustainEnd > h.sampleEnd) traits.sustainEnd = h.sampleEnd;
    if (traits.sustainStart >= traits.sustainEnd) traits.sustainType = kLoopNone;
  }
  UploadItSampleData(k);
  // The header plays to the end of its loop; with a sustain loop it keeps
  // the whole of what is stored (so that the spare byte after its end lies
  // past every sample the loops play), the end after the key-off beside it.
  const uint32_t stored = h.sampleEnd;
  if (traits.sustainType != kLoopNone) {
    traits.releaseEnd = loopEnd < stored ? loopEnd : stored;
  } else if (loopEnd < stored) {
    h.sampleEnd = loopEnd;
  }
}

// Reads the placed sample's data (the left half of a stereo one) in the
// coding it has and uploads its first sampleEnd bytes.
void UploadItSampleData(uint16_t k) {
  SampleHeader& h = player->itSampleHeaders[k];
  const uint8_t flags = player->itSampleFlags[k];
  const uint8_t coding = player->itSampleCoding[k];
  // A sample fitted to the card smaller is decoded in the file's form and
  // then brought to its stored form.
  const uint32_t fileBytes = player->placedFileBytes;
  const bool fileSixteen = player->placedFileSixteen == 1;
  const uint32_t unit = fileSixteen ? 2 : 1;
  const uint8_t toSigned = (coding & kCodingSigned) ? 0 : 1;
  uint32_t at = player->itSampleDataAt[k];
  uint32_t stored = 0;
  auto upload = [&](uint8_t* data, uint32_t bytes, bool isUnsigned) {
    uint32_t m = h.reduction != 0 ? ReducePlacedData(h, data, bytes, isUnsigned) : bytes;
    if (m > h.sampleEnd - stored) m = h.sampleEnd - stored;
    if (data != TransferBuffer()) std::memcpy(TransferBuffer(), data, m);
    UploadSample(h.cardAddress + stored, static_cast<uint16_t>(m), h.is16Bit, isUnsigned ? 1 : 0);
    stored += m;
  };

  if (flags & kSampleCompressed) {
    const uint32_t perBlock = fileSixteen ? kItBlockSamples16 : kItBlockSamples8;
    const bool doubleDelta = (coding & kCodingDelta) != 0;
    for (uint32_t done = 0; done < fileBytes && stored < h.sampleEnd && player->loadError == 0;) {
      uint8_t size[2] = {0, 0};
      FileSeek(at);
      FileRead(2, size);
      const uint16_t bytes = Get16(size);
      FileRead(bytes, TransferBuffer());
      if (player->loadError != 0) return;
      const uint32_t left = (player->itSampleFrames[k] * unit - done) / unit;
      const uint32_t n = left < perBlock ? left : perBlock;
      if (bytes == 0 || !DecodeItBlock(TransferBuffer(), bytes, player->itDecoded, n, fileSixteen, doubleDelta)) {
        player->loadError = kLoadDamagedSample;
        return;
      }
      at += 2u + bytes;
      uint32_t keep = n * unit;
      if (keep > fileBytes - done) keep = fileBytes - done;
      upload(player->itDecoded, keep, false);
      done += keep;
    }
    return;
  }

  FileSeek(at);
  uint8_t previous8 = 0;
  uint16_t previous16 = 0;
  for (uint32_t done = 0; done < fileBytes && stored < h.sampleEnd && player->loadError == 0;) {
    uint32_t n = fileBytes - done;
    if (n > kUploadPiece) n = kUploadPiece;
    FileRead(static_cast<uint16_t>(n), TransferBuffer());
    uint8_t* d = TransferBuffer();
    if (fileSixteen && (coding & kCodingBigEndian)) {
      for (uint32_t i = 0; i + 1 < n; i += 2) {
        const uint8_t t = d[i];
        d[i] = d[i + 1];
        d[i + 1] = t;
      }
    }
    if (coding & kCodingDelta) {
      if (fileSixteen) {
        DecodeDelta16(d, n, &previous16);
      } else {
        DecodeDelta8(d, n, &previous8);
      }
    }
    upload(d, n, toSigned != 0);
    done += n;
  }
}

void ReadSamples() {
  if (!BeginSamples()) return;
  for (uint16_t k = 0; k < player->itSampleCount; ++k) {
    if (player->loadError == 0) UploadItSample(k);
    if (player->loadError != 0) LeaveSilent(k);
  }
  EndSamples();
}

// ---------------------------------------------------------------- instruments

// An envelope as the file holds it.
struct FileEnvelope {
  uint8_t flags;
  uint8_t count;
  uint8_t loopStart, loopEnd, sustainStart, sustainEnd;
  int8_t y[kFilePoints];
  uint16_t x[kFilePoints];
};

// The envelope as the record keeps it, every point of it; `offset` brings
// the values of the panning and pitch envelopes (-32..32) to 0..64.
FullEnvelope ToRecord(const FileEnvelope& f, int offset) {
  FullEnvelope out{};
  const int n = f.count > kFilePoints ? kFilePoints : f.count;
  for (int i = 0; i < n; ++i) {
    out.x[i] = f.x[i];
    const int v = f.y[i] + offset;
    out.y[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 64 ? 64 : v));
  }
  out.count = static_cast<uint8_t>(n);
  if ((f.flags & kEnvOn) && n > 0) out.flags |= 1;
  if (f.flags & kEnvSustain) {
    out.flags |= 2;
    out.sustainStart = f.sustainStart;
    out.sustainEnd = f.sustainEnd > f.sustainStart ? f.sustainEnd : f.sustainStart;
  }
  if (f.flags & kEnvLoop) {
    out.flags |= 4;
    out.loopStart = f.loopStart;
    out.loopEnd = f.loopEnd;
  }
  if (f.flags & kEnvCarry) out.flags |= kEnvelopeCarries;
  return out;
}

FileEnvelope EnvelopeAt(const uint8_t* e) {
  FileEnvelope f{};
  f.flags = e[0];
  f.count = e[1];
  f.loopStart = e[2];
  f.loopEnd = e[3];
  f.sustainStart = e[4];
  f.sustainEnd = e[5];
  for (int i = 0; i < kFilePoints; ++i) {
    f.y[i] = static_cast<int8_t>(e[6 + 3 * i]);
    f.x[i] = Get16(e + 7 + 3 * i);
  }
  return f;
}

// The old format's envelope: nodes of tick and value, ended by tick FFh.
FileEnvelope OldEnvelopeAt(const uint8_t* h) {
  FileEnvelope f{};
  const uint8_t flags = h[17];
  f.flags = static_cast<uint8_t>((flags & 1 ? kEnvOn : 0) | (flags & 2 ? kEnvLoop : 0) | (flags & 4 ? kEnvSustain : 0));
  f.loopStart = h[18];
  f.loopEnd = h[19];
  f.sustainStart = h[20];
  f.sustainEnd = h[21];
  int n = 0;
  for (; n < kFilePoints; ++n) {
    const uint8_t tick = h[504 + 2 * n];
    if (tick == 0xFF) break;
    f.x[n] = tick;
    f.y[n] = static_cast<int8_t>(h[505 + 2 * n] > 64 ? 64 : h[505 + 2 * n]);
  }
  f.count = static_cast<uint8_t>(n);
  return f;
}

// One instrument record from the instrument at file index i: the samples
// its keyboard plays, each once, and the keyboard with every key's sample
// and transposition; its envelopes whole.
bool BuildInstrument(uint16_t i) {
  uint8_t* h = player->headerBuffer;
  std::memset(h, 0, kInstrumentBytes);
  FileSeek(player->itInstrumentAt[i]);
  FileRead(kInstrumentBytes, h);
  if (player->loadError != 0) return false;
  const bool valid = Same(h, "IMPI", 4);
  const bool old = player->itCompatible < kNewInstrumentsFrom;

  uint8_t localSample[kKeyboardKeys];
  uint8_t locals = 0;
  uint8_t keyLocal[kKeyboardKeys];
  int8_t keyShift[kKeyboardKeys];
  for (int key = 0; key < kKeyboardKeys; ++key) {
    keyLocal[key] = kNoKeySample;
    keyShift[key] = 0;
    if (!valid) continue;
    const uint8_t note = h[64 + 2 * key];
    const uint8_t sample = h[65 + 2 * key];
    if (sample == 0 || sample > player->itSampleCount || note > kItLastNote) continue;
    uint8_t found = kNoKeySample;
    for (uint8_t l = 0; l < locals && found == kNoKeySample; ++l) {
      if (localSample[l] == sample) found = l;
    }
    if (found == kNoKeySample) {
      localSample[locals] = sample;
      found = locals++;
    }
    keyLocal[key] = found;
    keyShift[key] = static_cast<int8_t>(note - key);
  }

  InstrumentRecord* record =
      AddInstrumentRecord(i, locals, kRecordExtension | kRecordSampleTraits | kRecordKeyboard);
  if (record == nullptr) return false;
  std::memset(record->name, 0, sizeof record->name);
  std::memcpy(record->name, h + 32, 26);
  InstrumentExtension& e = *ExtensionOf(record);
  InstrumentKeyboard& keyboard = *KeyboardOf(record);
  std::memcpy(keyboard.keySample, keyLocal, sizeof keyLocal);
  std::memcpy(keyboard.keyTranspose, keyShift, sizeof keyShift);
  // The extension's note map, of 16 samples, tells what it can: the player's
  // note n is the file's key n + 12.
  const uint8_t none = locals < 16 ? locals : 15;
  for (int key = 0; key < 96; ++key) {
    const uint8_t l = keyLocal[key + 12] == kNoKeySample ? none : (keyLocal[key + 12] < 15 ? keyLocal[key + 12] : 15);
    e.noteMap[key >> 1] = static_cast<uint8_t>((key & 1) ? (e.noteMap[key >> 1] | (l << 4)) : l);
  }

  uint8_t newNoteAction = kNewNoteCut;
  uint8_t duplicate = 0;
  uint32_t instrumentGlobal = 128;
  FileEnvelope volume{};
  FileEnvelope panning{};
  if (valid && old) {
    e.fadeout = static_cast<uint16_t>((Get16(h + 24) > 64 ? 64 : Get16(h + 24)) * 64);
    newNoteAction = h[26] & 3;
    if (h[27] != 0) duplicate = kDuplicateNote | (kNewNoteCut << 4);
    volume = OldEnvelopeAt(h);
  } else if (valid) {
    newNoteAction = h[17] & 3;
    const uint8_t check = h[18] > kDuplicateInstrument ? kDuplicateNone : h[18];
    duplicate = static_cast<uint8_t>(check | ((h[19] & 3) << 4));
    e.fadeout = static_cast<uint16_t>((Get16(h + 20) > 256 ? 256 : Get16(h + 20)) * 32);
    instrumentGlobal = h[24] > 128 ? 128 : h[24];
    // Pitch-pan separation and its centre (the file's C-5 is the player's
    // C-4), random volume and pan variation.
    SongHeaderRecord& s = player->SongHeader;
    const int separation = static_cast<int8_t>(h[22]);
    s.pitchPanSeparation[i] = static_cast<int8_t>(separation < -32 ? -32 : (separation > 32 ? 32 : separation));
    s.pitchPanCentre[i] = static_cast<uint8_t>(h[23] < 12 ? 0 : (h[23] > kItLastNote ? kItLastNote : h[23]) - 12);
    s.randomVolume[i] = h[26] > 100 ? 100 : h[26];
    s.randomPan[i] = h[27] > 64 ? 64 : h[27];
    volume = EnvelopeAt(h + 304);
    panning = EnvelopeAt(h + 386);
    const FileEnvelope pitch = EnvelopeAt(h + 468);
    if ((h[58] & 0x80) || (h[59] & 0x80) || ((pitch.flags & kEnvOn) && (pitch.flags & kEnvFilter))) {
      ++player->itUnsupported.filterInstruments;
    } else if (pitch.flags & kEnvOn) {
      keyboard.pitch = ToRecord(pitch, 32);
    }
  }
  keyboard.volume = ToRecord(volume, 0);
  keyboard.panning = ToRecord(panning, 32);

  SampleHeader* samples = SamplesOf(record);
  for (uint8_t l = 0; l < locals; ++l) {
    const uint16_t k = static_cast<uint16_t>(localSample[l] - 1);
    samples[l] = player->itSampleHeaders[k];
    SampleTraitsOf(record)[l] = player->itTraits[k];
    samples[l].newNoteAction = newNoteAction;
    samples[l].duplicateCheck = static_cast<uint8_t>(duplicate | (samples[l].duplicateCheck & kSampleSetsPan));
    samples[l].globalVolume = static_cast<uint8_t>(player->itSampleGlobal[k] * instrumentGlobal / 128);
    // An instrument's own panning, when it has one and the sample none.
    if (valid && !old && (samples[l].duplicateCheck & kSampleSetsPan) == 0 && (h[25] & kPanUsed) == 0) {
      samples[l].duplicateCheck |= kSampleSetsPan;
      samples[l].panning = static_cast<uint8_t>((h[25] > 64 ? 64 : h[25]) * 255 / 64);
    }
  }
  return true;
}

// Sample mode: each sample is a plain instrument.
bool BuildSampleInstrument(uint16_t k) {
  const bool sounding = player->itSampleHeaders[k].sampleEnd != 0 || player->itSampleFrames[k] != 0;
  InstrumentRecord* record = AddInstrumentRecord(k, sounding ? 1 : 0, kRecordSampleTraits);
  if (record == nullptr) return false;
  std::memset(record->name, 0, sizeof record->name);
  std::memcpy(record->name, player->itSampleHeaders[k].name, 22);
  if (sounding) {
    SampleHeader& s = SamplesOf(record)[0];
    s = player->itSampleHeaders[k];
    s.duplicateCheck = 0;
    SampleTraitsOf(record)[0] = player->itTraits[k];
  }
  return true;
}

bool BuildInstruments() {
  SongHeaderRecord& s = player->SongHeader;
  if (!BeginInstrumentRecords()) return false;
  const bool instrumentMode = (player->itFlags & kItFlagInstruments) != 0;
  for (uint16_t i = 0; i < s.instrumentCount; ++i) {
    if (!(instrumentMode ? BuildInstrument(i) : BuildSampleInstrument(i))) {
      s.instrumentCount = i;
      EndInstrumentRecords();
      return false;
    }
  }
  EndInstrumentRecords();
  return true;
}

}  // namespace

bool ItMatches(const uint8_t* header, uint16_t got) { return got >= 4 && Same(header, "IMPM", 4); }

bool ItInsideContainer(const uint8_t* header, uint16_t got) {
  for (uint16_t i = 1; i + 4 <= got; ++i) {
    if (Same(header + i, "IMPM", 4)) return true;
  }
  return false;
}

void ReadIT() {
  player->loadError = 0;
  player->itUnsupported = ItUnsupported{0, 0, 0};
  if (!ReadHeader()) {
    if (player->loadError == 0) player->loadError = kLoadUnknownFormat;
    player->SongHeader.instrumentCount = 0;
    return;
  }
  // No instrument record exists until the samples are in card memory.
  const uint16_t instruments = player->SongHeader.instrumentCount;
  player->SongHeader.instrumentCount = 0;
  ReadSampleHeaders();
  if (player->loadError != 0) return;
  if (!ReadPatterns()) return;
  ResetCard();
  ReadSamples();
  if (player->loadError == kLoadDamagedSample || player->loadError == kLoadOutOfMemory) return;
  // Sample data the file cuts short leave their samples silent; the
  // instruments are still read (their headers come before the data), and
  // the read failure is reported.
  const uint16_t error = player->loadError;
  player->loadError = 0;
  player->SongHeader.instrumentCount = instruments;
  BuildInstruments();
  CleanUpSong();
  if (player->loadError == 0) player->loadError = error;
}
