// Ticks, rows and note triggering: order and pattern movement, row
// unpacking, notes, instruments and volumes, and each channel's level and
// pitch after its effects.
#include "player/engine/rows.h"

#include "player/device/card.h"
#include "player/engine/effects.h"
#include "player/engine/tables.h"
#include "player/engine/voices.h"
#include "player/loading/it.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"

namespace {

inline uint8_t OrderPattern(uint16_t order) { return order < kMaxOrders ? player->SongHeader.orderList[order] : 0; }

// Last row of the pattern at an order; positions outside the list have none.
inline int LastRowAt(uint16_t order) {
  return order < kMaxOrders ? player->SongHeader.patternLastRow[OrderPattern(order)] : -1;
}

uint32_t ClampPeriod(int64_t p) {
  const int64_t lo = player->SongHeader.periodMin;
  const int64_t hi = player->SongHeader.periodMax;
  if (p < lo) p = lo;
  if (p > hi) p = hi;
  return static_cast<uint32_t>(p);
}

void SilenceChannel(ChannelState& ch) {
  ch.volume = ch.baseVolume = 0;
  ch.instrumentKind = 0;
  ch.startAddress = ch.endAddress = ch.loopAddress = 0;
  // No sample: a later sample offset has nothing to count against.
  ch.endOffset = 0;
  ch.loopMode = 0;
  ch.pitchScale = 0x1000;
  ch.pitchScaleFine = 0;
}

// Whether a note of the sample sets the channel's panning: always, unless the
// song's samples say so one by one.
inline bool SamplePans(const SampleHeader& s) {
  return player->SongHeader.channelVolumes != 1 || (s.duplicateCheck & kSampleSetsPan) != 0;
}

void RestoreSampleVolume(ChannelState& ch) { ch.sampleVolume = ch.volume = ch.baseVolume = ch.prevSampleVolume; }

// The instrument named by ch.instrument (or kept from before) takes over the
// channel: its sample's addresses, pitch, loop and volume.
void ApplyInstrument(ChannelState& ch) {
  ch.prevSampleVolume = ch.sampleVolume;
  const uint16_t soundingSample = ch.sampleIndex;
  const bool keepVoice = player->SongHeader.portaKeepsVoice == 1 && ch.portaOn == 1;
  const bool instrumentAlone = player->SongHeader.instrumentAloneKeepsVoice == 1 && ch.noteRequest == 0 &&
                               ch.rowInstrument != kNoInstrument && ch.startAddress != ch.endAddress;

  InstrumentRecord* record = ch.instrument < player->SongHeader.instrumentCount ? InstrumentAt(ch.instrument) : nullptr;
  if (record == nullptr) {
    ch.instrument = ch.prevInstrument;
    if (keepVoice) {
      RestoreSampleVolume(ch);
    } else {
      SilenceChannel(ch);
    }
    return;
  }

  InstrumentExtension* extension = ExtensionOf(record);
  const InstrumentKeyboard* keyboard = KeyboardOf(record);
  ch.instrumentKind = extension != nullptr ? 1 : 0;
  ch.sampleIndex = 0;
  int keyShift = 0;
  if (keyboard != nullptr) {
    // The player's note n is the keyboard's key n + 12.
    int key = ch.noteOctave * 12 + ch.noteSemitone + 12;
    if (key >= kKeyboardKeys) key = kKeyboardKeys - 1;
    const uint8_t local = keyboard->keySample[key];
    ch.sampleIndex = local == kNoKeySample ? record->sampleCount : local;
    keyShift = keyboard->keyTranspose[key];
  } else if (extension != nullptr) {
    int note = ch.noteOctave * 12 + ch.noteSemitone;
    if (note > 95) note = 95;
    const uint8_t pair = extension->noteMap[note >> 1];
    ch.sampleIndex = (note & 1) ? (pair >> 4) : (pair & 0x0F);
  }

  if (keepVoice) {
    RestoreSampleVolume(ch);
    return;
  }
  if (ch.sampleIndex >= record->sampleCount) {
    SilenceChannel(ch);
    return;
  }
  if (extension != nullptr) {
    LoadInstrumentExtension(ch, *extension);
    if (keyboard != nullptr) LoadInstrumentEnvelopes(ch, *keyboard);
  } else {
    // A plain instrument plays without whatever envelopes, fade-out or
    // auto-vibrato an earlier instrument left on the channel.
    ch.volEnvFlags = 0;
    ch.panEnvFlags = 0;
    ch.pitchEnvFlags = 0;
    ch.autoVibDepth = 0;
  }

  const SampleHeader& s = SamplesOf(record)[ch.sampleIndex];
  ch.newNoteAction = s.newNoteAction;
  ch.duplicateCheck = s.duplicateCheck;
  ch.sampleGlobal = s.globalVolume;
  if (instrumentAlone) {
    // The sounding sample plays on and takes its own volume and panning
    // again; the named instrument's sample waits for the next note.
    const SampleHeader* sounding = SampleAt(ch.prevInstrument, soundingSample);
    if (sounding == nullptr) sounding = &s;
    ch.volume = ch.baseVolume = ch.sampleVolume = sounding->defaultVolume;
    ch.samplePan = sounding->panning;
    if (extension != nullptr && SamplePans(*sounding)) ch.pan = sounding->panning;
    return;
  }
  if (ch.rowInstrument != kNoInstrument) ch.volume = ch.baseVolume = ch.sampleVolume = s.defaultVolume;
  ch.startAddress = ch.endAddress = ch.loopAddress = s.cardAddress;
  // The sample offset counts samples, two bytes each in 16-bit data.
  ch.endOffset = s.is16Bit == 1 ? s.sampleEnd / 2 : s.sampleEnd;
  ch.endAddress += s.sampleEnd;
  ch.loopAddress += s.loopStart;
  ch.pitchScale = s.pitchFactor;
  ch.pitchScaleFine = PitchScaleFineFor(s.pitchFactor, s.c4Rate);
  ch.rateShift = SampleRateShift(s);
  ch.loopMode = s.loopType;
  // A sustain loop plays while the key is held; the key-off goes on to the
  // header's loop. The sample's own auto-vibrato.
  const SampleTraits* traits = SampleTraitsOf(record);
  ch.sustainHeld = 0;
  ch.loopChanged = 0;
  ch.sampleVibrato = 0;
  if (traits != nullptr) {
    const SampleTraits& t = traits[ch.sampleIndex];
    if (t.sustainType != kLoopNone) {
      ch.releaseLoopAddress = ch.loopAddress;
      ch.releaseEndAddress = s.cardAddress + t.releaseEnd;
      ch.releaseLoopMode = ch.loopMode;
      ch.loopAddress = s.cardAddress + t.sustainStart;
      ch.endAddress = s.cardAddress + t.sustainEnd;
      ch.loopMode = t.sustainType;
      ch.sustainHeld = 1;
    }
    ch.sampleVibrato = 1;
    ch.autoVibWave = t.vibratoType & 3;
    ch.autoVibTable = AutoVibratoTable(ch.autoVibWave);
    ch.autoVibRate = t.vibratoSpeed;
    ch.autoVibDepth = t.vibratoDepth;
    ch.autoVibSweep = t.vibratoRate;
  }
  ch.transposeSemitones = s.relativeNote & 0x0F;
  ch.transposeOctaves = static_cast<int8_t>(static_cast<int8_t>(s.relativeNote) >> 4);
  if (keyboard != nullptr) {
    // The key's transposition: whole octaves down from the semitones' sum.
    const int octaves = keyShift >= 0 ? keyShift / 12 : -((11 - keyShift) / 12);
    ch.transposeSemitones = static_cast<uint8_t>(keyShift - octaves * 12);
    ch.transposeOctaves = static_cast<int8_t>(octaves);
  }
  ch.sixteenBit = s.is16Bit;
  ch.samplePan = s.panning;
  // A note without an instrument keeps the panning the effects left.
  if (extension != nullptr && ch.rowInstrument != kNoInstrument && SamplePans(s)) ch.pan = s.panning;
  if (ch.sixteenBit == 1) {
    ch.startAddress = Translate16BitAddress(ch.startAddress);
    ch.endAddress = Translate16BitAddress(ch.endAddress);
    ch.loopAddress = Translate16BitAddress(ch.loopAddress);
    if (ch.sustainHeld == 1) {
      ch.releaseLoopAddress = Translate16BitAddress(ch.releaseLoopAddress);
      ch.releaseEndAddress = Translate16BitAddress(ch.releaseEndAddress);
    }
  }
}

void VolumeColumnRow(ChannelState& ch) {
  const uint8_t v = ch.rowVolume;
  if (v < 0x41 || v > 0xEF) return;
  const uint8_t y = v & 0x0F;
  switch (v >> 4) {
    case 0x5: VolumeSlideRowStep(ch, y); break;
    case 0x6: VolumeSlideRowStep(ch, static_cast<uint8_t>(y << 4)); break;
    case 0x7: FineVolumeDownStep(ch, y); break;
    case 0x8: FineVolumeUpStep(ch, y); break;
    case 0x9: VibratoRowStep(ch, static_cast<uint8_t>(y << 4)); break;
    case 0xA: VibratoRowStep(ch, y); break;
    case 0xB: SetPanningStep(ch, static_cast<uint8_t>(y << 4)); break;
    case 0xE: TonePortamentoRowStep(ch, static_cast<uint8_t>(y << 4)); break;
    default: break;
  }
}

void VolumeColumnTick(ChannelState& ch) {
  const uint8_t v = ch.rowVolume;
  if (v < 0x41 || v > 0xEF) return;
  const uint8_t y = v & 0x0F;
  switch (v >> 4) {
    case 0x5: VolumeSlideTickStep(ch, y); break;
    case 0x6: VolumeSlideTickStep(ch, static_cast<uint8_t>(y << 4)); break;
    case 0xA: VibratoTickStep(ch); break;
    case 0xC: PanningSlideTickStep(ch, y); break;
    case 0xD: PanningSlideTickStep(ch, static_cast<uint8_t>(y << 4)); break;
    case 0xE: TonePortamentoTickStep(ch); break;
    default: break;
  }
}

// Splits a linear pitch value (1/64 semitones) into fine, semitone, octave.
// The channel's level 0..256 from its volume, the master and global volumes,
// the fade-out and the volume envelope.
uint16_t ChannelLevel(const ChannelState& ch) {
  // The fade-out product needs more than 32 bits.
  const bool volumeEnvelope = (ch.volEnvFlags & 1) != 0;
  const bool fades = volumeEnvelope || player->SongHeader.keyOffFades == 1;
  int volume = ch.volume;
  if (ch.noteVolume != 0) {
    volume += ch.noteVolume;
    volume = volume < 0 ? 0 : (volume > 64 ? 64 : volume);
  }
  uint64_t level =
      static_cast<uint64_t>(volume) * 4u * player->EngineState.masterVolume * player->EngineState.globalVolume;
  if ((fades && ch.keyReleased) || ch.fading == 1) level = (level * ch.fadeoutLevel) >> 15;
  if (volumeEnvelope) level = (level * ch.volEnvValue) >> 6;
  if (player->SongHeader.channelVolumes == 1) level = (level * ch.channelVolume * ch.sampleGlobal) >> 12;
  level >>= 12;
  return static_cast<uint16_t>(level > 256 ? 256 : level);
}

// A global volume changed among the channels of one tick: where the song
// has it count at once, the channels before the change take it too.
void GlobalVolumeChanged(uint16_t channels) {
  if (player->SongHeader.globalVolumeAtOnce != 1) return;
  for (uint16_t n = 0; n < channels; ++n) player->Channels[n].outputLevel = ChannelLevel(player->Channels[n]);
}

// Splits a linear pitch value (1/64 semitones) into fine, semitone, octave.
void SplitPitch(int32_t x, uint8_t& fine, uint8_t& semitone, uint8_t& octave) {
  if (x < 0) x = 0;
  // For x = 3141, fine is 5 and the 49 semitones split into octave 4, semitone 1. Values above
  // octave 9 are held at its last step.
  fine = static_cast<uint8_t>(x % 64);
  const int32_t s = x / 64;
  int32_t o = s / 12;
  semitone = static_cast<uint8_t>(s % 12);
  if (o > 9) {
    o = 9;
    semitone = 11;
    fine = 63;
  }
  octave = static_cast<uint8_t>(o);
}

// A period moved by a pitch change in 1/64 semitones (up: shorter).
int64_t ShiftedPeriod(uint32_t period, int32_t change) {
  const uint32_t up = static_cast<uint32_t>(change < 0 ? -change : change);
  const uint32_t octaves = up / 768;
  const uint32_t fine = up % 768;
  if (octaves > 8) return change > 0 ? 0 : INT64_MAX / 2;
  if (change > 0) return (static_cast<uint64_t>(period) * PeriodTable[fine] / PeriodTable[0]) >> octaves;
  return (static_cast<uint64_t>(period) * PeriodTable[0] / PeriodTable[fine]) << octaves;
}

// The notes' random variations: a value from -range to range, from the
// engine's own generator.
int NoteRandom(int range) {
  uint32_t& r = player->EngineState.noteRandom;
  r = r * 1103515245u + 12345u;
  return static_cast<int>((r >> 16) % static_cast<uint32_t>(2 * range + 1)) - range;
}

}  // namespace

