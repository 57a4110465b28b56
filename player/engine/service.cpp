// The engine's part of the timer interrupt service.
#include "player/engine/service.h"

#include <algorithm>

#include "player/device/card.h"
#include "player/engine/rows.h"
#include "player/engine/state.h"
#include "player/engine/tables.h"
#include "player/engine/voices.h"
#include "player/loading/song.h"
#include "player/state.h"

namespace {

// The level timer's cycle, in interrupts.
constexpr uint8_t kVuPeriod = 96;
// The interrupts after a tick that carry its results to the card: the
// fourth and fifth as built; in the exact mode the first and second, so that
// a note sounds within two interrupts of its tick, near where the trackers
// start it.
constexpr uint32_t kRampDownInterrupt = 4;
constexpr uint32_t kVoiceUpdateInterrupt = 5;
constexpr uint32_t kExactRampDownInterrupt = 0;
constexpr uint32_t kExactVoiceUpdateInterrupt = 1;

inline uint32_t RampDownInterrupt() { return player->exactMode == 1 ? kExactRampDownInterrupt : kRampDownInterrupt; }
inline uint32_t VoiceUpdateInterrupt() {
  return player->exactMode == 1 ? kExactVoiceUpdateInterrupt : kVoiceUpdateInterrupt;
}

// Ramp bounds take the high byte of a volume value, through the high byte of
// a word write.
inline void WriteRampBound(uint8_t reg, uint16_t volume) { CardWrite16(reg, static_cast<uint16_t>(volume & 0xFF00)); }

inline void WriteVoiceAddress(uint8_t highReg, uint8_t lowReg, uint32_t address) {
  CardWrite16(highReg, VoiceAddressHigh(address));
  CardWrite16(lowReg, VoiceAddressLow(address));
}

inline uint16_t Level(uint16_t level) { return level > 256 ? 256 : level; }

// Whether the channel's current instrument and sample can sound.
bool ChannelAudible(const ChannelState& ch) {
  if (ch.instrument == 0xFF || ch.instrument >= player->SongHeader.instrumentCount) return false;
  const SampleHeader* sample = SampleAt(ch.instrument, ch.sampleIndex);
  return sample != nullptr && sample->muted != 1;
}

// The frequency the voice plays now: the vibrato's, the arpeggio step's or
// the channel's own, with its fine part.
void SoundingFrequency(const ChannelState& ch, uint16_t& f, int8_t& fine) {
  if (ch.vibratoMode != 0) {
    f = ch.vibratoFrequency;
    fine = ch.vibratoFine;
  } else if (ch.arpOn != 0) {
    const uint16_t phase = ch.arpPhase < 3 ? ch.arpPhase : 0;
    f = ch.arpFrequency[phase];
    fine = ch.arpFine[phase];
  } else {
    f = ch.frequency;
    fine = ch.frequencyFine;
  }
  if (ch.rateShift != 0) {
    // A sample stored at a fraction of its rate plays as slower.
    int32_t pitch = (static_cast<int32_t>(f) * 256 + fine) >> ch.rateShift;
    if (pitch < 0) pitch = 0;
    if (player->exactMode == 1) {
      f = static_cast<uint16_t>((pitch + 128) >> 8);
      fine = static_cast<int8_t>(pitch - static_cast<int32_t>(f) * 256);
    } else {
      f = static_cast<uint16_t>(pitch >> 8);
    }
  }
}

// The card steps its frequency in units of two; the exact mode writes the
// nearer steps below and above the pitch in turn, so that their mean over the
// interrupts is the pitch (error diffusion), and writes only changes.
void WriteDitheredFrequency(ChannelState& ch, uint16_t f, int8_t fine) {
  constexpr int32_t kStep = 2 * 256;  // one card step in 1/256 register units
  int32_t pitch = static_cast<int32_t>(f) * 256 + fine;
  if (pitch < 0) pitch = 0;
  const int32_t below = pitch / kStep * kStep;
  ch.ditherError = static_cast<uint16_t>(ch.ditherError + (pitch - below));
  int32_t value = below / 256;
  if (ch.ditherError >= kStep) {
    ch.ditherError = static_cast<uint16_t>(ch.ditherError - kStep);
    value += 2;
  }
  if (value > 0xFFFE) value = 0xFFFE;
  if (static_cast<uint16_t>(value) == ch.ditherWritten) return;
  ch.ditherWritten = static_cast<uint16_t>(value);
  CardWrite16(kCardRegFrequency, ch.ditherWritten);
}

// The later card adds a fine frequency itself: the exact mode writes the step
// below the pitch and the share of a step above it, each when it changes
// (with `select`, selecting the channel's voice before the first write).
void WriteFineFrequency(ChannelState& ch, uint16_t f, int8_t fine, bool select) {
  constexpr int32_t kStep = 2 * 256;
  int32_t pitch = static_cast<int32_t>(f) * 256 + fine;
  if (pitch < 0) pitch = 0;
  int32_t below = pitch / kStep * kStep;
  int32_t share = (pitch - below) * 256 / kStep;
  if (below / 256 > 0xFFFE) {
    below = 0xFFFE * 256;
    share = 0;
  }
  if (select && (static_cast<uint16_t>(below / 256) != ch.ditherWritten || static_cast<uint16_t>(share) != ch.fineWritten))
    CardSelectVoice(ch.voice);
  if (static_cast<uint16_t>(below / 256) != ch.ditherWritten) {
    ch.ditherWritten = static_cast<uint16_t>(below / 256);
    CardWrite16(kCardRegFrequency, ch.ditherWritten);
  }
  if (static_cast<uint16_t>(share) != ch.fineWritten) {
    ch.fineWritten = static_cast<uint16_t>(share);
    CardWrite8(kCardRegFineFrequency, static_cast<uint8_t>(share));
  }
}

// Between voice updates, the exact mode's dither for every voice that is not
// about to restart.
void DitherVoice(ChannelState& ch) {
  if (ch.voiceRequest != kVoiceNone || ch.voice == kNoVoice) return;
  uint16_t f;
  int8_t fine;
  SoundingFrequency(ch, f, fine);
  if (LaterCard()) {
    WriteFineFrequency(ch, f, fine, true);
    return;
  }
  CardSelectVoice(ch.voice);
  WriteDitheredFrequency(ch, f, fine);
}

void DitherVoices() {
  PlayerState& p = *player;
  // The later card's fine frequency changes only with the pitch, on a tick.
  if (LaterCard() && p.EngineState.subTick != 0) return;
  const uint16_t channels = EngineChannels();
  for (uint16_t n = 0; n < channels; ++n) DitherVoice(p.Channels[n]);
  for (uint8_t v = 0; v < kCardVoices; ++v) {
    if (p.Voices[v].use == kVoiceBackground) DitherVoice(p.BackgroundVoices[v]);
  }
}

// The exact mode's dither of `count` interrupts at once: the error grows by
// the pitch's part above the step below it and gives up one step whenever it
// reaches one, so after n interrupts it is its start plus n parts, modulo a
// step, and the value last written is the last interrupt's.
void DitherVoiceOver(ChannelState& ch, uint32_t count) {
  constexpr int32_t kStep = 2 * 256;
  uint16_t f;
  int8_t fine;
  SoundingFrequency(ch, f, fine);
  if (ch.ditherError >= kStep) {
    // Never the case from a start; one interrupt at a time keeps it exact.
    for (uint32_t i = 0; i < count; ++i) WriteDitheredFrequency(ch, f, fine);
    return;
  }
  int32_t pitch = static_cast<int32_t>(f) * 256 + fine;
  if (pitch < 0) pitch = 0;
  const int32_t below = pitch / kStep * kStep;
  const uint64_t part = static_cast<uint64_t>(pitch - below);
  const uint64_t beforeLast = (ch.ditherError + (count - 1) * part) % kStep;
  int32_t value = below / 256 + (beforeLast + part >= kStep ? 2 : 0);
  if (value > 0xFFFE) value = 0xFFFE;
  ch.ditherError = static_cast<uint16_t>((ch.ditherError + count * part) % kStep);
  ch.ditherWritten = static_cast<uint16_t>(value);
}

// `count` interrupts that neither tick nor reach the ramp-down step or the
// voice update, at once.
void PassQuietInterrupts(uint32_t count) {
  PlayerState& p = *player;
  EngineStateRecord& e = p.EngineState;
  const uint16_t channels = EngineChannels();
  for (uint16_t n = 0; n < channels; ++n) {
    ChannelState& ch = p.Channels[n];
    if (ch.vuTimer >= kVuPeriod) {
      // Outside the timer's cycle (never from a start): as the service counts.
      for (uint32_t i = 0; i < count; ++i) {
        ++ch.vuTimer;
        if ((ch.vuTimer & 0x0F) == 0) {
          if (ch.vuLevel > 0) --ch.vuLevel;
          if (ch.vuTimer >= kVuPeriod) {
            ch.vuTimer = 0;
            ch.noteStruck = 0;
          }
        }
      }
      continue;
    }
    // The timer runs 0..95: every 16th interrupt lowers the level, the 96th
    // also ends the struck note.
    const uint64_t reached = ch.vuTimer + static_cast<uint64_t>(count);
    const uint64_t falls = reached / 16 - ch.vuTimer / 16;
    ch.vuLevel = falls >= ch.vuLevel ? 0 : static_cast<uint8_t>(ch.vuLevel - falls);
    if (reached >= kVuPeriod) ch.noteStruck = 0;
    ch.vuTimer = static_cast<uint8_t>(reached % kVuPeriod);
  }
  e.SyncCounter += count;
  e.subTick += count;
  e.TickAccumulator += count * e.TickIncrement;
  if (p.exactMode == 1) {
    for (uint16_t n = 0; n < channels; ++n) {
      ChannelState& ch = p.Channels[n];
      // (The later card's fine frequency changes only with the pitch.)
      if (ch.voiceRequest == kVoiceNone && !LaterCard()) DitherVoiceOver(ch, count);
    }
    for (uint8_t v = 0; v < kCardVoices; ++v) {
      if (p.Voices[v].use == kVoiceBackground) DitherVoiceOver(p.BackgroundVoices[v], count);
    }
  }
}

// Ramp-down step of one record on its voice.
void RampDownVoice(ChannelState& ch) {
  if (ch.voiceRequest == kVoiceNone && ch.startOffset == 0) return;
  if (ch.voice == kNoVoice) return;
  PlayerState& p = *player;
  const uint16_t from = p.VolumeTable[Level(ch.lastOutputLevel)];
  ch.lastOutputLevel = 0;
  ch.prevVolume = 0;
  // In the exact mode a voice set to the card's own silence has nothing to
  // ramp down: a ramp towards the table's lowest volume would let it sound
  // faintly again.
  if (p.exactMode == 1 && ch.voiceHushed == 1) return;
  CardSelectVoice(ch.voice);
  CardWrite8(kCardRegRampControl, kCardRampHalt);
  WriteRampBound(kCardRegRampStart, p.VolumeTable[0]);
  WriteRampBound(kCardRegRampEnd, from);
  CardWrite8(kCardRegRampControl, kCardRampDownward);
}

// A voice's move from one volume of the table to another: set at once when
// the high bytes agree, else a hardware ramp.
void WriteLevel(uint16_t target, uint16_t from) {
  if ((target >> 8) == (from >> 8)) {
    CardWrite16(kCardRegVolume, target);
  } else {
    const bool up = target > from;
    WriteRampBound(kCardRegRampStart, up ? from : target);
    WriteRampBound(kCardRegRampEnd, up ? target : from);
    CardWrite8(kCardRegRampControl, up ? kCardRampUpward : kCardRampDownward);
  }
}

// The voice update's first pass for one record on its voice: position,
// level, frequency. `audible`: the channel's mask bit is set.
void UpdateVoice(ChannelState& ch, bool audible) {
  PlayerState& p = *player;
  if (ch.voice == kNoVoice) return;
  CardSelectVoice(ch.voice);

  // Position.
  if (ch.voiceRequest == kVoiceStop || ch.voiceRequest == kVoiceStart) {
    CardWrite8(kCardRegVoiceControl, kCardVoiceHalt);
    CardSettle();
    if (LaterCard()) CardWrite8(kCardRegUpperAddress, VoiceAddressUpper(ch.startAddress));
    WriteVoiceAddress(kCardRegAddressHigh, kCardRegAddressLow, ch.startAddress + ch.startOffset);
    CardSettle();
    WriteVoiceAddress(kCardRegEndHigh, kCardRegEndLow, ch.endAddress);
    WriteVoiceAddress(kCardRegLoopStartHigh, kCardRegLoopStartLow, ch.loopAddress);
    CardWrite8(kCardRegVoiceControl, kCardVoiceHalt);
  } else if (ch.startOffset != 0) {
    WriteVoiceAddress(kCardRegAddressHigh, kCardRegAddressLow, ch.startAddress + ch.startOffset);
    CardSettle();
  }
  // A key-off left the sustain loop: the voice plays on from where it is
  // into the sample's loop, or to the sample's end.
  if (ch.loopChanged == 1) {
    if (ch.voiceRequest != kVoiceStop && ch.voiceRequest != kVoiceStart && ch.voiceHalted == 0) {
      WriteVoiceAddress(kCardRegEndHigh, kCardRegEndLow, ch.endAddress);
      WriteVoiceAddress(kCardRegLoopStartHigh, kCardRegLoopStartLow, ch.loopAddress);
      CardWrite8(kCardRegVoiceControl, VoicePlayMode(ch.loopMode, ch.sixteenBit));
    }
    ch.loopChanged = 0;
  }

  // Level indicator and level.
  if (ch.volume != ch.prevVolume) ch.vuLevel = static_cast<uint8_t>(ch.volume);
  uint16_t level = Level(ch.outputLevel);
  const bool silenced = !audible || !ChannelAudible(ch);
  if (silenced) {
    level = 0;
    ch.vuLevel = 0;
  }
  // In the exact mode a voice silenced at the last update (muted) holds no
  // more than the table's lowest volume, whatever level its channel had.
  const uint16_t lastLevel = p.exactMode == 1 && ch.voiceSilenced == 1 ? 0 : Level(ch.lastOutputLevel);
  ch.voiceSilenced = silenced ? 1 : 0;

  // Volume. With new note actions, and in the exact mode, a note held at
  // level 0 is silent on the card, as the trackers mix it: the table's
  // lowest volume still sounds faintly, and many such notes add up. The ramp
  // down to that volume ended a whole update before. When the level rises
  // again the voice first goes back to the table's lowest volume, so that
  // the ramp up is the usual one.
  const uint16_t target = p.VolumeTable[level];
  const uint16_t from = p.VolumeTable[lastLevel];
  CardWrite8(kCardRegRampControl, kCardRampHalt);
  const bool hush = (p.SongHeader.newNoteActions == 1 || p.exactMode == 1) && level == 0 && lastLevel == 0;
  if (hush) {
    if (ch.voiceHushed == 0) CardWrite16(kCardRegVolume, kCardSilence);
    ch.voiceHushed = 1;
  } else {
    if (ch.voiceHushed == 1) CardWrite16(kCardRegVolume, from);
    ch.voiceHushed = 0;
    WriteLevel(target, from);
  }

  // Frequency.
  uint16_t f;
  int8_t fine;
  bool write = true;
  SoundingFrequency(ch, f, fine);
  if (ch.vibratoMode == 0 && ch.arpOn == 0) {
    write = ch.vibratoWasOn != 0 || ch.arpWasOn != 0 || ch.frequency != ch.lastBaseFrequency || ch.voiceMoved == 1 ||
            ch.rateShift != ch.writtenRateShift;
  }
  ch.writtenRateShift = ch.rateShift;
  if (p.exactMode == 1) {
    if (ch.voiceMoved == 1) {
      ch.ditherWritten = static_cast<uint16_t>(~ch.ditherWritten);
      ch.fineWritten = 0xFFFF;
    }
    if (LaterCard()) WriteFineFrequency(ch, f, fine, false);
    else WriteDitheredFrequency(ch, f, fine);
  } else if (write) {
    CardWrite16(kCardRegFrequency, f);
  }
  if (write) {
    ch.lastFrequency = f;
    ch.lastFine = fine;
  }
  ch.lastBaseFrequency = ch.frequency;
  ch.voiceMoved = 0;
}

// The second pass: a requested start. With new note actions, a note that
// has faded out for good and ramped to silence has its voice stopped, as
// its background notes do: the card's lowest volume is not quite silence.
void StartVoice(ChannelState& ch) {
  if (ch.voice == kNoVoice) return;
  if (ch.voiceRequest == kVoiceStart) {
    CardSelectVoice(ch.voice);
    uint8_t mode = VoicePlayMode(ch.loopMode, ch.sixteenBit);
    CardWrite8(kCardRegVoiceControl, mode);
    CardSettle();
    ch.voiceHalted = 0;
    return;
  }
  if (player->SongHeader.newNoteActions == 1 && ch.voiceHalted == 0 && ch.voiceRequest == kVoiceNone &&
      ch.outputLevel == 0 && ch.lastOutputLevel == 0 && NoteFadedForGood(ch)) {
    CardSelectVoice(ch.voice);
    CardWrite8(kCardRegVoiceControl, kCardVoiceHalt);
    ch.voiceHalted = 1;
    return;
  }
  CardSelectVoice(ch.voice);
}

// The mask holds the first 32 channels; the ones above always sound.
inline bool ChannelBit(uint32_t mask, uint32_t high, uint16_t n) {
  if (n >= 64) return true;
  return ((n < 32 ? mask : high) & (1u << (n & 31))) != 0;
}

}  // namespace

