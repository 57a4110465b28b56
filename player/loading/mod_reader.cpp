// The MOD reader: song variables, orders, sample records, patterns (periods
// into notes, commands into effect codes) and sample upload.
#include <cstring>
#include <initializer_list>

#include "player/device/card.h"
#include "player/loading/effect_codes.h"
#include "player/loading/loader.h"
#include "player/loading/mod.h"
#include "player/loading/reader.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"

namespace {

// File layout.
constexpr uint32_t kTitleSize = 20;
constexpr uint32_t kSampleHeaderSize = 30;
constexpr uint32_t kSignatureOffset = 1080;
constexpr uint16_t kSamples31 = 31;
constexpr uint16_t kSamples15 = 15;
constexpr uint32_t kOrderSlots = 128;
constexpr uint32_t kRowsPerPattern = 64;
constexpr uint8_t kRestartNone = 0x7F;

// Amiga periods of the trackers' octaves 0..4, finetune 0 (octaves 1..3 are
// the classic range, 0 and 4 the extended one some trackers write).
constexpr uint16_t kAmigaPeriods[60] = {
    1712, 1616, 1525, 1440, 1357, 1281, 1209, 1141, 1077, 1017, 961, 907, 856, 808, 762, 720, 678, 640, 604, 570,
    538,  508,  480,  453,  428,  404,  381,  360,  339,  320,  302, 285, 269, 254, 240, 226, 214, 202, 190, 180,
    170,  160,  151,  143,  135,  127,  120,  113,  107,  101,  95,  90,  85,  80,  76,  71,  67,  64,  60,  57,
};
constexpr uint16_t kClassicHighest = 856;
constexpr uint16_t kClassicLowest = 113;
// The trackers' octave 0 is the player's octave 2: their C-2 (period 428)
// plays a sample at its middle-C rate.
constexpr int kOctaveOffset = 2;

// Middle-C rates by finetune 0..7, -8..-1: the Amiga's 3546895 Hz clock over
// period 428, an eighth of a semitone a step.
constexpr uint16_t kFinetuneRates[16] = {8287, 8347, 8408, 8469, 8530, 8592, 8654, 8717,
                                         7822, 7879, 7936, 7993, 8051, 8110, 8168, 8228};

// Period limits: the classic range widened by the finetunes, in the player's
// periods (four times the Amiga's, scaled by the rate); and a wide range for
// modules whose notes leave the classic octaves.
constexpr uint32_t kClassicPeriodMin = 0x1B0;
constexpr uint32_t kClassicPeriodMax = 0xE80;
constexpr uint32_t kWidePeriodMin = 4;
constexpr uint32_t kWidePeriodMax = 0x7FFF;

// Commands.
constexpr uint8_t kCmdArpeggio = 0x0;
constexpr uint8_t kCmdPortaUp = 0x1;
constexpr uint8_t kCmdPortaDown = 0x2;
constexpr uint8_t kCmdTonePorta = 0x3;
constexpr uint8_t kCmdVibrato = 0x4;
constexpr uint8_t kCmdTonePortaSlide = 0x5;
constexpr uint8_t kCmdVibratoSlide = 0x6;
constexpr uint8_t kCmdTremolo = 0x7;
constexpr uint8_t kCmdPanning = 0x8;
constexpr uint8_t kCmdOffset = 0x9;
constexpr uint8_t kCmdVolumeSlide = 0xA;
constexpr uint8_t kCmdJump = 0xB;
constexpr uint8_t kCmdVolume = 0xC;
constexpr uint8_t kCmdBreak = 0xD;
constexpr uint8_t kCmdExtended = 0xE;
constexpr uint8_t kCmdSpeed = 0xF;
// Set speed below this, tempo from it on.
constexpr uint8_t kFirstTempo = 0x20;
constexpr uint8_t kMaxVolume = 64;

bool SameBytes(const uint8_t* at, const char* text, size_t n) { return std::memcmp(at, text, n) == 0; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// A signature whose channel count can be believed: a named one, or digits.
bool SoundSignature(const uint8_t* tag) {
  for (const char* name : {"M.K.", "M!K!", "FLT4", "OCTA", "OKTA", "CD81", "FLT8"}) {
    if (SameBytes(tag, name, 4)) return true;
  }
  if (IsDigit(tag[0]) && SameBytes(tag + 1, "CHN", 3)) return true;
  return IsDigit(tag[0]) && IsDigit(tag[1]) && SameBytes(tag + 2, "CH", 2);
}

// The module's shape, from its header.
struct ModShape {
  uint16_t samples;     // 31 or 15
  uint16_t channels;    // per row
  bool split;           // FLT8: each pattern stored as two 4-channel halves
  uint32_t orderAt;     // song length byte; restart byte, orders follow
  uint32_t patternsAt;  // first pattern
};

ModShape ShapeOf(const uint8_t* h, bool fifteen, int channels) {
  ModShape m{};
  m.samples = fifteen ? kSamples15 : kSamples31;
  m.channels = static_cast<uint16_t>(channels);
  m.split = !fifteen && SameBytes(h + kSignatureOffset, "FLT8", 4);
  m.orderAt = kTitleSize + m.samples * kSampleHeaderSize;
  m.patternsAt = m.orderAt + 2 + kOrderSlots + (fifteen ? 0 : 4);
  return m;
}

// A stored pattern's bytes.
uint32_t StoredPatternBytes(const ModShape& m) { return kRowsPerPattern * 4u * (m.split ? 4u : m.channels); }

// Name bytes: text or zero.
bool Printable(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0 && p[i] < 0x20) return false;
  }
  return true;
}