void NoteVariations(ChannelState& ch) {
  ch.notePan = 0;
  const SongHeaderRecord& s = player->SongHeader;
  if (ch.instrument >= kMaxInstruments) return;
  const int separation = s.pitchPanSeparation[ch.instrument];
  if (separation != 0) ch.notePan = static_cast<int16_t>((ch.struckNote - s.pitchPanCentre[ch.instrument]) * separation / 2);
  if (s.randomPan[ch.instrument] != 0) ch.notePan = static_cast<int16_t>(ch.notePan + NoteRandom(s.randomPan[ch.instrument]) * 4);
  ch.noteVolume = 0;
  if (s.randomVolume[ch.instrument] != 0)
    ch.noteVolume = static_cast<int8_t>(ch.volume * NoteRandom(s.randomVolume[ch.instrument]) / 100);
}

namespace {

// The envelopes start again for a new note or instrument, each from its
// first point, unless it carries on: the instrument is the one sounding, its
// envelope carries, and its last note still sounds.
void RestartEnvelopes(ChannelState& ch, bool sounding) {
  if (!(sounding && (ch.volEnvFlags & kEnvelopeCarries))) {
    ch.volEnvPos = 0;
    ch.volEnvSegment = 0;
  }
  if (!(sounding && (ch.panEnvFlags & kEnvelopeCarries))) {
    ch.panEnvPos = 0;
    ch.panEnvSegment = 0;
  }
  if (!(sounding && (ch.pitchEnvFlags & kEnvelopeCarries))) {
    ch.pitchEnvPos = 0;
    ch.pitchEnvSegment = 0;
  }
}

// One row step's work on one channel (cell already in RowBuffer).
void RowChannel(uint16_t n) {
  ChannelState& ch = player->Channels[n];
  ch.prevVolume = ch.volume;

  if (player->EngineState.delayActive != 1) {
    const Cell& cell = player->RowBuffer[n];
    ch.prevEffect = ch.effect;
    if (ch.effectParam != 0) ch.paramMemory = ch.effectParam;
    ch.rowNote = cell.note;
    ch.rowInstrument = cell.instrument;
    ch.effect = cell.effect & kPackEffectMask;
    ch.effectParam = cell.parameter;
    ch.rowVolume = cell.volume;

    ch.vibratoWasOn = ch.vibratoMode;
    ch.vibratoMode = 0;
    ch.arpWasOn = ch.arpOn;
    ch.arpOn = 0;
    ch.arpPhase = 0;
    ch.noteRequest = 0;
    ch.noteStruck = 0;
    if (ch.effect != kFxRetrigger) ch.retrigCount = 0;

    const uint8_t volumeCommand = ch.rowVolume >> 4;
    const bool columnCommand = ch.rowVolume >= 0x41 && ch.rowVolume <= 0xEF;
    if (ch.effect == kFxVibrato || ch.effect == kFxVibratoVolumeSlide || ch.effect == kFxFineVibrato) {
      ch.vibratoMode = 1;
    } else if (columnCommand && volumeCommand == 0xA) {
      ch.vibratoMode = 2;
    }
    ch.portaOn = (ch.effect == kFxTonePortamento || ch.effect == kFxTonePortamentoVolumeSlide ||
                  (columnCommand && volumeCommand == 0xE))
                     ? 1
                     : 0;
    // Where the rule holds, a portamento's note on a channel that sounds
    // nothing is struck: there is nothing to slide from.
    if (ch.portaOn == 1 && player->SongHeader.noteRestartsEnvelopes == 1 && ch.rowNote < kKeyOff &&
        (ch.instrument == kNoInstrument || (ch.outputLevel == 0 && ch.lastOutputLevel == 0))) {
      ch.portaOn = 0;
    }

    // Note. A key-off counts beside a tone portamento too; a note delay
    // moves it, as it moves a note, to the delay's tick.
    if (ch.effect != kFxNoteDelay) {
      if (ch.rowNote == kKeyOff) {
        ReleaseKey(ch);
      } else if (ch.rowNote < kKeyOff && ch.portaOn != 1) {
        ch.noteOctave = ch.rowNote >> 4;
        ch.noteSemitone = ch.rowNote & 0x0F;
        ch.noteRequest = 1;
      }
    }
    // Whether the channel's note sounded before the row (for carried envelopes).
    const bool sounded = ch.outputLevel != 0 || ch.lastOutputLevel != 0;
    // A channel beyond the card's voices (or whose voice another took)
    // draws one from the pool for its note.
    if (ch.noteRequest == 1 && (player->SongHeader.newNoteActions == 1 || ch.voice == kNoVoice)) BeforeNewNote(n);

    // Instrument.
    if (ch.rowInstrument != kNoInstrument) {
      const bool same = ch.rowInstrument == ch.instrument && sounded;
      ch.prevInstrument = ch.instrument;
      ch.instrument = ch.rowInstrument;
      ch.fadeoutLevel = 0x8000;
      ch.fading = 0;
      ch.autoVibSweepPos = ch.autoVibPos = 0;
      ch.autoVibRamp = 0;
      RestartEnvelopes(ch, same);
      if (ch.rowNote != kKeyOff) ch.keyReleased = 0;
      ch.lastOffset = 0;
      ApplyInstrument(ch);
    } else if (ch.noteRequest == 1) {
      if (player->SongHeader.noteRestartsEnvelopes == 1) {
        // Every note starts its envelopes and its fade anew, and is held.
        ch.fadeoutLevel = 0x8000;
        ch.fading = 0;
        ch.autoVibSweepPos = ch.autoVibPos = 0;
        ch.autoVibRamp = 0;
        RestartEnvelopes(ch, sounded);
        ch.keyReleased = 0;
      }
      ApplyInstrument(ch);
    }

    if (ch.noteRequest == 1) {
      StrikeNote(ch);
      if (player->SongHeader.offsetSticks == 1 && ch.rowInstrument == kNoInstrument && ch.lastOffset < ch.endOffset) {
        ch.startOffset = ch.lastOffset;
      }
    }

    // Volume column: set volume.
    if (ch.rowVolume <= 0x40 && ch.effect != kFxNoteDelay) ch.volume = ch.baseVolume = ch.rowVolume;
    if (ch.noteRequest == 1 && player->SongHeader.channelVolumes == 1) NoteVariations(ch);
  }

  ch.periodDelta = 0;
  VolumeColumnRow(ch);
  RowEffects[ch.effect & kPackEffectMask](ch, ch.effect, ch.effectParam);
  UpdateChannel(n);
  ch.tickInRow = 0;
}

// The row step's share in the song's timing on one channel (a timing dry
// run): the cell's effect taken, as RowChannel takes it, and its timing part.
void TimingRowChannel(uint16_t n) {
  ChannelState& ch = player->Channels[n];
  if (player->EngineState.delayActive != 1) {
    const Cell& cell = player->RowBuffer[n];
    ch.effect = cell.effect & kPackEffectMask;
    ch.effectParam = cell.parameter;
  }
  RowTimingEffects[ch.effect & kPackEffectMask](ch, ch.effect, ch.effectParam);
  if (TickTimingEffects[ch.effect & kPackEffectMask] != TickTimingEffects[kNoEffect]) ++player->EngineState.timingTickChannels;
}

inline bool TimingOnly() { return player->EngineState.dryRun == kDryRunTiming; }

}  // namespace

