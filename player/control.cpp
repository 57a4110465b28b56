// The player's control and query operations for a host program: pause,
// volumes, speed and tempo, panning, muting, a jump to another order, one
// sample started directly on a voice, and read-only views of the song, the
// channels and the samples.
#include <cstring>

#include "player/device/card.h"
#include "player/engine/arithmetic.h"
#include "player/engine/rows.h"
#include "player/engine/state.h"
#include "player/engine/tables.h"
#include "player/engine/voices.h"
#include "player/loading/it.h"
#include "player/loading/reader.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"

namespace {

constexpr uint8_t kMaxVolume = 64;

// A few bytes of the player's own data in the program image, for the answers
// that are far references: a copy of the song name and its terminator.
constexpr uint16_t kPlayerDataSegment = 0x0FF0;
constexpr uint16_t kSongNameLength = 28;

inline ChannelState* ChannelAt(uint16_t channel) { return channel < kChannels ? &player->Channels[channel] : nullptr; }

// Channels the engine services.
inline uint16_t SongChannels() {
  return player->SongHeader.usedChannels < kChannels ? player->SongHeader.usedChannels
                                                     : static_cast<uint16_t>(kChannels);
}

// The sample as the queries see it: the sample number compared by its low byte.
inline SampleHeader* QuerySample(uint16_t instrument, uint16_t sample) {
  return SampleAt(instrument, static_cast<uint16_t>(sample & 0xFF));
}

// The song name's copy in the player's data; returns its far reference.
FarPtr SongNameCopy() {
  FarPtr p{0, kPlayerDataSegment};
  uint8_t* at = FarToHost(p);
  std::memcpy(at, player->SongHeader.songName, kSongNameLength);
  at[kSongNameLength] = 0;
  return p;
}

// A reference to a single zero byte: the song name's terminator.
FarPtr ZeroByte() {
  FarPtr p{kSongNameLength, kPlayerDataSegment};
  *FarToHost(p) = 0;
  return p;
}

void SetVoiceAddress(uint8_t high, uint8_t low, uint32_t address) {
  CardWrite16(high, VoiceAddressHigh(address));
  CardWrite16(low, VoiceAddressLow(address));
}

}  // namespace

// ---------------------------------------------------------------- control

void SetExactMode(uint8_t flag) { player->exactMode = flag != 0 ? 1 : 0; }

void SetSampleDataKept(uint8_t flag) { player->sampleDataDropped = flag != 0 ? 0 : 1; }

void SetCardModel(uint8_t model) { player->CardConfig.cardModel = model == kCardLater ? kCardLater : kCardFirst; }

uint8_t GetCardModel() { return player->CardConfig.cardModel; }

uint8_t TogglePause() {
  player->EngineState.paused ^= 1;
  const uint8_t mix = player->EngineState.paused ? kCardMixLatchesOn | kCardMixLineOutOff : kCardMixLatchesOn;
  PortOut8(static_cast<uint16_t>(player->CardConfig.basePort + kCardPortMixControl),
           static_cast<uint8_t>(mix | MixInputBits()));
  return player->EngineState.paused;
}

void EnablePanningEffects(uint8_t flag) { player->EngineState.panningEnabled = flag; }

void EnableSpeedZeroStop(uint8_t flag) { player->EngineState.speedZeroStops = flag; }

void SetGlobalVolume(uint16_t volume) { player->EngineState.globalVolume = volume > kMaxVolume ? kMaxVolume : volume; }

void SetMasterVolume(uint16_t volume) { player->EngineState.masterVolume = volume > kMaxVolume ? kMaxVolume : volume; }

void ResetGlobalVolume() { player->EngineState.globalVolume = player->SongHeader.initialGlobalVolume; }

void SetSpeed(uint16_t speed) {
  DisableInterrupts();
  player->EngineState.speed = static_cast<uint16_t>((player->EngineState.speed & 0xFF00) | (speed & 0xFF));
  player->EngineState.tickCountdown =
      static_cast<uint16_t>((player->EngineState.tickCountdown & 0xFF00) | (speed & 0xFF));
  EnableInterrupts();
}

