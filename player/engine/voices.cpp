// The voice table and the notes that play on in the background.
#include "player/engine/voices.h"

#include "player/device/card.h"
#include "player/engine/effects.h"
#include "player/engine/rows.h"
#include "player/loading/song.h"
#include "player/state.h"

namespace {

constexpr uint8_t kEnvOn = 0x01;
constexpr uint8_t kEnvLoop = 0x04;

inline bool Sounding(const ChannelState& ch) { return ch.outputLevel != 0 || ch.lastOutputLevel != 0; }

// A background note that can no longer be heard: faded out, silent, or at
// the end of a volume envelope that does not loop and ends at nothing.
// Faded out, or at the end of a volume envelope that does not loop and
// ends at nothing.
bool FadedForGood(const ChannelState& ch) { return NoteFadedForGood(ch); }

}  // namespace

bool NoteFadedForGood(const ChannelState& ch) {
  if (ch.fadeoutLevel == 0) return true;
  return (ch.volEnvFlags & kEnvOn) && !(ch.volEnvFlags & kEnvLoop) && ch.volEnvValue == 0 &&
         ch.volEnvSegment + 1 >= ch.volEnvCount;
}

namespace {

bool DiedAway(const ChannelState& bv) {
  if (bv.outputLevel != 0) return false;
  return bv.volume == 0 || FadedForGood(bv);
}

void Release(ChannelState& bv, uint8_t action) {
  switch (action) {
    case kNewNoteCut:
      bv.volume = bv.baseVolume = 0;
      bv.fading = 0;
      break;
    case kNewNoteOff:
      LeaveSustainLoop(bv);
      bv.keyReleased = 1;
      if (bv.autoVibSweepPos != 0xFF) bv.autoVibSweepPos = 0;
      // Without a volume envelope a released note fades out.
      if ((bv.volEnvFlags & kEnvOn) == 0) bv.fading = 1;
      break;
    case kNewNoteFade: bv.fading = 1; break;
    default: break;
  }
}

// The channel's note moves to the background on its voice, its pitch held
// at what the voice plays now.
void LeaveBehind(uint16_t channel) {
  PlayerState& p = *player;
  ChannelState& ch = p.Channels[channel];
  const uint8_t v = ch.voice;
  ChannelState& bv = p.BackgroundVoices[v];
  bv = ch;
  bv.frequency = bv.lastFrequency;
  bv.frequencyFine = bv.lastFine;
  bv.lastBaseFrequency = bv.frequency;
  bv.vibratoMode = bv.vibratoWasOn = 0;
  bv.arpOn = bv.arpWasOn = 0;
  bv.portaOn = 0;
  bv.periodDelta = 0;
  bv.voiceRequest = kVoiceNone;
  bv.startOffset = 0;
  bv.voiceMoved = 0;
  bv.effect = kNoEffect;
  Release(bv, ch.newNoteAction);
  p.Voices[v] = VoiceEntry{kVoiceBackground, static_cast<uint8_t>(channel)};
  ch.voice = kNoVoice;
}

// Whether the note on a voice is over: nothing of it can be heard again
// without a new note. Its sample has played to its end on the card, or it is
// silent for good: faded out, left without a sample, at the end of a volume
// envelope that ends at nothing, or (a note in the background, which no
// effect reaches) at volume 0.
bool NoteOver(const ChannelState& ch, uint8_t voice, bool background) {
  PlayerState& p = *player;
  if (ch.voiceRequest != kVoiceNone || ch.voiceMoved == 1) return false;
  if (background && DiedAway(ch)) return true;
  if (!Sounding(ch) && (ch.startAddress == ch.endAddress || FadedForGood(ch))) return true;
  if (ch.loopMode != kLoopNone || p.cardDetached != 0) return false;
  CardSelectVoice(voice);
  return (CardRead8(kCardRegReadVoiceControl) & kCardVoiceStopped) != 0;
}

// A voice for the channel: a free one; else one whose note is over (a
// background note or another channel's), as good as free; else the quietest
// background note's, never the current voice of a channel whose note still
// sounds. kNoVoice when there is none.
void TakeVoice(uint16_t channel) {
  PlayerState& p = *player;
  ChannelState& ch = p.Channels[channel];
  const uint8_t voices = p.ActiveVoices > kCardVoices ? kCardVoices : p.ActiveVoices;
  int chosen = -1;
  for (uint8_t v = 0; v < voices && chosen < 0; ++v) {
    if (p.Voices[v].use == kVoiceFree || p.Voices[v].use == kVoiceHalting) chosen = v;
  }
  for (uint8_t v = 0; v < voices && chosen < 0; ++v) {
    const VoiceEntry& e = p.Voices[v];
    if (e.use == kVoiceEnding) {
      chosen = v;
    } else if (e.use == kVoiceBackground) {
      if (NoteOver(p.BackgroundVoices[v], v, true)) chosen = v;
    } else if (e.use == kVoiceCurrent && e.owner != channel && e.owner < kChannels) {
      ChannelState& other = p.Channels[e.owner];
      if (other.voice == v && NoteOver(other, v, false)) {
        other.voice = kNoVoice;
        chosen = v;
      }
    }
  }
  uint16_t from = 0;
  if (chosen < 0) {
    uint32_t quietest = 0xFFFFFFFF;
    for (uint8_t v = 0; v < voices; ++v) {
      if (p.Voices[v].use != kVoiceBackground) continue;
      const ChannelState& bv = p.BackgroundVoices[v];
      const uint32_t level = bv.outputLevel > bv.lastOutputLevel ? bv.outputLevel : bv.lastOutputLevel;
      if (level < quietest) {
        quietest = level;
        chosen = v;
      }
    }
  }
  if (chosen < 0) {
    ch.voice = kNoVoice;
    return;
  }
  const ChannelState* before = VoiceRecord(static_cast<uint8_t>(chosen));
  if (before != nullptr) from = before->outputLevel;
  ch.voice = static_cast<uint8_t>(chosen);
  ch.voiceMoved = 1;
  // The voice ramps down from what it plays before the new note starts.
  ch.outputLevel = from;
  ch.lastOutputLevel = from;
  p.Voices[chosen] = VoiceEntry{kVoiceCurrent, static_cast<uint8_t>(channel)};
}

// The sample the note would take from the instrument (the note map's choice).
uint16_t NoteSample(const InstrumentRecord* record, uint8_t note) {
  const InstrumentKeyboard* keyboard = KeyboardOf(const_cast<InstrumentRecord*>(record));
  if (keyboard != nullptr) {
    const int key = note + 12 < kKeyboardKeys ? note + 12 : kKeyboardKeys - 1;
    return keyboard->keySample[key] == kNoKeySample ? record->sampleCount : keyboard->keySample[key];
  }
  InstrumentExtension* extension = ExtensionOf(const_cast<InstrumentRecord*>(record));
  if (extension == nullptr) return 0;
  const uint8_t pair = extension->noteMap[(note > 95 ? 95 : note) >> 1];
  return (note & 1) ? (pair >> 4) : (pair & 0x0F);
}

}  // namespace