void StrikeNote(ChannelState& ch) {
  ch.volume = ch.baseVolume;
  ch.vibratoPos = 0;
  ch.tremoloPos = 0;
  ch.noteStruck = 1;
  ch.vuTimer = 0;
  ch.pitchFine = 0;
  ch.struckNote = static_cast<uint8_t>(ch.noteOctave * 12 + ch.noteSemitone);

  int s = ch.noteSemitone + ch.transposeSemitones;
  int o = ch.noteOctave;
  WrapSemitone(s, o);
  ch.pitchSemitone = static_cast<uint8_t>(s);
  o += ch.transposeOctaves;
  ch.pitchOctave = static_cast<uint8_t>(o < 0 ? 0 : (o > 9 ? 9 : o));

  const uint32_t exact = NotePeriodFine(ch.pitchScale, ch.pitchScaleFine, static_cast<uint16_t>(s * 64), ch.pitchOctave);
  ch.period = exact >> 8;
  ch.periodFine = static_cast<uint8_t>(exact & 0xFF);
  if (ch.period < player->SongHeader.periodMin || ch.period > player->SongHeader.periodMax) {
    ch.period = ClampPeriod(ch.period);
    ch.periodFine = 0;
    NoteFromPeriod(ch);
  }
  // A later tone portamento without a note slides towards the struck note:
  // a period, or in linear pitch the note's pitch in 1/64 semitones.
  ch.portaTarget = player->SongHeader.linearPitch == 1
                       ? static_cast<uint16_t>((ch.pitchOctave * 12 + ch.pitchSemitone) * 64)
                       : ch.period;
  ch.portaTargetFine = ch.periodFine;
  const uint32_t period256 = (ch.period << 8) | ch.periodFine;
  ch.frequency = FrequencyOfFine(period256);
  ch.frequencyFine = FrequencyFineOfFine(period256);
  ch.voiceRequest = kVoiceStart;
}

