// The effect handlers: a row part run on the row tick after the cell has been
// applied, and a tick part run on every other tick of the row, each in a
// table indexed by the internal effect code. The volume-column commands call
// the same steps with their own parameters.
#include "player/engine/effects.h"

#include "player/engine/arithmetic.h"
#include "player/engine/rows.h"
#include "player/engine/tables.h"
#include "player/engine/voices.h"
#include "player/state.h"

namespace {

constexpr uint8_t kMaxVolume = 64;
// Tempos below this are ignored.
constexpr uint8_t kLowestTempo = 0x20;

inline uint8_t High(uint8_t p) { return static_cast<uint8_t>(p >> 4); }
inline uint8_t Low(uint8_t p) { return static_cast<uint8_t>(p & 0x0F); }

// Parameter memory: a zero parameter on the row tick takes the channel's last
// nonzero parameter, and is stored back for the tick part and the next row.
inline uint8_t Remembered(ChannelState& ch, uint8_t param) {
  if (param == 0) {
    param = ch.paramMemory;
    ch.effectParam = param;
  }
  return param;
}

// Semitone and octave of a note byte after the sample's transposition; the
// octave held within 0..9.
void TransposedNote(const ChannelState& ch, uint8_t note, uint8_t& semitone, uint8_t& octave) {
  int s = (note & 0x0F) + (ch.transposeSemitones & 0x0F);
  int o = note >> 4;
  // Valid notes need one wrap at most; the loop keeps malformed ones inside
  // the one-octave table.
  WrapSemitone(s, o);
  o += ch.transposeOctaves;
  if (o < 0) o = 0;
  if (o > 9) o = 9;
  semitone = static_cast<uint8_t>(s);
  octave = static_cast<uint8_t>(o);
}

// A semitone's period in 1/256 units, with the exact mode's rest below one
// period.
inline uint32_t SemitonePeriodFine(const ChannelState& ch, uint8_t semitone, uint8_t octave) {
  return NotePeriodFine(ch.pitchScale, ch.pitchScaleFine, static_cast<uint16_t>(semitone * 64), octave);
}

const int16_t* WaveOrSine(const int16_t* table) { return table != nullptr ? table : WaveTables[kWaveSine]; }

// ---------------------------------------------------------------- shared steps

void VolumeSlide(ChannelState& ch, uint8_t param) {
  int v = ch.volume;
  if (Low(param) != 0) {
    v -= Low(param);
    if (v < 0) v = 0;
  } else {
    v += High(param);
    if (v > kMaxVolume) v = kMaxVolume;
  }
  ch.volume = static_cast<uint16_t>(v);
  ch.baseVolume = ch.volume;
}

void VibratoStart(ChannelState& ch) {
  if (ch.vibratoWasOn == 0) {
    ch.vibratoFrequency = ch.vibratoMode == 2 ? ch.lastFrequency : ch.frequency;
    ch.vibratoFine = ch.vibratoMode == 2 ? ch.lastFine : ch.frequencyFine;
  }
}

void VibratoSetup(ChannelState& ch, uint8_t param) {
  if (Low(param) != 0) ch.vibratoDepth = Low(param);
  if (High(param) != 0) ch.vibratoSpeed = static_cast<uint8_t>(High(param) * 4);
  VibratoStart(ch);
}

// The vibrato's change of the period at its place.
int32_t VibratoAt(const ChannelState& ch, int shift) {
  int32_t v = static_cast<int32_t>(WaveOrSine(player->EngineState.vibratoTable)[ch.vibratoPos]) * ch.vibratoDepth;
  if (player->SongHeader.vibratoHalfRising == 1) {
    v = -v;
    ++shift;
  }
  return v >> shift;
}

void VibratoStep(ChannelState& ch, int shift) {
  const bool after = player->SongHeader.waveMovesAfter == 1;
  if (!after) ch.vibratoPos = static_cast<uint8_t>(ch.vibratoPos + ch.vibratoSpeed);
  ch.periodDelta += VibratoAt(ch, shift);
  if (after) ch.vibratoPos = static_cast<uint8_t>(ch.vibratoPos + ch.vibratoSpeed);
}

void PortamentoTarget(ChannelState& ch) {
  if (ch.rowNote >= 0xFD) return;
  uint8_t s, o;
  TransposedNote(ch, ch.rowNote, s, o);
  if (player->SongHeader.linearPitch) {
    ch.portaTarget = static_cast<uint16_t>((o * 12 + s) * 64);
  } else {
    const uint32_t target = SemitonePeriodFine(ch, s, o);
    ch.portaTarget = target >> 8;
    ch.portaTargetFine = static_cast<uint8_t>(target & 0xFF);
  }
}

void PortamentoStep(ChannelState& ch) {
  uint32_t speed = ch.portaSpeed;
  if (player->SongHeader.linearPitch) {
    uint32_t current = (static_cast<uint32_t>(ch.pitchOctave) * 12 + ch.pitchSemitone) * 64 + ch.pitchFine;
    if (ch.portaTarget >= current) {
      uint32_t d = ch.portaTarget - current;
      ch.periodDelta -= static_cast<int32_t>(d < speed ? d : speed);
    } else {
      uint32_t d = current - ch.portaTarget;
      ch.periodDelta += static_cast<int32_t>(d < speed ? d : speed);
    }
    return;
  }
  if (ch.period == ch.portaTarget) return;
  if (ch.portaTarget < ch.period) {
    uint32_t d = ch.period - ch.portaTarget;
    ch.periodDelta -= static_cast<int32_t>(d < speed ? d : speed);
  } else {
    uint32_t d = ch.portaTarget - ch.period;
    ch.periodDelta += static_cast<int32_t>(d < speed ? d : speed);
  }
}

void PanningSlide(ChannelState& ch, uint8_t param) {
  if (!player->EngineState.panningEnabled) return;
  int p = ch.pan;
  if (High(param) == 0) {
    p -= Low(param);
    if (p < 0) p = 0;
  } else {
    p += High(param);
    if (p > 255) p = 255;
  }
  ch.pan = static_cast<uint8_t>(p);
}

void Retrigger(ChannelState& ch, uint8_t param) {
  if (param == 0) param = ch.paramMemory;
  ch.retrigCount = static_cast<uint8_t>(ch.retrigCount + 1);
  if (ch.retrigCount < Low(param)) {
    ch.baseVolume = ch.volume;
    return;
  }
  ch.retrigCount = 0;
  ch.voiceRequest = kVoiceStart;
  int v = ch.volume;
  switch (High(param)) {
    case 0x1: v -= 1; break;
    case 0x2: v -= 2; break;
    case 0x3: v -= 4; break;
    case 0x4: v -= 8; break;
    case 0x5: v -= 16; break;
    case 0x6: v = (2 * v) / 3; break;
    case 0x7: v = v / 2; break;
    case 0x9: v += 1; break;
    case 0xA: v += 2; break;
    case 0xB: v += 4; break;
    case 0xC: v += 8; break;
    case 0xD: v += 16; break;
    case 0xE: v = (3 * v) / 2; break;
    case 0xF: v = v * 2; break;
    default: break;  // 0 and 8: no change
  }
  if (v < 0) v = 0;
  if (v > kMaxVolume) v = kMaxVolume;
  ch.volume = static_cast<uint16_t>(v);
  ch.baseVolume = ch.volume;
}

// Pattern loop start and count for one loop (the channel's or the song's).
void PatternLoop(uint8_t count, uint16_t& loopRow, uint8_t& loopCount, uint8_t& loopPending) {
  if (count == 0) {
    loopRow = player->EngineState.currentRow;
    return;
  }
  loopPending = 0;
  if (loopCount != 0) {
    loopCount = static_cast<uint8_t>(loopCount - 1);
    if (loopCount != 0) loopPending = 1;
  } else {
    loopCount = count;
    loopPending = 1;
  }
}

// Set envelope position for one envelope.
void SetEnvelopePosition(uint8_t count, const uint16_t* x, uint8_t p, uint16_t& pos, uint8_t& segment) {
  if (count > kEnvelopePoints) count = kEnvelopePoints;
  if (count == 0) {
    pos = p;
    segment = 0;
    return;
  }
  uint16_t last = x[count - 1];
  if (p >= last) {
    pos = last > 0 ? static_cast<uint16_t>(last - 1) : 0;
    segment = count >= 2 ? static_cast<uint8_t>(count - 2) : 0;
    return;
  }
  pos = p;
  segment = 0;
  for (uint8_t k = 1; k < count; ++k) {
    if (x[k] <= p) segment = k;
  }
}

// ---------------------------------------------------------------- row parts

void RowNothing(ChannelState&, uint8_t, uint8_t) {}

void RowArpeggio(ChannelState& ch, uint8_t, uint8_t param) {
  if (param != 0) {
    uint8_t steps[2] = {Low(param), High(param)};
    ch.arpFrequency[0] = ch.frequency;
    ch.arpFine[0] = ch.frequencyFine;
    for (int i = 0; i < 2; ++i) {
      int s = ch.pitchSemitone + steps[i];
      int o = ch.pitchOctave;
      WrapSemitone(s, o);
      if (o > 9) {
        s = 11;
        o = 9;
      }
      ch.arpNotes[i] = static_cast<uint8_t>((o << 4) | s);
      const uint32_t period = SemitonePeriodFine(ch, static_cast<uint8_t>(s), static_cast<uint8_t>(o));
      ch.arpFrequency[i + 1] = FrequencyOfFine(period);
      ch.arpFine[i + 1] = FrequencyFineOfFine(period);
    }
  }
  ch.arpOn = 1;
}

void RowMemoryOnly(ChannelState& ch, uint8_t, uint8_t param) { Remembered(ch, param); }

void RowTonePortamento(ChannelState& ch, uint8_t, uint8_t param) { TonePortamentoRowStep(ch, param); }

// Where the song's vibrato steps on the row tick too (IT without its old
// effects), it moves on there as on the other ticks; where it holds there
// (S3M), it sounds at its place without moving.
void VibratoRowTick(ChannelState& ch, int shift) {
  if (player->SongHeader.vibratoHalfRising == 1) {
    VibratoStep(ch, shift);
  } else if (player->SongHeader.waveHoldsOnRowTick == 1) {
    ch.periodDelta += VibratoAt(ch, shift);
  }
}

void RowVibrato(ChannelState& ch, uint8_t, uint8_t param) {
  VibratoSetup(ch, param);
  VibratoRowTick(ch, 5);
}

void RowFineVibrato(ChannelState& ch, uint8_t, uint8_t param) {
  VibratoSetup(ch, param);
  VibratoRowTick(ch, 7);
}

void RowPortaVolumeSlide(ChannelState& ch, uint8_t, uint8_t param) {
  Remembered(ch, param);
  PortamentoTarget(ch);
}

void RowVibratoVolumeSlide(ChannelState& ch, uint8_t, uint8_t param) {
  Remembered(ch, param);
  VibratoStart(ch);
  VibratoRowTick(ch, 5);
}

// The volume a tremolo gives at its place.
uint16_t TremoloVolume(const ChannelState& ch) {
  int32_t v = static_cast<int32_t>(WaveOrSine(player->EngineState.tremoloTable)[ch.tremoloPos]) * ch.tremoloDepth;
  int32_t volume = static_cast<int32_t>(ch.baseVolume) + (v >> (player->SongHeader.tremoloHalf == 1 ? 7 : 6));
  if (volume < 0) volume = 0;
  if (volume > kMaxVolume) volume = kMaxVolume;
  return static_cast<uint16_t>(volume);
}

void TickTremolo(ChannelState& ch, uint8_t, uint8_t);

void RowTremolo(ChannelState& ch, uint8_t, uint8_t param) {
  if (param != 0) {
    ch.tremoloSpeed = static_cast<uint8_t>(High(param) * 4);
    ch.tremoloDepth = Low(param);
  }
  // As the vibrato, where the song has it move on the row tick too, or
  // sound at its place there.
  if (player->SongHeader.vibratoHalfRising == 1) {
    TickTremolo(ch, 0, 0);
  } else if (player->SongHeader.waveHoldsOnRowTick == 1) {
    ch.volume = TremoloVolume(ch);
  }
}

void RowSetPanning(ChannelState& ch, uint8_t, uint8_t param) { SetPanningStep(ch, param); }

void RowSampleOffset(ChannelState& ch, uint8_t, uint8_t param) {
  param = Remembered(ch, param);
  if (ch.noteStruck != 1) return;
  // A sample stored at a fraction of its rate has as many fewer samples.
  uint32_t offset = (static_cast<uint32_t>(ch.highOffset) * 65536 + static_cast<uint32_t>(param) * 256) >> ch.rateShift;
  if (offset < ch.endOffset) {
    ch.startOffset = offset;
    ch.lastOffset = static_cast<uint16_t>(offset);
  } else {
    ch.startOffset = 0;
    const uint8_t mode = player->SongHeader.offsetPastEndMode;
    if (mode == kOffsetPastEndIntoLoop && ch.loopMode != kLoopNone) {
      ch.startOffset = static_cast<uint16_t>(ch.loopAddress - ch.startAddress);
    } else if (mode == kOffsetPastEndStops || mode == kOffsetPastEndIntoLoop) {
      ch.voiceRequest = kVoiceStop;
    }
  }
}

void RowVolumeSlide(ChannelState& ch, uint8_t, uint8_t param) { VolumeSlideRowStep(ch, Remembered(ch, param)); }

void RowPositionJump(ChannelState&, uint8_t, uint8_t param) {
  uint16_t target = param;
  if (target > player->SongHeader.songLength) target = player->SongHeader.songLength;
  if (target < player->EngineState.nextOrder)
    player->EngineState.songLoops = static_cast<uint8_t>(player->EngineState.songLoops + 1);
  // Past the last row of any pattern: the next row step enters order t.
  player->EngineState.rowCounter = kMaxRows - 1;
  player->EngineState.nextOrder = target;
  player->EngineState.breakPending = 0;
}

void RowSetVolume(ChannelState& ch, uint8_t, uint8_t param) {
  ch.volume = param > kMaxVolume ? kMaxVolume : param;
  ch.baseVolume = ch.volume;
}

void RowPatternBreak(ChannelState&, uint8_t, uint8_t param) {
  player->EngineState.breakPending = 1;
  if (player->EngineState.nextOrder + 1 > player->SongHeader.songLength) {
    player->EngineState.breakOrder = 0;
    player->EngineState.songLoops = static_cast<uint8_t>(player->EngineState.songLoops + 1);
  } else {
    player->EngineState.breakOrder = player->EngineState.nextOrder;
  }
  // A row past the next pattern's last is taken as its first when the
  // pattern is entered.
  uint16_t row = param;
  if (player->EngineState.breakGuard == 1 && player->SongHeader.delayedBreakSkipsRow == 0) {
    row = player->EngineState.entryRow;
  }
  player->EngineState.breakRow = row;
  player->EngineState.breakGuard = 0;
}

void RowSetTempo(ChannelState&, uint8_t, uint8_t param) {
  if (param < kLowestTempo) return;
  player->EngineState.tempo = param;
  player->EngineState.songTempo = param;
  ComputeTickIncrement(param);
}

void RowSetSpeed(ChannelState&, uint8_t, uint8_t param) {
  if (param != 0) {
    player->EngineState.speed = player->EngineState.songSpeed = player->EngineState.tickCountdown = param;
  } else if (player->EngineState.speedZeroStops == 1) {
    player->EngineState.songLoops = 0xFF;
    player->EngineState.speed = player->EngineState.songSpeed = player->EngineState.tickCountdown = 0;
  }
}

void RowFinePortaUp(ChannelState& ch, uint8_t, uint8_t param) {
  ch.periodDelta -= static_cast<int32_t>(Remembered(ch, param)) * 4;
}

void RowFinePortaDown(ChannelState& ch, uint8_t, uint8_t param) {
  ch.periodDelta += static_cast<int32_t>(Remembered(ch, param)) * 4;
}

void RowGlissando(ChannelState& ch, uint8_t, uint8_t param) { ch.glissando = param; }

// Waveform numbers 0..3 pick sine, ramp down, square and random; larger
// numbers are taken modulo 4.
void RowVibratoWaveform(ChannelState&, uint8_t, uint8_t param) {
  player->EngineState.vibratoWaveform = param & 3;
  player->EngineState.vibratoTable = WaveTables[param & 3];
}

void RowTremoloWaveform(ChannelState&, uint8_t, uint8_t param) {
  player->EngineState.tremoloWaveform = param & 3;
  player->EngineState.tremoloTable = WaveTables[param & 3];
}

void RowSetFinetune(ChannelState& ch, uint8_t, uint8_t param) {
  int f = Low(param);
  if (f >= 8) f -= 16;
  ch.pitchScale = kPitchFactorBase / FinetuneRates[128 + 16 * f];
  ch.pitchScaleFine = PitchScaleFineFor(ch.pitchScale, FinetuneRates[128 + 16 * f]);
}

void RowPatternLoop(ChannelState& ch, uint8_t, uint8_t param) {
  if (param & kFxLoopSongWide) {
    PatternLoop(param & kFxLoopCountMask, player->EngineState.globalLoopRow, player->EngineState.globalLoopCount,
                player->EngineState.globalLoopPending);
  } else {
    PatternLoop(param, ch.loopRow, ch.loopCount, ch.loopPending);
  }
}

void RowRetrigger(ChannelState& ch, uint8_t, uint8_t param) {
  if (ch.prevEffect == kFxRetrigger) {
    Retrigger(ch, param);
  }
  ch.baseVolume = ch.volume;
}

void RowFineVolumeUp(ChannelState& ch, uint8_t, uint8_t param) { FineVolumeUpStep(ch, Remembered(ch, param)); }

void RowFineVolumeDown(ChannelState& ch, uint8_t, uint8_t param) { FineVolumeDownStep(ch, Remembered(ch, param)); }

// Pattern delay (1Eh): asked for on the row tick and started once the whole
// row has been stepped (ProcessRow), so that it counts at speed 1 too, and
// the rightmost or the leftmost of several on a row decides as the song's
// format has it. A repetition of the row asks for nothing.
void RowPatternDelay(ChannelState&, uint8_t, uint8_t param) {
  EngineStateRecord& e = player->EngineState;
  if (e.delayActive != 0) return;
  if (player->SongHeader.patternDelayRightmost == 1) {
    e.delayNext = static_cast<uint16_t>(param + 1);
  } else if (param != 0 && e.delayNext == 0) {
    e.delayNext = static_cast<uint16_t>(param + 1);
  }
}

void RowNoteDelay(ChannelState& ch, uint8_t, uint8_t param) {
  if ((param & 0x80) == 0) {
    ch.volume = ch.prevVolume;
    ch.baseVolume = ch.prevVolume;
  }
}

void TickTremor(ChannelState& ch, uint8_t, uint8_t);

void RowTremor(ChannelState& ch, uint8_t, uint8_t param) {
  if (param != 0) {
    ch.tremorOnTicks = High(param);
    ch.tremorOffTicks = Low(param);
  }
  // Where tremor keeps the volume, its count runs on from the last tremor
  // (and where the song has it, on this tick too).
  if (player->SongHeader.tremorKeepsVolume == 1) {
    if (player->SongHeader.tremorOnRowTick == 1) TickTremor(ch, 0, 0);
    return;
  }
  if (ch.prevEffect != kFxTremor) {
    ch.tremorVolume = ch.volume;
    ch.tremorPhase = 1;
    ch.tremorCount = 0;
  }
}

void RowExtraFinePortaUp(ChannelState& ch, uint8_t, uint8_t param) { ch.periodDelta -= Remembered(ch, param); }

void RowExtraFinePortaDown(ChannelState& ch, uint8_t, uint8_t param) { ch.periodDelta += Remembered(ch, param); }

void RowSetGlobalVolume(ChannelState&, uint8_t, uint8_t param) {
  player->EngineState.globalVolume = param > kMaxVolume ? kMaxVolume : param;
}

void RowSetEnvelopePosition(ChannelState& ch, uint8_t, uint8_t param) {
  SetEnvelopePosition(ch.volEnvCount, ch.volEnvX, param, ch.volEnvPos, ch.volEnvSegment);
  SetEnvelopePosition(ch.panEnvCount, ch.panEnvX, param, ch.panEnvPos, ch.panEnvSegment);
  if (ch.pitchEnvFlags & 1) SetEnvelopePosition(ch.pitchEnvCount, ch.pitchEnvX, param, ch.pitchEnvPos, ch.pitchEnvSegment);
}

// Key off at tick p (27h): the row part keys off at once for p = 0.
void RowKeyOff(ChannelState& ch, uint8_t, uint8_t param) {
  if (param == 0) ReleaseKey(ch);
}

// The channel's own volume (IT).
void ChannelVolumeBy(ChannelState& ch, int change) {
  int v = ch.channelVolume + change;
  if (v < 0) v = 0;
  if (v > kMaxVolume) v = kMaxVolume;
  ch.channelVolume = static_cast<uint8_t>(v);
}

void RowSetChannelVolume(ChannelState& ch, uint8_t, uint8_t param) {
  ch.channelVolume = param > kMaxVolume ? kMaxVolume : param;
}

// xF fine up, Fy fine down on the row tick.
void RowChannelVolumeSlide(ChannelState& ch, uint8_t, uint8_t param) {
  if (Low(param) == 0x0F && High(param) != 0) {
    ChannelVolumeBy(ch, High(param));
  } else if (High(param) == 0x0F && Low(param) != 0) {
    ChannelVolumeBy(ch, -Low(param));
  }
}

void RowPastNote(ChannelState& ch, uint8_t, uint8_t param) {
  const bool channel = &ch >= player->Channels && &ch < player->Channels + kChannels;
  const uint16_t n = static_cast<uint16_t>(channel ? &ch - player->Channels : 0);
  switch (param) {
    case kPastNoteCut:
      if (channel) PastNoteAction(n, kNewNoteCut);
      break;
    case kPastNoteOff:
      if (channel) PastNoteAction(n, kNewNoteOff);
      break;
    case kPastNoteFade:
      if (channel) PastNoteAction(n, kNewNoteFade);
      break;
    case kNoteActionCut: ch.newNoteAction = kNewNoteCut; break;
    case kNoteActionContinue: ch.newNoteAction = kNewNoteContinue; break;
    case kNoteActionOff: ch.newNoteAction = kNewNoteOff; break;
    case kNoteActionFade: ch.newNoteAction = kNewNoteFade; break;
    case kVolumeEnvelopeOff: ch.volEnvFlags = static_cast<uint8_t>(ch.volEnvFlags & ~1); break;
    case kVolumeEnvelopeOn:
      if (ch.volEnvCount != 0) ch.volEnvFlags |= 1;
      break;
    case kPanningEnvelopeOff: ch.panEnvFlags = static_cast<uint8_t>(ch.panEnvFlags & ~1); break;
    case kPanningEnvelopeOn:
      if (ch.panEnvCount != 0) ch.panEnvFlags |= 1;
      break;
    default: break;
  }
}

void RowFinePatternDelay(ChannelState&, uint8_t, uint8_t param) {
  player->EngineState.tickCountdown = static_cast<uint16_t>(player->EngineState.tickCountdown + param);
}

// ---------------------------------------------------------------- tick parts

void TickNothing(ChannelState&, uint8_t, uint8_t) {}

void TickPortaUp(ChannelState& ch, uint8_t, uint8_t param) { ch.periodDelta -= static_cast<int32_t>(param) * 4; }

void TickPortaDown(ChannelState& ch, uint8_t, uint8_t param) { ch.periodDelta += static_cast<int32_t>(param) * 4; }

void TickTonePortamento(ChannelState& ch, uint8_t, uint8_t) { PortamentoStep(ch); }

void TickVibrato(ChannelState& ch, uint8_t, uint8_t) { VibratoStep(ch, 5); }

void TickFineVibrato(ChannelState& ch, uint8_t, uint8_t) { VibratoStep(ch, 7); }

void TickPortaVolumeSlide(ChannelState& ch, uint8_t, uint8_t param) {
  VolumeSlide(ch, param);
  PortamentoStep(ch);
}

void TickVibratoVolumeSlide(ChannelState& ch, uint8_t, uint8_t param) {
  VolumeSlide(ch, param);
  VibratoStep(ch, 5);
}

void TickTremolo(ChannelState& ch, uint8_t, uint8_t) {
  // IT's tremolo, too, takes the phase it finds and then moves it on.
  const bool after = player->SongHeader.waveMovesAfter == 1 || player->SongHeader.tremoloHalf == 1;
  if (!after) ch.tremoloPos = static_cast<uint8_t>(ch.tremoloPos + ch.tremoloSpeed);
  ch.volume = TremoloVolume(ch);
  if (after) ch.tremoloPos = static_cast<uint8_t>(ch.tremoloPos + ch.tremoloSpeed);
}

void TickVolumeSlide(ChannelState& ch, uint8_t, uint8_t param) { VolumeSlide(ch, param); }

void TickPatternBreak(ChannelState&, uint8_t, uint8_t) {
  if (player->EngineState.delayActive == 1) player->EngineState.breakGuard = 2;
}

void TickPanningSlide(ChannelState& ch, uint8_t, uint8_t param) { PanningSlide(ch, param); }

void TickRetrigger(ChannelState& ch, uint8_t, uint8_t param) { Retrigger(ch, param); }

void TickNoteCut(ChannelState& ch, uint8_t, uint8_t param) {
  if (param != 0 && ch.tickInRow >= param) ch.volume = 0;
}

void TickNoteDelay(ChannelState& ch, uint8_t, uint8_t param) {
  uint8_t delay = param & 0x7F;
  if (ch.tickInRow < delay) return;
  if (ch.rowNote == kKeyOff) {
    // A delayed key-off, and the row's volume with it.
    ch.rowNote = kNoNote;
    ReleaseKey(ch);
    if (ch.rowVolume <= 0x40) {
      ch.volume = ch.baseVolume = ch.rowVolume;
    } else if (ch.rowInstrument != kNoInstrument) {
      ch.volume = ch.baseVolume = ch.sampleVolume;
    }
    return;
  }
  if (ch.rowNote >= 0xFD) return;
  ch.noteOctave = static_cast<uint8_t>(ch.rowNote >> 4);
  ch.noteSemitone = static_cast<uint8_t>(ch.rowNote & 0x0F);
  uint8_t s, o;
  TransposedNote(ch, ch.rowNote, s, o);
  ch.pitchSemitone = s;
  ch.pitchOctave = o;
  ch.rowNote = kNoNote;
  if (ch.rowVolume <= 0x40) {
    ch.volume = ch.baseVolume = ch.rowVolume;
  } else if (ch.rowInstrument != kNoInstrument) {
    ch.volume = ch.baseVolume = ch.sampleVolume;
  }
  if ((player->SongHeader.newNoteActions == 1 || ch.voice == kNoVoice) && &ch >= player->Channels &&
      &ch < player->Channels + kChannels) {
    BeforeNewNote(static_cast<uint16_t>(&ch - player->Channels));
  }
  ch.vibratoPos = 0x80;
  ch.tremoloPos = 0x80;
  ch.noteStruck = 1;
  ch.vuTimer = 0;
  ch.struckNote = static_cast<uint8_t>(ch.noteOctave * 12 + ch.noteSemitone);
  if (player->SongHeader.channelVolumes == 1) NoteVariations(ch);
  const uint32_t period = SemitonePeriodFine(ch, s, o);
  ch.period = period >> 8;
  ch.periodFine = static_cast<uint8_t>(period & 0xFF);
  ch.frequency = FrequencyOfFine(period);
  ch.frequencyFine = FrequencyFineOfFine(period);
  ch.voiceRequest = kVoiceStart;
}

void TickTempoSlide(ChannelState&, uint8_t, uint8_t param) {
  int tempo = player->EngineState.tempo;
  tempo += High(param) == 0 ? -Low(param) : Low(param);
  if (tempo < kLowestTempo) tempo = kLowestTempo;
  if (tempo > 0xFF) tempo = 0xFF;
  player->EngineState.tempo = player->EngineState.songTempo = static_cast<uint8_t>(tempo);
  ComputeTickIncrement(player->EngineState.tempo);
}

// x0 up, 0y down on every tick after the row's.
void TickChannelVolumeSlide(ChannelState& ch, uint8_t, uint8_t param) {
  if (High(param) == 0) {
    ChannelVolumeBy(ch, -Low(param));
  } else if (Low(param) == 0) {
    ChannelVolumeBy(ch, High(param));
  }
}

void TickTremor(ChannelState& ch, uint8_t, uint8_t) {
  if (player->SongHeader.tremorKeepsVolume == 1) {
    // The count runs down over the phase; where it has run out the phase
    // turns, on this tick. A channel that never had a tremor starts sounding.
    if (ch.tremorCount == 0) {
      ch.tremorPhase = ch.tremorPhase == 1 ? 0 : 1;
      ch.tremorCount = ch.tremorPhase == 1 ? ch.tremorOnTicks : ch.tremorOffTicks;
    }
    if (ch.tremorCount != 0) --ch.tremorCount;
    ch.volume = ch.tremorPhase == 1 ? ch.baseVolume : 0;
    return;
  }
  uint8_t k = static_cast<uint8_t>(ch.tremorCount + 1);
  if (ch.tremorPhase == 1) {
    ch.volume = ch.baseVolume = ch.tremorVolume;
    if (k >= ch.tremorOnTicks) {
      k = 0;
      ch.tremorPhase = 0;
    }
  } else {
    ch.volume = ch.baseVolume = 0;
    if (k >= ch.tremorOffTicks) {
      k = 0;
      ch.tremorPhase = 1;
    }
  }
  ch.tremorCount = k;
}

void TickKeyOff(ChannelState& ch, uint8_t, uint8_t param) {
  if (ch.tickInRow == param) ReleaseKey(ch);
}

void WidePanningSlide(ChannelState& ch, int by) {
  if (!player->EngineState.panningEnabled) return;
  int p = ch.pan + by * 4;
  ch.pan = static_cast<uint8_t>(p < 0 ? 0 : (p > 255 ? 255 : p));
}

void RowWidePanningSlide(ChannelState& ch, uint8_t, uint8_t param) {
  if (High(param) == 0x0F && Low(param) != 0) {
    WidePanningSlide(ch, Low(param));
  } else if (Low(param) == 0x0F && High(param) != 0) {
    WidePanningSlide(ch, -High(param));
  }
}

void TickWidePanningSlide(ChannelState& ch, uint8_t, uint8_t param) {
  if (High(param) == 0) {
    WidePanningSlide(ch, Low(param));
  } else if (Low(param) == 0) {
    WidePanningSlide(ch, -High(param));
  }
}

void RowFineGlobalVolumeSlide(ChannelState&, uint8_t, uint8_t param) {
  int v = player->EngineState.globalVolume;
  if (Low(param) == 0x0F && High(param) != 0) {
    v += High(param);
  } else if (High(param) == 0x0F && Low(param) != 0) {
    v -= Low(param);
  }
  player->EngineState.globalVolume = static_cast<uint16_t>(v < 0 ? 0 : (v > kMaxVolume ? kMaxVolume : v));
}

void RowHighOffset(ChannelState& ch, uint8_t, uint8_t param) { ch.highOffset = param; }

// The pan's swing at the panbrello's phase: the wave (amplitude 256) times
// the depth, an eighth of the pan's range at depth 1.
void PanbrelloSwing(ChannelState& ch) {
  ch.panbrelloOffset = static_cast<int16_t>(WaveTables[ch.panbrelloWave & 3][ch.panbrelloPos] * ch.panbrelloDepth / 32);
}

void RowPanbrello(ChannelState& ch, uint8_t, uint8_t param) {
  if (High(param) != 0) ch.panbrelloSpeed = High(param);
  if (Low(param) != 0) ch.panbrelloDepth = Low(param);
  PanbrelloSwing(ch);
}

void TickPanbrello(ChannelState& ch, uint8_t, uint8_t) {
  ch.panbrelloPos = static_cast<uint8_t>(ch.panbrelloPos + ch.panbrelloSpeed);
  PanbrelloSwing(ch);
}

void RowPanbrelloWaveform(ChannelState& ch, uint8_t, uint8_t param) { ch.panbrelloWave = param & 3; }

void TickGlobalVolumeSlide(ChannelState&, uint8_t, uint8_t param) {
  int v = player->EngineState.globalVolume;
  if (High(param) != 0) {
    v += High(param);
    if (v > kMaxVolume) v = kMaxVolume;
  } else {
    v -= Low(param);
    if (v < 0) v = 0;
  }
  player->EngineState.globalVolume = static_cast<uint16_t>(v);
}

}  // namespace

