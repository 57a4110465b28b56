// Instruments with extension: volume and panning envelopes, fade-out after
// key-off and auto-vibrato, advanced once per tick.
#include <cstring>

#include "player/engine/effects.h"
#include "player/engine/tables.h"
#include "player/state.h"

namespace {

constexpr uint8_t kEnvOn = 0x01;
constexpr uint8_t kEnvSustain = 0x02;
constexpr uint8_t kEnvLoop = 0x04;
// The sustain is a loop while the key is held, from its first point to its
// last (the extension's sustain byte holds them in its low and high nibble).
constexpr uint8_t kEnvSustainLoop = 0x08;
constexpr uint8_t kSweepDone = 0xFF;
constexpr uint8_t kAutoVibratoSquare = 1;
constexpr uint8_t kEnvMax = 64;

// Auto-vibrato types 0..3: sine, square, ramp up, ramp down (larger types
// are taken modulo 4).
inline uint8_t ClampEnvelope(int32_t v) {
  if (v < 0) return 0;
  if (v > kEnvMax) return kEnvMax;
  return static_cast<uint8_t>(v);
}

// One envelope, as the channel holds it.
struct Envelope {
  uint8_t flags;
  uint8_t loopStart;
  uint8_t loopEnd;
  uint8_t count;
  uint16_t& pos;
  uint8_t& segment;
  uint8_t& value;
  const uint16_t* x;
  const uint8_t* y;
  uint8_t sustain;
  uint8_t sustainEnd;
  uint8_t empty;  // the value of an envelope without points
};

void StepEnvelope(const Envelope& e, bool keyReleased) {
  uint8_t count = e.count > kEnvelopePoints ? kEnvelopePoints : e.count;
  // With fewer than two points there is nothing to move along: the envelope
  // stays at its first value.
  if (count < 2) {
    e.value = count == 1 ? ClampEnvelope(e.y[0]) : e.empty;
    return;
  }
  if (e.segment >= count) e.segment = static_cast<uint8_t>(count - 1);

  uint8_t i = e.segment;
  const bool sustainLoop = !keyReleased && (e.flags & kEnvSustain) && (e.flags & kEnvSustainLoop);
  if (sustainLoop) {
    const uint8_t start = e.sustain;
    if (i == e.sustainEnd && start < count) {
      i = start;
      e.segment = i;
      e.pos = e.x[i];
    }
  } else if ((e.flags & kEnvLoop) && i == e.loopEnd && e.loopStart < count) {
    i = e.loopStart;
    e.segment = i;
    e.pos = e.x[i];
  }
  if (!keyReleased && !sustainLoop && (e.flags & kEnvSustain) && i == e.sustain) {
    e.value = ClampEnvelope(e.y[i]);
    return;
  }
  e.pos = static_cast<uint16_t>(e.pos + 1);
  if (e.segment + 1 < count && e.pos >= e.x[e.segment + 1]) e.segment = static_cast<uint8_t>(e.segment + 1);
  if (e.segment + 1 >= count) {
    e.pos = static_cast<uint16_t>(e.pos - 1);
    e.value = ClampEnvelope(e.y[e.segment]);
    return;
  }
  i = e.segment;
  int32_t y0 = e.y[i];
  int32_t y1 = e.y[i + 1];
  int32_t x0 = e.x[i];
  int32_t x1 = e.x[i + 1];
  int32_t added = 0;
  if (x1 != x0) added = (y1 - y0) * (static_cast<int32_t>(e.pos) - x0) / (x1 - x0);
  e.value = ClampEnvelope(y0 + added);
}


// The sustain's first and last point from the extension's sustain byte.
void SustainPoints(uint8_t flags, uint8_t sustain, uint8_t& first, uint8_t& last) {
  first = (flags & kEnvSustainLoop) ? static_cast<uint8_t>(sustain & 0x0F) : sustain;
  last = (flags & kEnvSustainLoop) ? static_cast<uint8_t>(sustain >> 4) : sustain;
}

void LoadFullEnvelope(const FullEnvelope& from, uint8_t& flags, uint8_t& count, uint16_t* x, uint8_t* y,
                      uint8_t& sustain, uint8_t& sustainEnd, uint8_t& loopStart, uint8_t& loopEnd) {
  flags = static_cast<uint8_t>(from.flags & ~kEnvSustainLoop);
  if ((from.flags & kEnvSustain) && from.sustainEnd > from.sustainStart) flags |= kEnvSustainLoop;
  count = from.count > kEnvelopePoints ? static_cast<uint8_t>(kEnvelopePoints) : from.count;
  std::memcpy(x, from.x, sizeof from.x);
  std::memcpy(y, from.y, sizeof from.y);
  sustain = from.sustainStart;
  sustainEnd = from.sustainEnd;
  loopStart = from.loopStart;
  loopEnd = from.loopEnd;
}

}  // namespace