// Chooses the step by the ticks left in the row. At speed 6, ticks 1 to 5 have 5, 4, 3, 2 and 1
// left and give steps 1, 2, 0, 1 and 2.
uint16_t ArpeggioStepByTicksLeft(uint16_t speed, uint8_t tick) {
  // arpFrequency holds the base note, + low nibble, + high nibble.
  static constexpr uint16_t kStepOf[3] = {0, 2, 1};
  if (speed == 0) return 0;
  const int left = speed - tick % speed;
  // The tracker's table of steps holds 16 entries; longer rows read on
  // past it into values that play the low nibble, and at 16 the base.
  if (left > 16) return kStepOf[2];
  if (left == 16) return 0;
  return kStepOf[left % 3];
}

void ProcessTick() {
  EngineStateRecord& e = player->EngineState;
  if (e.speed != 0) {
    --e.tickCountdown;
    if (e.tickCountdown == 0) {
      ProcessRow();
      return;
    }
  }
  const uint16_t channels = EngineChannels();
  if (TimingOnly()) {
    if (e.timingTickChannels == 0) return;
    for (uint16_t n = 0; n < channels; ++n) {
      ChannelState& ch = player->Channels[n];
      TickTimingEffects[ch.effect & kPackEffectMask](ch, ch.effect, ch.effectParam);
    }
    return;
  }
  const uint16_t globalVolume = e.globalVolume;
  for (uint16_t n = 0; n < channels; ++n) {
    ChannelState& ch = player->Channels[n];
    ++ch.tickInRow;
    ch.prevVolume = ch.volume;
    if (player->SongHeader.arpeggioByTicksLeft == 1) {
      ch.arpPhase = ArpeggioStepByTicksLeft(e.speed, ch.tickInRow);
    } else if (player->SongHeader.arpeggioHighFirst == 1) {
      // arpFrequency holds the base note, + low nibble, + high nibble.
      static constexpr uint16_t kNextHighFirst[3] = {2, 0, 1};
      ch.arpPhase = kNextHighFirst[ch.arpPhase < 3 ? ch.arpPhase : 0];
    } else {
      ch.arpPhase = static_cast<uint16_t>(ch.arpPhase >= 2 ? 0 : ch.arpPhase + 1);
    }
    ch.periodDelta = 0;
    VolumeColumnTick(ch);
    TickEffects[ch.effect & kPackEffectMask](ch, ch.effect, ch.effectParam);
    UpdateChannel(n);
  }
  if (e.globalVolume != globalVolume) GlobalVolumeChanged(channels);
  if (player->SongHeader.newNoteActions == 1) StepBackgroundVoices();
}