// ---------------------------------------------------------------- the tables

// Codes without an entry do nothing in that part: the filter, the funk repeat
// and kFxFirstUnused on in both; note cut in the row part; pattern delay in
// the tick part;
// arpeggio (its step cycles in the tick step) and the codes whose work is all
// on the row tick in the tick part.
constinit const EffectTable RowEffects = [] {
  EffectTable t{};
  for (EffectHandler& h : t) h = RowNothing;
  t[kFxArpeggio] = RowArpeggio;
  t[kFxPortamentoUp] = RowMemoryOnly;
  t[kFxPortamentoDown] = RowMemoryOnly;
  t[kFxTonePortamento] = RowTonePortamento;
  t[kFxVibrato] = RowVibrato;
  t[kFxTonePortamentoVolumeSlide] = RowPortaVolumeSlide;
  t[kFxVibratoVolumeSlide] = RowVibratoVolumeSlide;
  t[kFxTremolo] = RowTremolo;
  t[kFxSetPanning] = RowSetPanning;
  t[kFxSampleOffset] = RowSampleOffset;
  t[kFxVolumeSlide] = RowVolumeSlide;
  t[kFxPositionJump] = RowPositionJump;
  t[kFxSetVolume] = RowSetVolume;
  t[kFxPatternBreak] = RowPatternBreak;
  t[kFxSetTempo] = RowSetTempo;
  t[kFxSetSpeed] = RowSetSpeed;
  t[kFxFinePortamentoUp] = RowFinePortaUp;
  t[kFxFinePortamentoDown] = RowFinePortaDown;
  t[kFxGlissando] = RowGlissando;
  t[kFxVibratoWaveform] = RowVibratoWaveform;
  t[kFxSetFinetune] = RowSetFinetune;
  t[kFxPatternLoop] = RowPatternLoop;
  t[kFxTremoloWaveform] = RowTremoloWaveform;
  t[kFxPanningSlide] = RowMemoryOnly;
  t[kFxRetrigger] = RowRetrigger;
  t[kFxFineVolumeSlideUp] = RowFineVolumeUp;
  t[kFxFineVolumeSlideDown] = RowFineVolumeDown;
  t[kFxNoteDelay] = RowNoteDelay;
  t[kFxPatternDelay] = RowPatternDelay;
  t[kFxTremor] = RowTremor;
  t[kFxExtraFinePortamentoUp] = RowExtraFinePortaUp;
  t[kFxExtraFinePortamentoDown] = RowExtraFinePortaDown;
  t[kFxSetGlobalVolume] = RowSetGlobalVolume;
  t[kFxFineVibrato] = RowFineVibrato;
  t[kFxGlobalVolumeSlide] = RowMemoryOnly;
  t[kFxSetEnvelopePosition] = RowSetEnvelopePosition;
  t[kFxKeyOffAtTick] = RowKeyOff;
  t[kFxSetChannelVolume] = RowSetChannelVolume;
  t[kFxChannelVolumeSlide] = RowChannelVolumeSlide;
  t[kFxPastNote] = RowPastNote;
  t[kFxFinePatternDelay] = RowFinePatternDelay;
  t[kFxWidePanningSlide] = RowWidePanningSlide;
  t[kFxFineGlobalVolumeSlide] = RowFineGlobalVolumeSlide;
  t[kFxHighOffset] = RowHighOffset;
  t[kFxPanbrello] = RowPanbrello;
  t[kFxPanbrelloWaveform] = RowPanbrelloWaveform;
  return t;
}();