uint32_t InterruptsToTick() {
  const EngineStateRecord& e = player->EngineState;
  if (e.TickIncrement == 0) return 0;
  const uint64_t left = (1ull << 32) - e.TickAccumulator;
  return static_cast<uint32_t>((left + e.TickIncrement - 1) / e.TickIncrement);
}

void PassInterrupts(uint32_t count) {
  EngineStateRecord& e = player->EngineState;
  while (count > 0) {
    // Quiet interrupts first: up to the tick, the ramp-down step or the
    // voice update, whichever comes first.
    uint64_t quiet = count;
    const uint32_t toTick = InterruptsToTick();
    if (toTick != 0) quiet = std::min<uint64_t>(quiet, toTick - 1);
    const uint32_t rampDown = RampDownInterrupt();
    if (e.subTick < rampDown) quiet = std::min<uint64_t>(quiet, rampDown - 1 - e.subTick);
    else if (e.subTick < VoiceUpdateInterrupt()) quiet = 0;
    else quiet = std::min<uint64_t>(quiet, 0xFFFFFFFFull - e.subTick + rampDown);  // the count wraps
    if (quiet > 0) {
      PassQuietInterrupts(static_cast<uint32_t>(quiet));
      count -= static_cast<uint32_t>(quiet);
      continue;
    }
    ++e.SyncCounter;
    EngineInterrupt();
    --count;
  }
}