void ProcessRow() {
  EngineStateRecord& e = player->EngineState;
  const uint16_t channels = EngineChannels();
  ++e.rowsStarted;
  e.tickCountdown = e.speed;
  // A row held by a loop or a delay comes from the order being played,
  // whatever order a pending jump names (and with a jump to order 0 pending
  // there is no order before the next one).
  const uint16_t playing = e.orderIndex;
  if (e.nextOrder != 0) e.orderIndex = static_cast<uint16_t>(e.nextOrder - 1);
  e.rowToRead = e.rowCounter;

  bool orderChange = true;
  if (e.delayActive == 1) {
    --e.delayCount;
    if (e.delayCount == 0) {
      e.delayActive = 0;
      ++e.delayRow;
      if (e.breakPending && player->SongHeader.delayedBreakSkipsRow == 1) ++e.breakRow;
    }
    e.rowToRead = e.delayRow;
    if (e.delayActive == 1) orderChange = false;
  } else {
    bool jumped = false;
    for (uint16_t n = 0; n < channels; ++n) {
      ChannelState& ch = player->Channels[n];
      if (ch.loopPending) {
        e.rowToRead = ch.loopRow;
        ch.loopPending = 0;
        jumped = true;
      }
    }
    if (e.globalLoopPending) {
      e.rowToRead = e.globalLoopRow;
      e.globalLoopPending = 0;
      jumped = true;
    }
    if (jumped) orderChange = false;
  }
  if (!orderChange) e.orderIndex = playing;

  if (orderChange) {
    bool enter = true;
    if (e.breakPending) {
      e.breakPending = 0;
      e.nextOrder = e.breakOrder;
    } else if (static_cast<int>(e.rowCounter) <= LastRowAt(static_cast<uint16_t>(e.nextOrder - 1))) {
      enter = false;
    } else if (e.nextOrder + 1u > player->SongHeader.songLength) {
      e.nextOrder = player->SongHeader.restartOrder;
      ++e.songLoops;
    }
    if (enter) {
      e.orderIndex = e.nextOrder;
      ++e.nextOrder;
      // A break to a row the entered pattern does not have starts it at its
      // first row.
      if (static_cast<int>(e.breakRow) > LastRowAt(e.orderIndex)) e.breakRow = 0;
      e.entryRow = e.breakRow;
      e.rowToRead = e.breakRow;
      e.breakRow = 0;
    }
  }

  if (e.breakGuard != 0) --e.breakGuard;
  ReadRow();
  const bool timingOnly = TimingOnly();
  if (timingOnly) {
    e.timingTickChannels = 0;
    for (uint16_t n = 0; n < channels; ++n) TimingRowChannel(n);
  } else {
    const uint16_t globalVolume = e.globalVolume;
    for (uint16_t n = 0; n < channels; ++n) RowChannel(n);
    if (e.globalVolume != globalVolume) GlobalVolumeChanged(channels);
  }
  // A pattern delay the row asked for holds it from the next row step on.
  if (e.delayNext != 0) {
    if (e.delayNext > 1) {
      e.delayActive = 1;
      e.delayCount = static_cast<uint8_t>(e.delayNext);
      e.delayRow = e.currentRow;
    }
    e.delayNext = 0;
  }
  if (player->SongHeader.newNoteActions == 1 && !timingOnly) StepBackgroundVoices();
  ++e.rowCounter;
}