constinit const EffectTable TickEffects = [] {
  EffectTable t{};
  for (EffectHandler& h : t) h = TickNothing;
  t[kFxPortamentoUp] = TickPortaUp;
  t[kFxPortamentoDown] = TickPortaDown;
  t[kFxTonePortamento] = TickTonePortamento;
  t[kFxVibrato] = TickVibrato;
  t[kFxTonePortamentoVolumeSlide] = TickPortaVolumeSlide;
  t[kFxVibratoVolumeSlide] = TickVibratoVolumeSlide;
  t[kFxTremolo] = TickTremolo;
  t[kFxVolumeSlide] = TickVolumeSlide;
  t[kFxPatternBreak] = TickPatternBreak;
  t[kFxPanningSlide] = TickPanningSlide;
  t[kFxRetrigger] = TickRetrigger;
  t[kFxNoteCut] = TickNoteCut;
  t[kFxNoteDelay] = TickNoteDelay;
  t[kFxTremor] = TickTremor;
  t[kFxFineVibrato] = TickFineVibrato;
  t[kFxGlobalVolumeSlide] = TickGlobalVolumeSlide;
  t[kFxKeyOffAtTick] = TickKeyOff;
  t[kFxChannelVolumeSlide] = TickChannelVolumeSlide;
  t[kFxTempoSlide] = TickTempoSlide;
  t[kFxWidePanningSlide] = TickWidePanningSlide;
  t[kFxPanbrello] = TickPanbrello;
  return t;
}();

