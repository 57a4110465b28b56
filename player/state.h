// All of the player's mutable state in one record: the card layer's, the
// loader's and the engine's variables under their own names. The player's
// code reaches the record through `player`; a host that keeps several
// machines gives each its own record and makes it current with its machine.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "player/device/card.h"
#include "player/device/playback.h"
#include "player/engine/state.h"
#include "player/loading/it.h"
#include "player/loading/song.h"
#include "player/loading/xm.h"

constexpr uint16_t kHeaderBufferSize = 1084;

struct PlayerState {
  // ---- card layer: port map, configuration, per-song constants
  GusPortMap GusPorts;  // filled by DetectCard
  CardConfigRecord CardConfig;
  uint8_t ActiveVoices;
  uint32_t FreqNumerator;
  // The line the service was installed on (fixed until stop).
  uint16_t installedLine;
  // Transfers that timed out since the last ResetCard (for tests).
  uint16_t dmaTimeouts;
  // Data flags of the sample being uploaded.
  uint8_t uploadSixteenBit;
  uint8_t uploadToSigned;
  // 1: the exact mode of the player program (SetExactMode): tracker pitch and
  // timing instead of the card-friendly approximations.
  uint8_t exactMode;
  // 1 while a dry run passes interrupts (RunInterrupts): the engine's card
  // accesses are left out.
  uint8_t cardDetached;
  // 1: loads place the samples in card memory without sending their data
  // (SetSampleDataKept).
  uint8_t sampleDataDropped;

  // ---- loading: the song, the row buffer, the loader's and the reader's variables
  SongHeaderRecord SongHeader;
  Cell RowBuffer[kMaxSongChannels];
  uint8_t headerBuffer[kHeaderBufferSize];
  uint16_t loadError;
  uint32_t fileBase;
  uint16_t fileHandle;
  // Segment of the pattern block; 0: none. (The instrument block is the
  // segment of instrumentTable entry 0.)
  uint16_t patternBlock;
  // Internal channel of each file channel, FFh for one that is not used.
  uint16_t channelMap[32];
  uint8_t filePanning;
  uint16_t instrumentPointer[kMaxInstruments];
  uint16_t patternPointer[kMaxPatterns];
  // Where the next packed row goes, and the linear address it must not reach
  // (the end of the pattern block or TransferBuffer's start, the lower).
  FarPtr patternWritePointer;
  uint32_t patternLimit;
  // Per internal channel, the last nonzero effect parameter met, and the
  // file's command of the row being converted.
  uint8_t lastParameter[32];
  uint8_t rowCommand[32];
  // The readers' shared plumbing: the record write pointer and the end of the
  // instrument block, the block held while samples upload, and the S3M
  // header's sample format word.
  FarPtr recordWritePointer;
  uint32_t recordBlockEnd;
  uint16_t sampleBlock;
  uint16_t sampleFormat;
  // The sample PlaceSample placed last, as the file holds it: the bytes of
  // its played part and whether they are 16-bit data (its header now tells
  // how it is stored on the card).
  uint32_t placedFileBytes;
  uint8_t placedFileSixteen;
  // The XM reader: where the patterns begin and the sample data end, the
  // file's channel count, and per channel the last parameter of each effect
  // that keeps its own.
  uint32_t xmPatternsAt;
  uint32_t xmDataEnd;
  uint16_t xmChannels;
  uint8_t xmEffectMemory[kMaxChannels][kXmMemorySlots];
  // Each file order's place in the song's order list, for jumps.
  uint8_t xmOrderMap[256];
  // The IT reader: where the instruments, samples and patterns lie; each
  // sample's header as the song keeps it, with where and how its data are
  // stored; internal channel per file channel (FFh none) and song order per
  // file order; the song flags and the format version the file claims to
  // be compatible with; per file channel the pattern masks and remembered
  // values; per internal channel the last S command and the selected
  // macro; what the card cannot do; the decoded block on its way to the card.
  uint32_t itInstrumentAt[kMaxInstruments];
  uint32_t itSampleAt[kMaxItSamples];
  uint32_t itPatternAt[kMaxPatterns];
  SampleHeader itSampleHeaders[kMaxItSamples];
  uint32_t itSampleDataAt[kMaxItSamples];
  uint32_t itSampleFrames[kMaxItSamples];
  uint8_t itSampleFlags[kMaxItSamples];
  uint8_t itSampleCoding[kMaxItSamples];
  uint8_t itSampleGlobal[kMaxItSamples];
  // Each sample's own traits, its sustain loop in the file's bytes until the
  // sample is placed, in the stored form after; and the end of its loop,
  // which the upload may reach past.
  SampleTraits itTraits[kMaxItSamples];
  uint32_t itLoopEnd[kMaxItSamples];
  uint16_t itSampleCount;
  uint16_t itFlags;
  uint16_t itCompatible;
  uint8_t itChannelMap[kItChannels];
  uint8_t itOrderMap[256];
  uint8_t itMask[kItChannels];
  ItCell itLast[kItChannels];
  uint8_t itLastExtended[kItChannels];
  uint8_t itMacro[kItChannels];
  // Per macro (16 selectable, then 128 fixed): 0 none, 1 a filter, 2 MIDI.
  uint8_t itMacroKind[16 + 128];
  ItUnsupported itUnsupported;
  // The song's message as the file holds it (IT), cut at kMaxSongMessage.
  char songMessage[kMaxSongMessage + 1];
  uint16_t songMessageLength;
  uint8_t itDecoded[0x8000];

  // ---- engine: channel records, engine variables, the song's volume table
  ChannelState Channels[kChannels];
  // The card's voices, and the records of the notes left behind on them.
  VoiceEntry Voices[kCardVoices];
  ChannelState BackgroundVoices[kCardVoices];
  EngineStateRecord EngineState;
  // BaseVolumeTable scaled by the song's gain; built by StartPlayback.
  uint16_t VolumeTable[257];
};

// The current player state, one per thread: each thread that runs a player
// (a machine's program, or a host calling the player between slices) has
// its own choice.
extern constinit thread_local PlayerState* player;

// The record at power-on.
constexpr PlayerState PowerOnPlayerState() {
  PlayerState s{};
  s.GusPorts = GusPortMap{0x220, 0x226, 0x322, 0x323, 0x324, 0x325, 0x327};
  s.CardConfig.basePort = 0x220;
  s.CardConfig.mixInputBits[0] = 1;
  s.CardConfig.mixInputBits[1] = 0;
  s.ActiveVoices = 14;
  s.FreqNumerator = 0x50000;
  s.uploadSixteenBit = 0;
  s.uploadToSigned = 1;

  EngineStateRecord& e = s.EngineState;
  e.channelMask = 0xFFFFFFFF;
  e.channelMaskHigh = 0xFFFFFFFF;
  e.panningEnabled = 1;
  e.speedZeroStops = 1;
  e.globalVolume = 64;
  e.masterVolume = 64;
  e.chainCountdown = kChainInterval;
  e.InterruptRate = 1250;
  return s;
}

// Number of channels the engine services (usedChannels, at most 64).
inline uint16_t EngineChannels() {
  const uint16_t n = player->SongHeader.usedChannels;
  return n > kChannels ? static_cast<uint16_t>(kChannels) : n;
}