void CopyName(char* to, const uint8_t* from, size_t n) {
  std::memcpy(to, from, n);
  to[n] = 0;
}

// Volume slide parameters as the engine's slide takes them: the up nibble
// wins when both are set.
uint8_t SlideParameter(uint8_t p) {
  return (p & 0xF0) ? static_cast<uint8_t>(p & 0xF0) : static_cast<uint8_t>(p & 0x0F);
}

void SetEffect(Cell* cell, uint8_t code, uint8_t parameter) {
  cell->effect = code;
  cell->parameter = parameter;
}

void ConvertExtended(uint8_t sub, uint8_t x, Cell* cell) {
  // A zero value means nothing for the slides, the retrigger and the delays
  // (they keep no memory of their own); the engine's shared memory must not
  // stand in for it.
  switch (sub) {
    case 0x0: SetEffect(cell, kFxFilter, x); break;
    case 0x1:
      if (x) SetEffect(cell, kFxFinePortamentoUp, x);
      break;
    case 0x2:
      if (x) SetEffect(cell, kFxFinePortamentoDown, x);
      break;
    case 0x3: SetEffect(cell, kFxGlissando, x); break;
    case 0x4: SetEffect(cell, kFxVibratoWaveform, static_cast<uint8_t>(x & 3)); break;
    case 0x5: SetEffect(cell, kFxSetFinetune, x); break;
    case 0x6: SetEffect(cell, kFxPatternLoop, x); break;  // the channel's own loop
    case 0x7: SetEffect(cell, kFxTremoloWaveform, static_cast<uint8_t>(x & 3)); break;
    case 0x8: SetEffect(cell, kFxSetPanning, static_cast<uint8_t>(x * 0x11)); break;
    case 0x9:
      if (x) SetEffect(cell, kFxRetrigger, x);
      break;
    case 0xA:
      if (x) SetEffect(cell, kFxFineVolumeSlideUp, x);
      break;
    case 0xB:
      if (x) SetEffect(cell, kFxFineVolumeSlideDown, x);
      break;
    case 0xC:
      // A cut on the row's first tick silences at once.
      if (x) SetEffect(cell, kFxNoteCut, x);
      else SetEffect(cell, kFxSetVolume, 0);
      break;
    case 0xD:
      if (x) SetEffect(cell, kFxNoteDelay, x);
      break;
    case 0xE:
      if (x) SetEffect(cell, kFxPatternDelay, x);
      break;
    case 0xF: SetEffect(cell, kFxFunkRepeat, x); break;
    default: break;
  }
}