namespace {

void ReadPackedRow() {
  EngineStateRecord& e = player->EngineState;
  const uint16_t channels = EngineChannels();
  e.rowCounter = e.currentRow = e.rowToRead;
  for (uint16_t n = 0; n < channels; ++n) player->RowBuffer[n] = kEmptyCell;

  if (e.orderIndex >= kMaxOrders) return;
  const uint8_t p = player->SongHeader.orderList[e.orderIndex];
  const FarPtr at = player->SongHeader.patternTable[p];
  if (at.segment == 0) return;
  if (e.rowToRead > player->SongHeader.patternLastRow[p]) return;  // beyond the stored rows

  const uint8_t* data = FarToHost(at);
  uint32_t i = 0;
  uint16_t row = 0;
  const uint32_t limit = PackedPatternLimit(player->SongHeader.usedChannels);
  // A row at or after the one the last read stopped before: on from there.
  if (e.cursorPattern == p && e.cursorRow <= e.rowToRead) {
    row = e.cursorRow;
    i = e.cursorOffset;
  }
  e.cursorPattern = kNoRowCursor;
  auto entrySize = [&](uint8_t m) {
    uint32_t size = 0;
    if (m & kPackNoteInstrument) size += 2;
    if (m & kPackEffect) {
      size += 1;
      if (i + size - 1 < limit && (data[i + size - 1] & kPackParameter)) size += 1;
    }
    if (m & kPackVolume) size += 1;
    return size;
  };

  for (; row < e.rowToRead; ++row) {
    while (i < limit) {
      const uint8_t m = data[i++];
      if (m == 0) break;
      i += entrySize(m);
    }
    if (i >= limit) return;
  }

  uint32_t bank = 0;
  while (i < limit) {
    const uint8_t m = data[i++];
    if (m == 0) {
      e.cursorPattern = p;
      e.cursorRow = static_cast<uint16_t>(e.rowToRead + 1);
      e.cursorOffset = i;
      return;
    }
    if ((m & kPackCellFlags) == 0) {
      bank = kMaxChannels;  // the cells of the upper channels follow
      continue;
    }
    const uint32_t k = bank + (m & kPackChannelMask);
    if (k >= channels) {
      i += entrySize(m);
      continue;
    }
    Cell& c = player->RowBuffer[k];
    if (m & kPackNoteInstrument) {
      if (i + 2 > limit) return;
      c.note = data[i];
      c.instrument = data[i + 1];
      i += 2;
    }
    if (m & kPackEffect) {
      if (i + 1 > limit) return;
      const uint8_t effect = data[i++];
      c.effect = effect & kPackEffectMask;
      if (effect & kPackParameter) {
        if (i + 1 > limit) return;
        c.parameter = data[i++];
      }
    }
    if (m & kPackVolume) {
      if (i + 1 > limit) return;
      c.volume = data[i++];
    }
  }
}

}  // namespace