void PassTimingInterrupts(uint32_t count, bool toRowStep) {
  EngineStateRecord& e = player->EngineState;
  const uint32_t rows = e.rowsStarted;
  while (count > 0 && !(toRowStep && e.rowsStarted != rows)) {
    const uint32_t toTick = InterruptsToTick();
    if (toTick == 0 || toTick > count) {
      e.SyncCounter += count;
      e.subTick += count;
      e.TickAccumulator += count * e.TickIncrement;
      return;
    }
    // The accumulator overflows on the last of them: the tick.
    e.SyncCounter += toTick;
    e.TickAccumulator += toTick * e.TickIncrement;
    e.subTick = 0;
    count -= toTick;
    ProcessTick();
  }
}

void EngineInterrupt() {
  PlayerState& p = *player;
  const uint16_t channels = EngineChannels();
  for (uint16_t n = 0; n < channels; ++n) {
    ChannelState& ch = p.Channels[n];
    ++ch.vuTimer;
    if ((ch.vuTimer & 0x0F) == 0) {
      if (ch.vuLevel > 0) --ch.vuLevel;
      if (ch.vuTimer >= kVuPeriod) {
        ch.vuTimer = 0;
        ch.noteStruck = 0;
      }
    }
  }

  EngineStateRecord& e = p.EngineState;
  ++e.subTick;
  const uint32_t before = e.TickAccumulator;
  e.TickAccumulator = before + e.TickIncrement;
  if (e.TickAccumulator < before) {
    e.subTick = 0;
    ProcessTick();
    if (p.exactMode == 1) DitherVoices();
    if (RampDownInterrupt() == 0) RampDownVoices();
    return;
  }
  if (e.subTick == RampDownInterrupt()) {
    RampDownVoices();
  } else if (e.subTick == VoiceUpdateInterrupt()) {
    UpdateVoices();
    return;
  }
  if (p.exactMode == 1) DitherVoices();
}