// Reads the sample headers into one record each.
bool ReadSampleRecords(const ModShape& m, const uint8_t* h) {
  SongHeaderRecord& s = player->SongHeader;
  s.instrumentCount = m.samples;
  if (!BeginInstrumentRecords()) return false;
  uint32_t data = m.patternsAt + s.patternCount * StoredPatternBytes(m) * (m.split ? 2u : 1u);
  for (uint16_t i = 0; i < m.samples; ++i) {
    const uint8_t* at = h + kTitleSize + i * kSampleHeaderSize;
    uint32_t length = Get16BigEndian(at + 22) * 2u;
    InstrumentRecord* record = AddInstrumentRecord(i, length != 0 ? 1 : 0, false);
    if (record == nullptr) return false;
    CopyName(record->name, at, 22);
    if (length == 0) continue;
    SampleHeader* sh = SamplesOf(record);
    CopyName(sh->name, at, 22);
    int finetune = at[24] & 0x0F;
    if (finetune > 7) finetune -= 16;
    // 15-sample modules count the loop start in bytes, the others in words.
    uint32_t loopStart = Get16BigEndian(at + 26) * (m.samples == kSamples15 ? 1u : 2u);
    uint32_t loopLength = Get16BigEndian(at + 28) * 2u;
    // Some modules store a word count where bytes belong: halve a loop start
    // that would run the loop past the end.
    if (loopLength > 2 && loopStart + loopLength > length && loopStart / 2 + loopLength <= length) loopStart /= 2;
    if (loopStart >= length) loopLength = 0;
    if (loopLength > 2 && loopStart + loopLength > length) loopLength = length - loopStart;
    const bool looped = loopLength > 2;

    sh->cardAddress = data;  // a file offset until the data are placed
    sh->sampleLength = length;
    sh->loopStart = looped ? loopStart : 0;
    sh->sampleEnd = looped ? loopStart + loopLength : length;
    sh->defaultVolume = at[25] > kMaxVolume ? kMaxVolume : at[25];
    sh->c4Rate = static_cast<uint16_t>(ModFinetuneRate(finetune));
    sh->pitchFactor = PitchFactorFor(sh->c4Rate);
    sh->loopType = looped ? kLoopForward : kLoopNone;
    sh->is16Bit = 0;
    sh->muted = 0;
    sh->panning = 0x80;
    sh->relativeNote = 0;
    data += length;
  }
  EndInstrumentRecords();
  return true;
}

// Converts the 64 rows of one pattern (its stored halves already at the
// start of TransferBuffer, one after the other for FLT8).
bool ConvertPattern(const ModShape& m, bool& classicNotes) {
  const uint8_t* raw = TransferBuffer();
  const uint16_t width = m.split ? 4 : m.channels;
  for (uint32_t row = 0; row < kRowsPerPattern; ++row) {
    ClearRowBuffer();
    for (uint16_t c = 0; c < m.channels; ++c) {
      const uint32_t half = m.split && c >= 4 ? StoredPatternBytes(m) : 0;
      const uint8_t* cell = raw + half + (row * width + (c % width)) * 4u;
      const uint16_t period = static_cast<uint16_t>(((cell[0] & 0x0F) << 8) | cell[1]);
      const uint8_t sample = static_cast<uint8_t>((cell[0] & 0xF0) | (cell[2] >> 4));
      Cell& out = player->RowBuffer[c];
      out.note = ModNoteOfPeriod(period);
      if (period != 0 && (period > kClassicHighest + 16 || period < kClassicLowest - 4)) classicNotes = false;
      out.instrument = sample != 0 ? static_cast<uint8_t>(sample - 1) : kNoInstrument;
      ConvertModEffect(c, cell[2] & 0x0F, cell[3], &out);
    }
    if (!PackPatternRow()) return false;
  }
  return true;
}

bool ReadPatterns(const ModShape& m) {
  SongHeaderRecord& s = player->SongHeader;
  std::memset(player->lastParameter, 0, sizeof player->lastParameter);
  if (!BeginPatterns()) return false;
  const uint32_t stored = StoredPatternBytes(m) * (m.split ? 2u : 1u);
  bool classicNotes = true;
  const uint16_t before = player->loadError;
  for (uint16_t p = 0; p < s.patternCount; ++p) {
    FileSeek(m.patternsAt + p * stored);
    FileRead(static_cast<uint16_t>(stored), TransferBuffer());
    // The file ends before this pattern is whole (the read recorded the
    // failure): it and the ones after it stay empty, since what the buffer
    // holds belongs to no pattern; what was loaded before stays.
    if (before == kLoadOk && player->loadError != kLoadOk) break;
    if (!StartPattern(p)) return false;
    if (!ConvertPattern(m, classicNotes)) return false;
  }
  EndPatterns();
  s.periodMin = classicNotes ? kClassicPeriodMin : kWidePeriodMin;
  s.periodMax = classicNotes ? kClassicPeriodMax : kWidePeriodMax;
  return true;
}