void SetTempo(uint16_t tempo) {
  DisableInterrupts();
  player->EngineState.tempo = static_cast<uint8_t>(tempo & 0xFF);
  ComputeTickIncrement(player->EngineState.tempo);
  EnableInterrupts();
}

void ResetTempoAndSpeed() {
  DisableInterrupts();
  player->EngineState.tempo = static_cast<uint8_t>(player->EngineState.songTempo & 0xFF);
  ComputeTickIncrement(player->EngineState.tempo);
  const uint16_t speed = player->EngineState.songSpeed & 0xFF;
  player->EngineState.speed = static_cast<uint16_t>((player->EngineState.speed & 0xFF00) | speed);
  player->EngineState.tickCountdown = static_cast<uint16_t>((player->EngineState.tickCountdown & 0xFF00) | speed);
  EnableInterrupts();
}

void SetPanSeparation(int8_t separation) {
  if (player->SongHeader.stereo != 1) return;
  DisableInterrupts();
  const uint16_t channels = SongChannels();
  for (uint16_t n = 0; n < channels; ++n) {
    const uint8_t code = player->SongHeader.defaultPanning[n];
    uint8_t pan;
    uint8_t panRegister;
    DefaultPan(code, separation, pan, panRegister);
    ChannelState& ch = player->Channels[n];
    ch.pan = ch.outputPan = pan;
    if (ch.voice == kNoVoice) continue;
    CardSelectVoice(ch.voice);
    CardWrite8(kCardRegPan, panRegister);
  }
  EnableInterrupts();
}

void SetChannelPan(uint16_t channel, uint8_t pan) {
  ChannelState* ch = ChannelAt(channel);
  if (ch == nullptr || player->SongHeader.stereo != 1) return;
  DisableInterrupts();
  ch->pan = ch->outputPan = pan;
  if (ch->voice != kNoVoice) {
    CardSelectVoice(ch->voice);
    CardWrite8(kCardRegPan, static_cast<uint8_t>(pan >> 4));
  }
  EnableInterrupts();
}

void SetChannelMute(uint16_t channel, uint8_t mute) {
  // One mask holds the first 32 channels, a second IT's channels above.
  if (channel >= kMaxSongChannels) return;
  uint32_t& mask = channel < kMaxChannels ? player->EngineState.channelMask : player->EngineState.channelMaskHigh;
  const uint32_t bit = 1u << (channel % kMaxChannels);
  if (mute == 1) {
    mask &= ~bit;
  } else {
    mask |= bit;
  }
}

void JumpToOrder(uint16_t order) {
  EngineStateRecord& e = player->EngineState;
  if (order != 0xFFFF && static_cast<uint32_t>(order) + 1 > player->SongHeader.songLength) return;
  DisableInterrupts();
  if (order == 0xFFFF) {
    e.orderIndex = 0;
  } else {
    e.nextOrder = static_cast<uint16_t>(order + 1);
    e.orderIndex = order;
  }
  e.rowToRead = 0;
  ReadRow();
  for (int v = static_cast<int>(player->ActiveVoices) - 1; v >= 0; --v) SilenceVoice(static_cast<uint16_t>(v));
  const uint16_t channels = SongChannels();
  for (uint16_t n = 0; n < channels; ++n) {
    ChannelState& ch = player->Channels[n];
    ch.instrument = ch.prevInstrument = 0xFF;
    ch.volume = 0;
    ch.vuLevel = 0;
    ch.effect = ch.prevEffect = kNoEffect;
    ch.effectParam = ch.paramMemory = 0;
    ch.tickInRow = 0;
    ch.pitchScale = 0x1000;
    ch.pitchScaleFine = 0;
    ch.portaOn = 0;
    ch.period = 0x3580;
    ch.periodFine = 0;
    ch.loopCount = 0;
    ch.loopPending = 0;
  }
  // The voices were silenced: no note plays on in the background.
  ResetVoices();
  e.delayActive = 0;
  e.delayRow = 0;
  e.delayCount = 0;
  EnableInterrupts();
}