void LoadInstrumentExtension(ChannelState& channel, const InstrumentExtension& extension) {
  channel.volEnvFlags = extension.volumeFlags;
  channel.volEnvCount = extension.volumePointCount;
  std::memcpy(channel.volEnvX, extension.volumePointPositions, sizeof(extension.volumePointPositions));
  std::memcpy(channel.volEnvY, extension.volumePointValues, sizeof(extension.volumePointValues));
  SustainPoints(extension.volumeFlags, extension.volumeSustainPoint, channel.volEnvSustain, channel.volEnvSustainEnd);
  channel.volEnvLoopStart = extension.volumeLoopStart;
  channel.volEnvLoopEnd = extension.volumeLoopEnd;

  channel.panEnvFlags = extension.panningFlags;
  channel.panEnvCount = extension.panningPointCount;
  std::memcpy(channel.panEnvX, extension.panningPointPositions, sizeof(extension.panningPointPositions));
  std::memcpy(channel.panEnvY, extension.panningPointValues, sizeof(extension.panningPointValues));
  SustainPoints(extension.panningFlags, extension.panningSustainPoint, channel.panEnvSustain, channel.panEnvSustainEnd);
  channel.panEnvLoopStart = extension.panningLoopStart;
  channel.panEnvLoopEnd = extension.panningLoopEnd;

  channel.autoVibWave = extension.vibratoType & 3;
  channel.autoVibSweep = extension.vibratoSweep;
  channel.autoVibDepth = extension.vibratoDepth;
  channel.autoVibRate = extension.vibratoRate;
  channel.fadeoutSpeed = extension.fadeout;

  channel.pitchEnvFlags = 0;

  channel.volEnvValue = channel.volEnvCount != 0 ? ClampEnvelope(channel.volEnvY[0]) : kEnvMax;
  channel.panEnvValue = channel.panEnvCount != 0 ? ClampEnvelope(channel.panEnvY[0]) : 32;
  channel.autoVibTable = AutoVibratoTable(channel.autoVibWave);
}

void LoadInstrumentEnvelopes(ChannelState& channel, const InstrumentKeyboard& keyboard) {
  LoadFullEnvelope(keyboard.volume, channel.volEnvFlags, channel.volEnvCount, channel.volEnvX, channel.volEnvY,
                   channel.volEnvSustain, channel.volEnvSustainEnd, channel.volEnvLoopStart, channel.volEnvLoopEnd);
  LoadFullEnvelope(keyboard.panning, channel.panEnvFlags, channel.panEnvCount, channel.panEnvX, channel.panEnvY,
                   channel.panEnvSustain, channel.panEnvSustainEnd, channel.panEnvLoopStart, channel.panEnvLoopEnd);
  LoadFullEnvelope(keyboard.pitch, channel.pitchEnvFlags, channel.pitchEnvCount, channel.pitchEnvX,
                   channel.pitchEnvY, channel.pitchEnvSustain, channel.pitchEnvSustainEnd, channel.pitchEnvLoopStart,
                   channel.pitchEnvLoopEnd);
  channel.volEnvValue = channel.volEnvCount != 0 ? ClampEnvelope(channel.volEnvY[0]) : kEnvMax;
  channel.panEnvValue = channel.panEnvCount != 0 ? ClampEnvelope(channel.panEnvY[0]) : 32;
  channel.pitchEnvValue = channel.pitchEnvCount != 0 ? ClampEnvelope(channel.pitchEnvY[0]) : 32;
}

void FadeoutStep(ChannelState& channel) {
  if (channel.fadeoutSpeed > channel.fadeoutLevel) {
    channel.fadeoutLevel = 0;
    // Where key-offs fade, the note stays released at level 0: only a row
    // naming an instrument gives it its level back.
    if (player->SongHeader.keyOffFades != 1) channel.keyReleased = 0;
    channel.volume = 0;
    channel.baseVolume = 0;
    return;
  }
  channel.fadeoutLevel = static_cast<uint16_t>(channel.fadeoutLevel - channel.fadeoutSpeed);
}

const int16_t* AutoVibratoTable(uint8_t type) {
  static constexpr int kByType[4] = {kWaveSine, kWaveSquare, kWaveRampUp, kWaveRampDown};
  return WaveTables[kByType[type & 3]];
}