void ReadRow() {
  ReadPackedRow();
  // Cells in the file's terms take their remembered parameters from the
  // channel's memories in the order the song plays them.
  if (player->SongHeader.fileCells != 1) return;
  const uint16_t channels = EngineChannels();
  for (uint16_t n = 0; n < channels; ++n) {
    Cell& c = player->RowBuffer[n];
    if (CellIsEmpty(c)) continue;
    const Cell stored = c;
    ConvertItCell(player->Channels[n].effectMemory, stored, player->SongHeader.fileCellFlags, &c);
  }
}

void UpdateChannel(uint16_t n) { UpdateRecord(player->Channels[n]); }

void UpdateRecord(ChannelState& ch) {
  const bool volumeEnvelope = (ch.volEnvFlags & 1) != 0;

  if (ch.keyReleased == 1 || ch.fading == 1) {
    if (volumeEnvelope || ch.fading == 1 || player->SongHeader.keyOffFades == 1) {
      FadeoutStep(ch);
    } else {
      ch.volume = ch.baseVolume = 0;
    }
  }

  if (ch.instrumentKind == 1 || ch.sampleVibrato == 1) AutoVibratoStep(ch);
  if (ch.instrumentKind == 1) {
    VolumeEnvelopeStep(ch);
    PanningEnvelopeStep(ch);
    PitchEnvelopeStep(ch);
  }
  ch.keyOffTick = 0;

  if (player->SongHeader.stereo == 1) {
    ch.prevOutputPan = ch.outputPan;
    ch.outputPan = (ch.instrumentKind == 1 && (ch.panEnvFlags & 1)) ? EnvelopePanning(ch) : ch.pan;
    const int swing = ch.notePan + (ch.effect == kFxPanbrello ? ch.panbrelloOffset : 0);
    if (swing != 0) {
      const int pan = ch.outputPan + swing;
      ch.outputPan = static_cast<uint8_t>(pan < 0 ? 0 : (pan > 255 ? 255 : pan));
    }
    if ((ch.outputPan != ch.prevOutputPan || ch.voiceMoved == 1) && ch.voice != kNoVoice) {
      CardSelectVoice(ch.voice);
      CardWrite8(kCardRegPan, static_cast<uint8_t>(ch.outputPan >> 4));
    }
  }

  ch.lastOutputLevel = ch.outputLevel;
  ch.outputLevel = ChannelLevel(ch);

  // The pitch envelope's change, in 1/64 semitones: while it is on, the
  // pitch is worked out on every tick.
  const int32_t envelopePitch = EnvelopePitch(ch);
  const bool envelopeOn = ch.instrumentKind == 1 && (ch.pitchEnvFlags & 1) != 0;
  if (ch.vibratoMode == 0 && ch.periodDelta == 0 && ch.autoVibDelta == 0 && !envelopeOn) return;

  if (player->SongHeader.linearPitch == 0) {
    // The rest below one period: the struck note's, or the target's once a
    // tone portamento reaches it; none at the limits. A sample's own
    // auto-vibrato moves the pitch, not the period.
    const int32_t periodVibrato = ch.sampleVibrato == 1 ? 0 : ch.autoVibDelta;
    const int32_t pitchChange = envelopePitch - (ch.sampleVibrato == 1 ? ch.autoVibDelta : 0);
    const int64_t slid = static_cast<int64_t>(ch.period) + ch.periodDelta;
    uint8_t fine = ch.portaOn && slid == ch.portaTarget ? ch.portaTargetFine : ch.periodFine;
    const int64_t raw = slid + periodVibrato;
    uint32_t modulated = ClampPeriod(raw);
    uint8_t modulatedFine = modulated == raw ? fine : 0;
    if (pitchChange != 0) {
      modulated = ClampPeriod(ShiftedPeriod(modulated, pitchChange));
      modulatedFine = 0;
    }
    const uint32_t modulated256 = (modulated << 8) | modulatedFine;
    const uint16_t f = FrequencyOfFine(modulated256);
    if (ch.vibratoMode != 0) {
      ch.vibratoFrequency = f;
      ch.vibratoFine = FrequencyFineOfFine(modulated256);
      return;
    }
    ch.frequency = f;
    ch.frequencyFine = FrequencyFineOfFine(modulated256);
    if (player->SongHeader.slideUpPastLimitStops == 1 && ch.periodDelta < 0 &&
        ch.period <= player->SongHeader.periodMin) {
      ch.voiceRequest = kVoiceStop;
    }
    ch.period = ClampPeriod(slid);
    ch.periodFine = static_cast<int64_t>(ch.period) == slid ? fine : 0;
    NoteFromPeriod(ch);
    if (ch.portaOn && ch.glissando) {
      const uint32_t semitone =
          NotePeriodFine(ch.pitchScale, ch.pitchScaleFine, static_cast<uint16_t>(ch.pitchSemitone * 64), ch.pitchOctave);
      ch.frequency = FrequencyOfFine(semitone);
      ch.frequencyFine = FrequencyFineOfFine(semitone);
    }
    return;
  }

  int32_t x = (ch.pitchOctave * 12 + ch.pitchSemitone) * 64 + ch.pitchFine - ch.periodDelta;
  if (x < 0) x = 0;
  int32_t y = x - ch.autoVibDelta + envelopePitch;
  if (y < 0) y = 0;
  if (ch.vibratoMode == 0) SplitPitch(x, ch.pitchFine, ch.pitchSemitone, ch.pitchOctave);
  uint8_t f, s, o;
  SplitPitch(y, f, s, o);
  if (ch.portaOn && ch.glissando) f = 0;
  ch.period = NotePeriod(ch.pitchScale, static_cast<uint16_t>(s * 64 + f), o);
  const uint16_t freq = FrequencyOf(ch.period);
  const int8_t fine = FrequencyFineOf(ch.period);
  if (ch.vibratoMode == 0) {
    NoteFromPeriod(ch);
    ch.frequency = freq;
    ch.frequencyFine = fine;
  } else {
    ch.vibratoFrequency = freq;
    ch.vibratoFine = fine;
  }
}