void RampDownVoices() {
  PlayerState& p = *player;
  const uint16_t channels = EngineChannels();
  for (uint16_t n = 0; n < channels; ++n) RampDownVoice(p.Channels[n]);
  for (uint8_t v = 0; v < kCardVoices; ++v) {
    if (p.Voices[v].use == kVoiceBackground) RampDownVoice(p.BackgroundVoices[v]);
  }
}

void UpdateVoices() {
  PlayerState& p = *player;
  const uint16_t channels = EngineChannels();
  const uint32_t mask = p.EngineState.channelMask;
  const uint32_t high = p.EngineState.channelMaskHigh;
  for (uint16_t n = 0; n < channels; ++n) UpdateVoice(p.Channels[n], ChannelBit(mask, high, n));
  for (uint8_t v = 0; v < kCardVoices; ++v) {
    const VoiceEntry& e = p.Voices[v];
    if (e.use == kVoiceBackground) UpdateVoice(p.BackgroundVoices[v], ChannelBit(mask, high, e.owner));
    if (e.use == kVoiceEnding) {
      // A note that died away: its voice ramps to silence, and is stopped
      // and free at the next update.
      ChannelState& bv = p.BackgroundVoices[v];
      bv.outputLevel = 0;
      UpdateVoice(bv, false);
      p.Voices[v] = VoiceEntry{kVoiceHalting, 0};
    } else if (e.use == kVoiceHalting) {
      CardSelectVoice(v);
      CardWrite8(kCardRegVoiceControl, kCardVoiceHalt);
      p.Voices[v] = VoiceEntry{kVoiceFree, 0};
    }
  }

  for (uint16_t n = 0; n < channels; ++n) StartVoice(p.Channels[n]);
  for (uint16_t n = 0; n < channels; ++n) {
    p.Channels[n].voiceRequest = kVoiceNone;
    p.Channels[n].startOffset = 0;
  }
}