void AutoVibratoStep(ChannelState& channel) {
  channel.autoVibDelta = 0;
  if (channel.autoVibDepth == 0) return;
  channel.autoVibPos = static_cast<uint8_t>(channel.autoVibPos + channel.autoVibRate);
  const int16_t* table = channel.autoVibTable != nullptr ? channel.autoVibTable : WaveTables[kWaveSine];
  if (channel.sampleVibrato == 1) {
    // The depth grows at the sample's rate to its full depth, in 1/64
    // semitones; the pitch swings upwards first, and the square wave between
    // the full swing up and none.
    const uint32_t full = static_cast<uint32_t>(channel.autoVibDepth) << 8;
    const uint32_t ramp = channel.autoVibRamp + static_cast<uint32_t>(channel.autoVibSweep);
    channel.autoVibRamp = static_cast<uint16_t>(ramp < full ? ramp : full);
    int32_t wave = table[channel.autoVibPos];
    if ((channel.autoVibWave & 3) == kAutoVibratoSquare && wave < 0) wave = 0;
    channel.autoVibDelta = -((wave * (channel.autoVibRamp >> 8)) >> 8);
    return;
  }
  int32_t v = static_cast<int32_t>(table[channel.autoVibPos]) * channel.autoVibDepth;
  if (channel.autoVibSweep != 0 && channel.autoVibSweepPos != kSweepDone) {
    bool full = false;
    if (!channel.keyReleased) {
      channel.autoVibSweepPos = static_cast<uint8_t>(channel.autoVibSweepPos + 1);
      if (channel.autoVibSweepPos >= channel.autoVibSweep) {
        channel.autoVibSweepPos = kSweepDone;
        full = true;
      }
    }
    if (!full) v = v * channel.autoVibSweepPos / channel.autoVibSweep;
  }
  channel.autoVibDelta = v >> 8;
}

void VolumeEnvelopeStep(ChannelState& channel) {
  if ((channel.volEnvFlags & kEnvOn) == 0) return;
  // Where key-offs fade, a sustain point is left one tick after the key-off.
  const bool released =
      channel.keyReleased != 0 && !(channel.keyOffTick == 1 && player->SongHeader.keyOffFades == 1);
  StepEnvelope(Envelope{channel.volEnvFlags, channel.volEnvLoopStart, channel.volEnvLoopEnd, channel.volEnvCount,
                        channel.volEnvPos, channel.volEnvSegment, channel.volEnvValue, channel.volEnvX, channel.volEnvY,
                        channel.volEnvSustain, channel.volEnvSustainEnd, kEnvMax},
               released);
}

void PanningEnvelopeStep(ChannelState& channel) {
  if ((channel.panEnvFlags & kEnvOn) == 0) return;
  StepEnvelope(Envelope{channel.panEnvFlags, channel.panEnvLoopStart, channel.panEnvLoopEnd, channel.panEnvCount,
                        channel.panEnvPos, channel.panEnvSegment, channel.panEnvValue, channel.panEnvX, channel.panEnvY,
                        channel.panEnvSustain, channel.panEnvSustainEnd, 32},
               channel.keyReleased != 0);
}

void PitchEnvelopeStep(ChannelState& channel) {
  if ((channel.pitchEnvFlags & kEnvOn) == 0) return;
  StepEnvelope(Envelope{channel.pitchEnvFlags, channel.pitchEnvLoopStart, channel.pitchEnvLoopEnd,
                        channel.pitchEnvCount, channel.pitchEnvPos, channel.pitchEnvSegment, channel.pitchEnvValue,
                        channel.pitchEnvX, channel.pitchEnvY, channel.pitchEnvSustain, channel.pitchEnvSustainEnd,
                        32},
               channel.keyReleased != 0);
}

int32_t EnvelopePitch(const ChannelState& channel) {
  if (channel.instrumentKind != 1 || (channel.pitchEnvFlags & kEnvOn) == 0) return 0;
  const int32_t value = channel.pitchEnvValue > kEnvMax ? kEnvMax : channel.pitchEnvValue;
  return (value - 32) * 32;
}

uint8_t EnvelopePanning(const ChannelState& channel) {
  int32_t pan = channel.pan;
  int32_t distance = 128 - (pan >= 128 ? pan - 128 : 128 - pan);
  int32_t value = channel.panEnvValue > kEnvMax ? kEnvMax : channel.panEnvValue;
  int32_t out = pan + (((value - 32) * distance) >> 5);
  if (out > 255) out = 255;
  if (out < 0) out = 0;
  return static_cast<uint8_t>(out);
}