void ReadSamples() {
  SongHeaderRecord& s = player->SongHeader;
  if (!BeginSamples()) return;
  for (uint16_t i = 0; i < s.instrumentCount; ++i) {
    InstrumentRecord* record = InstrumentAt(i);
    if (record == nullptr || record->sampleCount == 0) continue;
    SampleHeader& h = SamplesOf(record)[0];
    const uint32_t position = h.cardAddress;
    PlaceSample(h);
    // Data are signed already; the last sample of many modules is cut short
    // by a few bytes, which play as silence.
    UploadSampleData(h, position, h.sampleEnd, 0, true);
  }
  EndSamples();
}

}  // namespace

int ModSignatureChannels(const uint8_t* tag) {
  if (SameBytes(tag, "M.K.", 4) || SameBytes(tag, "M!K!", 4) || SameBytes(tag, "FLT4", 4)) return 4;
  if (SameBytes(tag, "OCTA", 4) || SameBytes(tag, "OKTA", 4) || SameBytes(tag, "CD81", 4) ||
      SameBytes(tag, "FLT8", 4)) {
    return 8;
  }
  if (SameBytes(tag + 1, "CHN", 3)) return static_cast<uint8_t>(tag[0] - 0x30);
  if (SameBytes(tag + 2, "CH", 2)) return static_cast<uint16_t>((tag[0] - 0x30) * 10 + (tag[1] - 0x30));
  return -1;
}

bool ModMatches(const uint8_t* header, uint16_t got) {
  return got >= kSignatureOffset + 4 && ModSignatureChannels(header + kSignatureOffset) >= 0;
}

bool ModFifteenMatches(const uint8_t* h, uint16_t got) {
  const ModShape m = ShapeOf(h, true, 4);
  if (got < m.patternsAt) return false;
  if (!Printable(h, kTitleSize)) return false;
  uint32_t data = 0;
  for (uint16_t i = 0; i < m.samples; ++i) {
    const uint8_t* at = h + kTitleSize + i * kSampleHeaderSize;
    if (!Printable(at, 22) || at[24] != 0 || at[25] > kMaxVolume) return false;
    const uint32_t length = Get16BigEndian(at + 22);
    if (length > 0x8000) return false;
    data += length;
  }
  const uint8_t songLength = h[m.orderAt];
  if (data == 0 || songLength == 0 || songLength > kOrderSlots) return false;
  for (uint32_t i = 0; i < kOrderSlots; ++i) {
    if (h[m.orderAt + 2 + i] >= (i < songLength ? 64 : 128)) return false;
  }
  return true;
}

uint8_t ModNoteOfPeriod(uint16_t period) {
  if (period == 0) return kNoNote;
  // The table falls: the nearest entry is the first one not above the period
  // or the one before it (the longer period when both are as near).
  constexpr int kEntries = sizeof kAmigaPeriods / sizeof kAmigaPeriods[0];
  int lo = 0, hi = kEntries;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (kAmigaPeriods[mid] <= period) hi = mid;
    else lo = mid + 1;
  }
  int best = lo;
  if (lo == kEntries || (lo > 0 && kAmigaPeriods[lo - 1] - period <= period - kAmigaPeriods[lo])) best = lo - 1;
  return static_cast<uint8_t>(((best / 12 + kOctaveOffset) << 4) | (best % 12));
}

uint32_t ModFinetuneRate(int finetune) { return kFinetuneRates[finetune & 0x0F]; }