void PlaySample(uint16_t voice, uint16_t instrument, uint16_t sample, uint16_t semitone, uint16_t octave) {
  if (voice >= kCardVoices) return;
  const SampleHeader* h = QuerySample(instrument, sample);
  if (h == nullptr) return;

  // The sample's transposition as the row step applies it; a semitone beyond
  // the octave wraps into the next ones so the period table is never left.
  uint32_t s = static_cast<uint32_t>(semitone) + (h->relativeNote & 0x0F);
  int32_t o = octave;
  o += static_cast<int32_t>(s / 12);
  s %= 12;
  o += static_cast<int8_t>(h->relativeNote) >> 4;
  if (o < 0) o = 0;
  if (o > 9) o = 9;

  uint32_t period = NotePeriod(h->pitchFactor, static_cast<uint16_t>(s * 64), static_cast<uint8_t>(o));
  if (period < player->SongHeader.periodMin) period = player->SongHeader.periodMin;
  if (period > player->SongHeader.periodMax) period = player->SongHeader.periodMax;
  // A sample stored at a fraction of its rate plays as slower.
  const uint16_t frequency = static_cast<uint16_t>(FrequencyOf(period) >> SampleRateShift(*h));

  uint32_t start = h->cardAddress;
  uint32_t end = h->cardAddress + h->sampleEnd;
  uint32_t loop = h->cardAddress + h->loopStart;
  if (h->is16Bit == 1) {
    start = Translate16BitAddress(start);
    end = Translate16BitAddress(end);
    loop = Translate16BitAddress(loop);
  }
  const uint8_t mode = VoicePlayMode(h->loopType, h->is16Bit);
  const uint16_t level = static_cast<uint16_t>((h->defaultVolume > kMaxVolume ? kMaxVolume : h->defaultVolume) * 4);

  DisableInterrupts();
  CardSelectVoice(static_cast<uint8_t>(voice));
  CardWrite8(kCardRegVoiceControl, kCardVoiceHalt);
  CardSettle();
  if (LaterCard()) CardWrite8(kCardRegUpperAddress, VoiceAddressUpper(start));
  SetVoiceAddress(kCardRegAddressHigh, kCardRegAddressLow, start);
  CardSettle();
  SetVoiceAddress(kCardRegEndHigh, kCardRegEndLow, end);
  SetVoiceAddress(kCardRegLoopStartHigh, kCardRegLoopStartLow, loop);
  CardWrite8(kCardRegVoiceControl, kCardVoiceHalt);
  CardWrite8(kCardRegRampControl, kCardRampHalt);
  CardWrite16(kCardRegVolume, player->VolumeTable[level]);
  CardWrite16(kCardRegFrequency, frequency);
  CardWrite8(kCardRegVoiceControl, mode);
  CardSettle();
  EnableInterrupts();
}

void SetSampleMuted(uint16_t instrument, uint16_t sample, uint8_t value) {
  SampleHeader* h = QuerySample(instrument, sample);
  if (h != nullptr) h->muted = value;
}

// ---------------------------------------------------------------- song queries

FarPtr GetSongName() { return SongNameCopy(); }
uint8_t GetFormat() { return player->SongHeader.formatCode; }
uint16_t GetSongLength() { return player->SongHeader.songLength; }
uint16_t GetPatternsUsed() { return player->SongHeader.patternsUsed; }
uint16_t GetPatternCount() { return player->SongHeader.patternCount; }
uint8_t IsFormatRead(uint8_t format) { return FormatIsRead(format) ? 1 : 0; }
uint16_t GetInstrumentCount() { return player->SongHeader.instrumentCount; }
uint16_t GetChannelCount() { return player->SongHeader.channelCount; }
uint16_t GetUsedChannels() { return player->SongHeader.usedChannels; }

uint16_t GetVoicesInUse() { return player->EngineState.installed ? CountVoicesInUse() : 0; }

