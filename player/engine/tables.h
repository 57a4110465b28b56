// Pitch and volume tables and the conversions between periods, notes and
// card values.
#pragma once

#include <cstdint>

#include "player/engine/state.h"

// The computed tables are filled before main runs.

// 1712 x 2^(-k/768): one octave of periods in 1/64 semitone steps, plus the
// next C. Index semitone x 64 + fine.
extern const uint16_t (&PeriodTable)[769];
// Semitone 0..11 whose range holds x, for x = 0..1813.
extern const uint8_t (&SemitoneLookup)[1814];
// C4 rates for finetunes in 1/128 semitone: 8363 x 2^((i - 128)/1536).
extern const uint16_t (&FinetuneRates)[256];

// Sine, ramp down, square, random, ramp up; amplitude 256.
constexpr int kWaveSine = 0;
constexpr int kWaveRampDown = 1;
constexpr int kWaveSquare = 2;
constexpr int kWaveRandom = 3;
constexpr int kWaveRampUp = 4;
extern const int16_t (&WaveTables)[5][256];

// Card volume values for linear levels 0..256; 4000h is silence.
extern const uint16_t (&BaseVolumeTable)[257];

// Gain (64 = 1) by used channel count - 1, for amplification FFh.
extern const uint8_t AmplificationByChannels[32];

// Builds VolumeTable for gain g (kFullGain = 1).
constexpr uint16_t kFullGain = 64;
void BuildVolumeTable(uint16_t gain);

// (pitchScale x PeriodTable[index]) >> 8 >> octave, 32-bit. index 0..768.
uint32_t NotePeriod(uint32_t pitchScale, uint16_t index, uint8_t octave);
// The exact mode's period in 1/256 units for songs with period pitch:
// NotePeriod with the rest below one unit of the scale (scaleFine, 1/256)
// and of the result kept. Otherwise NotePeriod x 256.
uint32_t NotePeriodFine(uint32_t pitchScale, uint8_t scaleFine, uint16_t index, uint8_t octave);
// The rest below one unit of 8363 x 4096 / rate, in 1/256 units, where the
// exact mode keeps it (period pitch) and pitchScale is that quotient; else 0.
uint8_t PitchScaleFineFor(uint32_t pitchScale, uint32_t rate);
// FrequencyOf and FrequencyFineOf of a period in 1/256 units.
uint16_t FrequencyOfFine(uint32_t period256);
int8_t FrequencyFineOfFine(uint32_t period256);
// FreqNumerator / period for the card's frequency register; a period of 0
// counts as 1 and a quotient beyond 16 bits is held at FFFFh.
// In the exact mode the quotient is rounded.
uint16_t FrequencyOf(uint32_t period);
// The exact mode's rest of that quotient in 1/256 units (-128..127), so that
// FrequencyOf x 256 + FrequencyFineOf is the pitch; 0 otherwise.
int8_t FrequencyFineOf(uint32_t period);

// Sets pitchSemitone, pitchOctave (period mode only) and noteSemitone,
// noteOctave from the channel's period.
void NoteFromPeriod(ChannelState& channel);

// Brings a semitone into 0..11, moving the octave by as many octaves.
inline void WrapSemitone(int& semitone, int& octave) {
  while (semitone >= 12) {
    semitone -= 12;
    ++octave;
  }
  while (semitone < 0) {
    semitone += 12;
    --octave;
  }
}