void ResetVoices() {
  PlayerState& p = *player;
  const uint16_t channels = EngineChannels();
  for (uint8_t v = 0; v < kCardVoices; ++v) {
    p.Voices[v] = v < channels ? VoiceEntry{kVoiceCurrent, v} : VoiceEntry{kVoiceFree, 0};
    p.BackgroundVoices[v] = ChannelState{};
  }
  for (uint16_t n = 0; n < kChannels; ++n)
    p.Channels[n].voice = n < channels && n < kCardVoices ? static_cast<uint8_t>(n) : kNoVoice;
}

void BeforeNewNote(uint16_t channel) {
  PlayerState& p = *player;
  ChannelState& ch = p.Channels[channel];
  if (ch.voice != kNoVoice && ch.newNoteAction != kNewNoteCut && Sounding(ch)) LeaveBehind(channel);

  // The new note's instrument, sample and note, for the duplicate check.
  const uint16_t instrument = ch.rowInstrument != kNoInstrument ? ch.rowInstrument : ch.instrument;
  const InstrumentRecord* record = InstrumentAt(instrument);
  if (record != nullptr && record->sampleCount != 0) {
    const uint8_t note = static_cast<uint8_t>(ch.noteOctave * 12 + ch.noteSemitone);
    const uint16_t sample = NoteSample(record, note);
    const uint8_t check = SamplesOf(const_cast<InstrumentRecord*>(record))[0].duplicateCheck;
    const uint8_t kind = check & kDuplicateKindMask;
    const uint8_t action = static_cast<uint8_t>((check >> kDuplicateActionShift) & kDuplicateActionMask);
    if (kind != kDuplicateNone) {
      for (uint8_t v = 0; v < kCardVoices; ++v) {
        if (p.Voices[v].use != kVoiceBackground || p.Voices[v].owner != channel) continue;
        ChannelState& bv = p.BackgroundVoices[v];
        if (bv.instrument != instrument) continue;
        if (kind == kDuplicateNote && bv.struckNote != note) continue;
        if (kind == kDuplicateSample && bv.sampleIndex != sample) continue;
        Release(bv, action);
      }
    }
  }
  if (ch.voice == kNoVoice) TakeVoice(channel);
}