void ConvertModEffect(int channel, uint8_t command, uint8_t p, Cell* cell) {
  cell->effect = kNoEffect;
  cell->parameter = 0;
  const uint8_t x = static_cast<uint8_t>(p >> 4);
  const uint8_t y = static_cast<uint8_t>(p & 0x0F);
  switch (command) {
    case kCmdArpeggio:
      // The trackers play the high nibble's note first, the engine the low
      // nibble's: the nibbles change places.
      if (p) SetEffect(cell, kFxArpeggio, static_cast<uint8_t>((y << 4) | x));
      break;
    // Slides with a zero parameter do nothing (no memory of their own).
    case kCmdPortaUp:
      if (p) SetEffect(cell, kFxPortamentoUp, p);
      break;
    case kCmdPortaDown:
      if (p) SetEffect(cell, kFxPortamentoDown, p);
      break;
    case kCmdTonePorta: SetEffect(cell, kFxTonePortamento, p); break;
    case kCmdVibrato: SetEffect(cell, kFxVibrato, p); break;
    case kCmdTonePortaSlide:
      if (p) SetEffect(cell, kFxTonePortamentoVolumeSlide, SlideParameter(p));
      else SetEffect(cell, kFxTonePortamento, 0);
      break;
    case kCmdVibratoSlide:
      if (p) SetEffect(cell, kFxVibratoVolumeSlide, SlideParameter(p));
      else SetEffect(cell, kFxVibrato, 0);
      break;
    case kCmdTremolo: SetEffect(cell, kFxTremolo, p); break;
    case kCmdPanning: SetEffect(cell, kFxSetPanning, p); break;
    case kCmdOffset: {
      // A zero offset repeats the channel's last one.
      uint8_t& last = player->lastParameter[channel & 31];
      if (p) last = p;
      if (last) SetEffect(cell, kFxSampleOffset, last);
      break;
    }
    case kCmdVolumeSlide:
      if (p) SetEffect(cell, kFxVolumeSlide, SlideParameter(p));
      break;
    case kCmdJump: SetEffect(cell, kFxPositionJump, p); break;
    case kCmdVolume: SetEffect(cell, kFxSetVolume, p > kMaxVolume ? kMaxVolume : p); break;
    case kCmdBreak: {
      // Two decimal digits; a row past the pattern's end means its first.
      uint8_t row = static_cast<uint8_t>(x * 10 + y);
      SetEffect(cell, kFxPatternBreak, row > 63 ? 0 : row);
      break;
    }
    case kCmdExtended: ConvertExtended(x, y, cell); break;
    case kCmdSpeed:
      if (p == 0) break;
      if (p < kFirstTempo) SetEffect(cell, kFxSetSpeed, p);
      else SetEffect(cell, kFxSetTempo, p);
      break;
    default: break;
  }
}

void ReadMod() {
  SongHeaderRecord& s = player->SongHeader;
  const uint8_t* h = player->headerBuffer;
  const bool fifteen = !ModMatches(h, kHeaderBufferSize);
  const int channels = fifteen ? 4 : ModSignatureChannels(h + kSignatureOffset);
  s.channelCount = static_cast<uint16_t>(channels);
  if (channels < 1 || channels > kMaxChannels || (!fifteen && !SoundSignature(h + kSignatureOffset))) {
    player->loadError = kLoadUnknownFormat;
    return;
  }
  const ModShape m = ShapeOf(h, fifteen, channels);

  ResetSongVariables();
  CopyName(s.songName, h, kTitleSize);
  s.channelCount = static_cast<uint16_t>(channels);
  s.initialGlobalVolume = 64;
  s.initialSpeed = 6;
  s.initialTempo = 125;
  s.stereo = 1;
  s.fastVolumeSlides = 0;
  s.patternDelayRightmost = 1;
  s.delayedBreakSkipsRow = 1;
  // The tracker's vibrato and tremolo step from the wave's place before
  // moving it.
  s.waveMovesAfter = player->exactMode == 1 ? 1 : 0;
  // An offset past the end of a sample silences it.
  s.offsetPastEndMode = 1;
  // Amiga channels: left, right, right, left, and so on.
  for (int c = 0; c < kMaxChannels; ++c) s.defaultPanning[c] = (c % 4 == 0 || c % 4 == 3) ? kPanLeft : kPanRight;

  // Orders: the song length, then 128 slots; every slot counts for the
  // number of stored patterns.
  uint8_t songLength = h[m.orderAt];
  if (songLength > kOrderSlots) songLength = kOrderSlots;
  s.fileOrderCount = songLength;
  s.songLength = songLength;
  s.patternsUsed = 0;
  uint16_t highest = 0;
  for (uint32_t i = 0; i < kOrderSlots; ++i) {
    uint8_t v = h[m.orderAt + 2 + i];
    if (m.split) v = static_cast<uint8_t>(v / 2);
    if (v + 1 > highest) highest = static_cast<uint16_t>(v + 1);
    if (i < songLength) {
      s.orderList[i] = v;
      if (v + 1 > s.patternsUsed) s.patternsUsed = static_cast<uint16_t>(v + 1);
    }
  }
  s.patternCount = highest;
  const uint8_t restart = h[m.orderAt + 1];
  s.restartOrder = (!fifteen && restart != kRestartNone && restart < songLength) ? restart : 0;

  if (!ReadSampleRecords(m, h)) return;
  if (!ReadPatterns(m)) return;
  CleanUpSong();
  ResetCard();
  ReadSamples();
}
