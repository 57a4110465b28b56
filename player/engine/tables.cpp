// Pitch and volume tables, computed once at program start where they follow
// a formula, and the period and note conversions.
#include "player/engine/tables.h"

#include <cmath>

#include "player/device/card.h"
#include "player/state.h"

namespace {

struct Tables {
  uint16_t period[769];
  uint8_t semitone[1814];
  uint16_t finetune[256];
  int16_t wave[5][256];
  uint16_t baseVolume[257];
};

// The random waveform's first values; the rest continue from a fixed
// generator.
constexpr int16_t kRandomStart[16] = {-256, -240, 184,  -153, -117, 87,  -93,  -174,
                                      -66,  -39,  -215, -13,  -220, 174, -226, -106};

// Lower bound of each semitone's range in SemitoneLookup.
constexpr uint16_t kSemitoneFloor[12] = {1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 0};

constexpr uint16_t kLowVolumes[16] = {0x4000, 0x7000, 0x7FF0, 0x8FF0, 0x9400, 0x9C00, 0x9FF0, 0xA400,
                                      0xA600, 0xAA00, 0xAC00, 0xAFF0, 0xB100, 0xB300, 0xB400, 0xB600};
// Levels 16, 32, ... 256.
constexpr uint16_t kVolumeRows[16] = {0xB700, 0xC780, 0xD1C0, 0xD7C0, 0xDDC0, 0xE1E0, 0xE4E0, 0xE7E0,
                                      0xEAE0, 0xEDE0, 0xF070, 0xF1F0, 0xF370, 0xF4F0, 0xF670, 0xF7F0};

// Amplitude of a card volume value: 2^e x (1 + m/256).
double Amplitude(uint16_t v) {
  int e = v >> 12;
  int m = (v >> 4) & 0xFF;
  return std::ldexp(1.0 + m / 256.0, e);
}

// The nearest card volume value (bits 3..0 zero) for an amplitude >= 1.
uint16_t Encode(double amplitude) {
  int e = 0;
  while (e < 15 && amplitude >= std::ldexp(1.0, e + 1)) ++e;
  long m = std::lround((amplitude / std::ldexp(1.0, e) - 1.0) * 256.0);
  if (m > 255) {
    if (e < 15) {
      ++e;
      m = 0;
    } else {
      m = 255;
    }
  }
  if (m < 0) m = 0;
  return static_cast<uint16_t>((e << 12) | (m << 4));
}

Tables Build() {
  Tables t{};
  for (int k = 0; k <= 768; ++k) t.period[k] = static_cast<uint16_t>(std::lround(1712.0 * std::exp2(-k / 768.0)));
  for (int x = 0; x < 1814; ++x) {
    int s = 0;
    while (x < kSemitoneFloor[s]) ++s;
    t.semitone[x] = static_cast<uint8_t>(s);
  }
  for (int i = 0; i < 256; ++i)
    t.finetune[i] = static_cast<uint16_t>(std::lround(8363.0 * std::exp2((i - 128) / 1536.0)));

  const double pi = std::acos(-1.0);
  uint32_t seed = 0x2F6B1A53;
  for (int i = 0; i < 256; ++i) {
    t.wave[kWaveSine][i] = static_cast<int16_t>(std::lround(256.0 * std::sin(2.0 * pi * i / 256.0)));
    t.wave[kWaveRampDown][i] = static_cast<int16_t>(256 - 2 * i);
    t.wave[kWaveSquare][i] = static_cast<int16_t>(i < 128 ? 256 : -256);
    if (i < 16) {
      t.wave[kWaveRandom][i] = kRandomStart[i];
    } else {
      seed = seed * 1103515245u + 12345u;
      t.wave[kWaveRandom][i] = static_cast<int16_t>(static_cast<int>((seed >> 16) & 0x1FF) - 256);
    }
    t.wave[kWaveRampUp][i] = static_cast<int16_t>(-256 + 2 * i);
  }

  // Levels 0..15 as they stand; above, the amplitude runs straight between
  // the given rows (about 191 per level) and is encoded to the nearest value.
  for (int l = 0; l < 16; ++l) t.baseVolume[l] = kLowVolumes[l];
  for (int r = 0; r < 16; ++r) {
    int level = 16 + 16 * r;
    t.baseVolume[level] = kVolumeRows[r];
    if (r == 15) break;
    double a0 = Amplitude(kVolumeRows[r]);
    double a1 = Amplitude(kVolumeRows[r + 1]);
    for (int j = 1; j < 16; ++j) t.baseVolume[level + j] = Encode(a0 + (a1 - a0) * j / 16.0);
  }
  return t;
}

const Tables kTables = Build();

}  // namespace

const uint16_t (&PeriodTable)[769] = kTables.period;
const uint8_t (&SemitoneLookup)[1814] = kTables.semitone;
const uint16_t (&FinetuneRates)[256] = kTables.finetune;
const int16_t (&WaveTables)[5][256] = kTables.wave;
const uint16_t (&BaseVolumeTable)[257] = kTables.baseVolume;