constinit const EffectTable RowTimingEffects = [] {
  EffectTable t{};
  for (EffectHandler& h : t) h = RowNothing;
  t[kFxPositionJump] = RowPositionJump;
  t[kFxPatternBreak] = RowPatternBreak;
  t[kFxSetTempo] = RowSetTempo;
  t[kFxSetSpeed] = RowSetSpeed;
  t[kFxPatternLoop] = RowPatternLoop;
  t[kFxPatternDelay] = RowPatternDelay;
  t[kFxFinePatternDelay] = RowFinePatternDelay;
  return t;
}();

constinit const EffectTable TickTimingEffects = [] {
  EffectTable t{};
  for (EffectHandler& h : t) h = TickNothing;
  t[kFxPatternBreak] = TickPatternBreak;
  t[kFxTempoSlide] = TickTempoSlide;
  return t;
}();

// ---------------------------------------------------------------- volume-column steps

void VolumeSlideRowStep(ChannelState& channel, uint8_t param) {
  if (player->SongHeader.fastVolumeSlides == 1) VolumeSlide(channel, param);
}

void VolumeSlideTickStep(ChannelState& channel, uint8_t param) { VolumeSlide(channel, param); }

void FineVolumeUpStep(ChannelState& channel, uint8_t param) {
  int v = channel.volume + param;
  channel.volume = static_cast<uint16_t>(v > kMaxVolume ? kMaxVolume : v);
  channel.baseVolume = channel.volume;
}