void PastNoteAction(uint16_t channel, uint8_t action) {
  PlayerState& p = *player;
  for (uint8_t v = 0; v < kCardVoices; ++v) {
    if (p.Voices[v].use == kVoiceBackground && p.Voices[v].owner == channel) Release(p.BackgroundVoices[v], action);
  }
}

void StepBackgroundVoices() {
  PlayerState& p = *player;
  for (uint8_t v = 0; v < kCardVoices; ++v) {
    if (p.Voices[v].use != kVoiceBackground) continue;
    ChannelState& bv = p.BackgroundVoices[v];
    UpdateRecord(bv);
    if (DiedAway(bv)) {
      p.Voices[v].use = kVoiceEnding;
    } else if (bv.loopMode == kLoopNone && p.cardDetached == 0) {
      // A sample without a loop that the card has played to its end.
      CardSelectVoice(v);
      if (CardRead8(kCardRegReadVoiceControl) & kCardVoiceStopped) p.Voices[v].use = kVoiceEnding;
    }
  }
}

ChannelState* VoiceRecord(uint8_t voice) {
  PlayerState& p = *player;
  if (voice >= kCardVoices) return nullptr;
  switch (p.Voices[voice].use) {
    case kVoiceCurrent: return &p.Channels[p.Voices[voice].owner];
    case kVoiceBackground:
    case kVoiceEnding: return &p.BackgroundVoices[voice];
    default: return nullptr;
  }
}

uint16_t CountVoicesInUse() {
  PlayerState& p = *player;
  uint16_t count = 0;
  DisableInterrupts();
  for (uint8_t v = 0; v < kCardVoices; ++v) {
    const VoiceEntry& e = p.Voices[v];
    if (e.use == kVoiceBackground) {
      ++count;
    } else if (e.use == kVoiceCurrent && e.owner < kChannels && p.Channels[e.owner].voice == v &&
               p.Channels[e.owner].outputLevel != 0) {
      // A sample without a loop that the card has played to its end sounds
      // no more, whatever level its channel keeps.
      const ChannelState& ch = p.Channels[e.owner];
      if (ch.loopMode == kLoopNone && ch.voiceRequest == kVoiceNone && p.cardDetached == 0) {
        CardSelectVoice(v);
        if (CardRead8(kCardRegReadVoiceControl) & kCardVoiceStopped) continue;
      }
      ++count;
    }
  }
  EnableInterrupts();
  return count;
}