const uint8_t AmplificationByChannels[32] = {64, 64, 64, 64, 64, 63, 63, 62, 62, 61, 61, 60, 60, 59, 59, 58,
                                             58, 58, 57, 57, 57, 56, 56, 56, 56, 55, 55, 55, 55, 54, 54, 54};

void BuildVolumeTable(uint16_t gain) {
  const uint32_t silent = BaseVolumeTable[0];
  player->VolumeTable[0] = static_cast<uint16_t>(silent);
  for (int i = 1; i <= 256; ++i) {
    uint32_t rise = static_cast<uint32_t>(BaseVolumeTable[i]) - silent;
    player->VolumeTable[i] = static_cast<uint16_t>(silent + ((rise * gain) >> 6));
  }
}

uint32_t NotePeriod(uint32_t pitchScale, uint16_t index, uint8_t octave) {
  if (index > 768) index = 768;
  uint32_t p = (pitchScale * PeriodTable[index]) >> 8;
  return octave < 32 ? p >> octave : 0;
}

namespace {
inline bool KeepsPeriodFine() { return player->exactMode == 1 && player->SongHeader.linearPitch == 0; }
}  // namespace

uint32_t NotePeriodFine(uint32_t pitchScale, uint8_t scaleFine, uint16_t index, uint8_t octave) {
  if (!KeepsPeriodFine()) return NotePeriod(pitchScale, index, octave) << 8;
  if (index > 768) index = 768;
  const uint64_t scale = static_cast<uint64_t>(pitchScale) * 256 + scaleFine;
  const uint64_t p = (scale * PeriodTable[index]) >> 8;
  if (octave >= 32) return 0;
  const uint64_t shifted = p >> octave;
  return static_cast<uint32_t>(shifted > 0xFFFFFFFFull ? 0xFFFFFFFFull : shifted);
}

uint8_t PitchScaleFineFor(uint32_t pitchScale, uint32_t rate) {
  if (!KeepsPeriodFine() || rate == 0) return 0;
  const uint64_t scale256 = (static_cast<uint64_t>(kPitchFactorBase) << 8) / rate;
  if ((scale256 >> 8) != pitchScale) return 0;
  return static_cast<uint8_t>(scale256 & 0xFF);
}

uint16_t FrequencyOfFine(uint32_t period256) {
  if ((period256 & 0xFF) == 0 || player->exactMode != 1) return FrequencyOf(period256 >> 8);
  const uint64_t p = period256;
  const uint64_t f = (static_cast<uint64_t>(player->FreqNumerator) * 256 + p / 2) / p;
  return static_cast<uint16_t>(f > 0xFFFF ? 0xFFFF : f);
}

int8_t FrequencyFineOfFine(uint32_t period256) {
  if ((period256 & 0xFF) == 0 || player->exactMode != 1) return FrequencyFineOf(period256 >> 8);
  const uint64_t p = period256;
  const int64_t fine = static_cast<int64_t>((static_cast<uint64_t>(player->FreqNumerator) * 65536 + p / 2) / p) -
                       static_cast<int64_t>(FrequencyOfFine(period256)) * 256;
  return static_cast<int8_t>(fine < -128 ? -128 : (fine > 127 ? 127 : fine));
}

uint16_t FrequencyOf(uint32_t period) {
  const uint32_t p = period != 0 ? period : 1;
  uint32_t f = player->exactMode == 1
                   ? static_cast<uint32_t>((static_cast<uint64_t>(player->FreqNumerator) + p / 2) / p)
                   : player->FreqNumerator / p;
  return static_cast<uint16_t>(f > 0xFFFF ? 0xFFFF : f);
}

int8_t FrequencyFineOf(uint32_t period) {
  if (player->exactMode != 1) return 0;
  const uint64_t p = period != 0 ? period : 1;
  const int64_t fine = static_cast<int64_t>((static_cast<uint64_t>(player->FreqNumerator) * 256 + p / 2) / p) -
                       static_cast<int64_t>(FrequencyOf(period)) * 256;
  return static_cast<int8_t>(fine < -128 ? -128 : (fine > 127 ? 127 : fine));
}

void NoteFromPeriod(ChannelState& ch) {
  if (!player->SongHeader.linearPitch) {
    uint32_t scale = ch.pitchScale != 0 ? ch.pitchScale : 1;
    uint32_t x = (ch.period << 17) / scale;
    int o = 9;
    while (x > 1813 && o > 0) {
      --o;
      x >>= 1;
    }
    if (x > 1813) x = 1813;
    ch.pitchSemitone = SemitoneLookup[x];
    ch.pitchOctave = static_cast<uint8_t>(o);
  }
  int s = static_cast<int>(ch.pitchSemitone) - ch.transposeSemitones;
  int o = ch.pitchOctave;
  WrapSemitone(s, o);
  o -= ch.transposeOctaves;
  ch.noteSemitone = static_cast<uint8_t>(s);
  ch.noteOctave = static_cast<uint8_t>(o < 0 ? 0 : (o > 9 ? 9 : o));
}