void FineVolumeDownStep(ChannelState& channel, uint8_t param) {
  int v = channel.volume - param;
  channel.volume = static_cast<uint16_t>(v < 0 ? 0 : v);
  channel.baseVolume = channel.volume;
}

void VibratoRowStep(ChannelState& channel, uint8_t param) {
  VibratoSetup(channel, param);
  VibratoRowTick(channel, 5);
}

void VibratoTickStep(ChannelState& channel) { VibratoStep(channel, 5); }

void SetPanningStep(ChannelState& channel, uint8_t param) {
  if (player->EngineState.panningEnabled) channel.pan = param;
}

void PanningSlideTickStep(ChannelState& channel, uint8_t param) { PanningSlide(channel, param); }

void TonePortamentoRowStep(ChannelState& channel, uint8_t param) {
  if (param != 0) channel.portaSpeed = static_cast<uint16_t>(param * 4);
  PortamentoTarget(channel);
}

void TonePortamentoTickStep(ChannelState& channel) { PortamentoStep(channel); }

void LeaveSustainLoop(ChannelState& channel) {
  if (channel.sustainHeld != 1) return;
  channel.sustainHeld = 0;
  channel.loopAddress = channel.releaseLoopAddress;
  channel.endAddress = channel.releaseEndAddress;
  channel.loopMode = channel.releaseLoopMode;
  channel.loopChanged = 1;
}

void ReleaseKey(ChannelState& channel) {
  LeaveSustainLoop(channel);
  channel.keyReleased = 1;
  channel.keyOffTick = 1;
  if (channel.autoVibSweepPos != 0xFF) channel.autoVibSweepPos = 0;
  if ((channel.volEnvFlags & 1) == 0) {
    if (player->SongHeader.keyOffFades == 1) channel.volume = channel.baseVolume = 0;
    // With new note actions a released note without a volume envelope
    // fades out.
    if (player->SongHeader.newNoteActions == 1) channel.fading = 1;
  }
}