uint16_t GetSongMessage(char* out, uint16_t size) {
  const uint16_t n = player->SongHeader.bytesRead != 0 ? player->songMessageLength : 0;
  if (out != nullptr && size != 0) {
    const uint16_t copied = n < size ? n : static_cast<uint16_t>(size - 1);
    std::memcpy(out, player->songMessage, copied);
    out[copied] = 0;
  }
  return n;
}

uint16_t GetModuleSampleCount() {
  if (player->SongHeader.formatCode == kFormatIt) return player->itSampleCount;
  uint16_t n = 0;
  for (uint16_t i = 0; i < player->SongHeader.instrumentCount; ++i) {
    const InstrumentRecord* r = InstrumentAt(i);
    if (r != nullptr) n = static_cast<uint16_t>(n + r->sampleCount);
  }
  return n;
}

void GetUnsupported(uint16_t* filterInstruments, uint32_t* filterCommands, uint32_t* midiCommands) {
  const bool it = player->SongHeader.formatCode == kFormatIt && player->SongHeader.bytesRead != 0;
  if (filterInstruments != nullptr) *filterInstruments = it ? player->itUnsupported.filterInstruments : 0;
  if (filterCommands != nullptr) *filterCommands = it ? player->itUnsupported.filterCommands : 0;
  if (midiCommands != nullptr) *midiCommands = it ? player->itUnsupported.midiCommands : 0;
}
uint16_t GetRestartOrder() { return player->SongHeader.restartOrder; }
uint32_t GetPatternBytes() { return player->SongHeader.patternBytes; }
uint32_t GetInstrumentBytes() { return player->SongHeader.instrumentBytes; }

uint32_t GetCardMemoryUsed() {
  uint32_t sum = 0;
  for (uint32_t bank : player->SongHeader.cardBankUsed) sum += bank;
  return sum;
}

uint32_t GetCardMemorySize() { return CardMemorySize(); }

uint8_t GetMixingVolume() { return player->SongHeader.mixingVolume; }

uint32_t GetCardMemoryNeeded() { return player->SongHeader.cardMemoryNeeded; }

uint32_t GetModuleBytes() { return player->SongHeader.bytesRead; }

uint16_t GetPatternRows(uint16_t order) {
  if (order >= player->SongHeader.songLength || order >= kMaxOrders) return 0;
  return static_cast<uint16_t>(player->SongHeader.patternLastRow[player->SongHeader.orderList[order]] + 1);
}

PatternReader StartPatternReader(uint16_t pattern) { return PatternReader{pattern, 0, 0}; }

uint8_t ReadPatternRow(PatternReader& reader, uint8_t* cells) { return ReadPatternCells(reader, cells, kMaxChannels); }

uint8_t ReadPatternCells(PatternReader& reader, uint8_t* cells, int channels) {
  for (int ch = 0; ch < channels; ++ch) std::memcpy(cells + ch * sizeof(Cell), &kEmptyCell, sizeof(Cell));
  const SongHeaderRecord& song = player->SongHeader;
  const uint16_t pattern = reader.pattern;
  if (pattern >= kMaxPatterns || reader.row > song.patternLastRow[pattern]) return 0;
  const FarPtr start = song.patternTable[pattern];
  if (start.segment == 0) {
    ++reader.row;
    return 1;  // a pattern without data: empty rows
  }
  const uint8_t* data = FarToHost(start);
  // Walk as the engine does, never past the largest packed pattern.
  uint32_t at = reader.at;
  uint32_t bank = 0;
  const uint32_t limit = PackedPatternLimit(song.usedChannels);
  auto next = [&](uint8_t& b) {
    if (at >= limit) return false;
    b = data[at++];
    return true;
  };
  for (;;) {
    uint8_t lead = 0;
    if (!next(lead)) return 0;
    if (lead == 0) break;
    if ((lead & kPackCellFlags) == 0) {
      bank = kMaxChannels;
      continue;
    }
    Cell c = kEmptyCell;
    uint8_t b = 0;
    if ((lead & kPackNoteInstrument) && (!next(c.note) || !next(c.instrument))) return 0;
    if (lead & kPackEffect) {
      if (!next(b)) return 0;
      c.effect = b & kPackEffectMask;
      if ((b & kPackParameter) && !next(c.parameter)) return 0;
    }
    if ((lead & kPackVolume) && !next(c.volume)) return 0;
    const uint32_t channel = bank + (lead & kPackChannelMask);
    // Cells in the file's terms show their parameters as written.
    if (song.fileCells == 1) {
      const Cell stored = c;
      ConvertItCell(nullptr, stored, song.fileCellFlags, &c);
    }
    if (channel < static_cast<uint32_t>(channels)) std::memcpy(cells + channel * sizeof(Cell), &c, sizeof(Cell));
  }
  reader.at = at;
  ++reader.row;
  return 1;
}

uint8_t GetPatternRow(uint16_t pattern, uint16_t row, uint8_t* cells) {
  PatternReader reader = StartPatternReader(pattern);
  for (;;) {
    const uint8_t got = ReadPatternRow(reader, cells);
    if (got == 0 || reader.row > row) {
      if (got == 0 && reader.row < row) {
        // A row before the one asked for ran out of data: nothing of it shows.
        for (int ch = 0; ch < kMaxChannels; ++ch) std::memcpy(cells + ch * sizeof(Cell), &kEmptyCell, sizeof(Cell));
      }
      return got;
    }
  }
}

// ---------------------------------------------------------------- playback queries

uint16_t GetCurrentOrder() {
  const uint16_t next = player->EngineState.nextOrder;
  return next == 0 ? 0 : static_cast<uint16_t>(next - 1);
}

uint8_t GetCurrentPattern() {
  const uint16_t order = GetCurrentOrder();
  return order < kMaxOrders ? player->SongHeader.orderList[order] : 0;
}

uint8_t GetCurrentRow() { return static_cast<uint8_t>(player->EngineState.currentRow & 0xFF); }
uint16_t GetGlobalVolume() { return player->EngineState.globalVolume; }
uint16_t GetMasterVolume() { return player->EngineState.masterVolume; }
uint16_t GetSpeed() { return player->EngineState.speed; }
uint8_t GetTempo() { return player->EngineState.tempo; }

uint16_t GetElapsedSeconds() {
  const uint32_t rate = player->EngineState.InterruptRate;
  if (rate == 0) return 0;
  return static_cast<uint16_t>(GetSyncCounter() / rate);
}

uint8_t GetLoopCount() { return player->EngineState.songLoops; }

uint16_t GetOrderIndex() { return player->EngineState.orderIndex; }
uint16_t GetTickCountdown() { return player->EngineState.tickCountdown; }
uint32_t GetRowsStarted() { return player->EngineState.rowsStarted; }

uint16_t GetTickInRow() {
  const EngineStateRecord& e = player->EngineState;
  return e.tickCountdown <= e.speed ? static_cast<uint16_t>(e.speed - e.tickCountdown) : 0;
}

uint8_t IsBreakPending() { return player->EngineState.breakPending == 1 ? 1 : 0; }

uint8_t IsJumpPending() {
  const EngineStateRecord& e = player->EngineState;
  return e.nextOrder != e.orderIndex + 1 ? 1 : 0;
}

uint8_t IsChannelMuted(uint16_t channel) {
  if (channel >= kMaxSongChannels) return 0;
  const uint32_t mask = channel < kMaxChannels ? player->EngineState.channelMask : player->EngineState.channelMaskHigh;
  return (mask & (1u << (channel % kMaxChannels))) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------- channel queries

uint8_t GetChannelSemitone(uint16_t channel) {
  const ChannelState* ch = ChannelAt(channel);
  return ch ? ch->noteSemitone : 0;
}
uint8_t GetChannelOctave(uint16_t channel) {
  const ChannelState* ch = ChannelAt(channel);
  return ch ? ch->noteOctave : 0;
}
uint16_t GetChannelVolume(uint16_t channel) {
  const ChannelState* ch = ChannelAt(channel);
  return ch ? ch->volume : 0;
}
uint8_t GetChannelEffect(uint16_t channel) {
  const ChannelState* ch = ChannelAt(channel);
  return ch ? ch->effect : 0;
}
uint8_t GetChannelEffectParam(uint16_t channel) {
  const ChannelState* ch = ChannelAt(channel);
  return ch ? ch->effectParam : 0;
}
uint16_t GetChannelInstrument(uint16_t channel) {
  const ChannelState* ch = ChannelAt(channel);
  return ch ? ch->instrument : 0;
}
uint16_t GetChannelSample(uint16_t channel) {
  const ChannelState* ch = ChannelAt(channel);
  return ch ? ch->sampleIndex : 0;
}
uint8_t GetChannelLevel(uint16_t channel) {
  const ChannelState* ch = ChannelAt(channel);
  return ch ? ch->vuLevel : 0;
}
uint8_t GetChannelNoteStruck(uint16_t channel) {
  const ChannelState* ch = ChannelAt(channel);
  return ch ? ch->noteStruck : 0;
}
uint8_t GetChannelPan(uint16_t channel) {
  const ChannelState* ch = ChannelAt(channel);
  return ch ? ch->outputPan : 0;
}

// ---------------------------------------------------------------- instrument and sample queries

FarPtr GetInstrument(uint16_t instrument) {
  if (InstrumentAt(instrument) == nullptr) return ZeroByte();
  return player->SongHeader.instrumentTable[instrument];
}

uint8_t GetSampleCount(uint16_t instrument) {
  const InstrumentRecord* r = InstrumentAt(instrument);
  return r ? r->sampleCount : 0;
}

FarPtr GetSampleHeader(uint16_t instrument, uint16_t sample) {
  InstrumentRecord* r = InstrumentAt(instrument);
  const SampleHeader* h = QuerySample(instrument, sample);
  if (r == nullptr || h == nullptr) return ZeroByte();
  const uint32_t distance =
      static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(h) - reinterpret_cast<const uint8_t*>(r));
  return NormaliseFar(LinearToFar(FarToLinear(player->SongHeader.instrumentTable[instrument]) + distance));
}

uint32_t GetSampleLength(uint16_t instrument, uint16_t sample) {
  const SampleHeader* h = QuerySample(instrument, sample);
  return h ? h->sampleLength : 0;
}
uint16_t GetSampleRate(uint16_t instrument, uint16_t sample) {
  const SampleHeader* h = QuerySample(instrument, sample);
  return h ? h->c4Rate : 0;
}
uint8_t GetSampleVolume(uint16_t instrument, uint16_t sample) {
  const SampleHeader* h = QuerySample(instrument, sample);
  return h ? h->defaultVolume : 0;
}
uint8_t GetSamplePanning(uint16_t instrument, uint16_t sample) {
  const SampleHeader* h = QuerySample(instrument, sample);
  return h ? h->panning : 0;
}
uint8_t GetSampleLoopType(uint16_t instrument, uint16_t sample) {
  const SampleHeader* h = QuerySample(instrument, sample);
  return h ? h->loopType : 0;
}
uint32_t GetSampleLoopStart(uint16_t instrument, uint16_t sample) {
  const SampleHeader* h = QuerySample(instrument, sample);
  return h ? h->loopStart : 0;
}
uint32_t GetSampleEnd(uint16_t instrument, uint16_t sample) {
  const SampleHeader* h = QuerySample(instrument, sample);
  return h ? h->sampleEnd : 0;
}
uint8_t GetSample16Bit(uint16_t instrument, uint16_t sample) {
  const SampleHeader* h = QuerySample(instrument, sample);
  return h ? h->is16Bit : 0;
}
uint8_t GetSampleMuted(uint16_t instrument, uint16_t sample) {
  const SampleHeader* h = QuerySample(instrument, sample);
  return h ? h->muted : 0;
}
uint32_t GetSampleReduction(uint16_t instrument, uint16_t sample) {
  const SampleHeader* h = QuerySample(instrument, sample);
  return h ? h->reduction : 0;
}
