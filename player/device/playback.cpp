// Starting and stopping playback: the engine's initial state, the interrupt
// service on the card's timer 1 or the PC timer, and the service's head and
// exit.
#include "player/device/playback.h"

#include "player/device/card.h"
#include "player/engine/arithmetic.h"
#include "player/engine/rows.h"
#include "player/engine/service.h"
#include "player/engine/state.h"
#include "player/engine/tables.h"
#include "player/engine/voices.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"

namespace {

constexpr uint16_t kPicMasterCommand = 0x20;
constexpr uint16_t kPicMasterMask = 0x21;
constexpr uint16_t kPicSlaveCommand = 0xA0;
constexpr uint16_t kPicSlaveMask = 0xA1;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint16_t kPitChannel0 = 0x40;
constexpr uint16_t kPitMode = 0x43;
constexpr uint8_t kPitSquareWave = 0x36;
constexpr uint8_t kPcTimerVector = 0x08;

inline uint16_t CardPort(uint16_t offset) { return static_cast<uint16_t>(player->CardConfig.basePort + offset); }

// The vector of the card's interrupt line.
inline uint8_t LineVector(uint16_t line) { return static_cast<uint8_t>(line < 8 ? line + 0x08 : line + 0x68); }

// Whether the card can interrupt on its configured line.
inline bool CardLineUsable(uint16_t line) { return line != 0 && line <= 15 && irqLatchTable[line] != 0; }

uint16_t ReadPicMasks() {
  const uint8_t slave = PortIn8(kPicSlaveMask);
  const uint8_t master = PortIn8(kPicMasterMask);
  return static_cast<uint16_t>((slave << 8) | master);
}

void WritePicMasks(uint16_t masks) {
  PortOut8(kPicMasterMask, static_cast<uint8_t>(masks & 0xFF));
  PortOut8(kPicSlaveMask, static_cast<uint8_t>(masks >> 8));
}

void EndInterrupt() {
  PortOut8(kPicSlaveCommand, kEndOfInterrupt);
  PortOut8(kPicMasterCommand, kEndOfInterrupt);
}

// The channel records' start values and their pan positions on the card.
void PrepareChannels(int8_t panSeparation) {
  for (ChannelState& ch : player->Channels) ch = ChannelState{};
  const uint16_t channels = EngineChannels();
  for (uint16_t n = 0; n < channels; ++n) {
    ChannelState& ch = player->Channels[n];
    const uint8_t code = player->SongHeader.defaultPanning[n];
    uint8_t pan;
    uint8_t panRegister;
    DefaultPan(code, panSeparation, pan, panRegister);
    ch.pan = ch.outputPan = pan;
    ch.instrument = ch.prevInstrument = 0xFF;
    ch.pitchScale = 0x1000;
    ch.period = 0x3580;
    ch.effect = ch.prevEffect = kNoEffect;
    ch.effectParam = ch.paramMemory = 0;
    ch.channelVolume = player->SongHeader.initialChannelVolume[n];
    // Channels beyond the card's voices have none until they strike a note.
    if (n >= kCardVoices) continue;
    CardSelectVoice(static_cast<uint8_t>(n));
    CardWrite8(kCardRegPan, panRegister);
  }
  ResetVoices();
}

}  // namespace

void ServiceInterrupt(void*) {
  EngineStateRecord& e = player->EngineState;
  DisableInterrupts();
  bool count = true;
  if (player->CardConfig.cardTimer != 0) {
    if ((PortIn8(CardPort(kCardPortIrqStatus)) & kCardIrqTimer1) == 0) {
      count = false;
    } else {
      PortOut8(CardPort(kCardPortRegisterSelect), kCardRegTimerControl);
      PortOut8(CardPort(kCardPortDataHigh), 0);
      PortOut8(CardPort(kCardPortDataHigh), kCardTimer1IrqOn);
    }
  }
  if (count && e.paused != 1 && e.dryRun == kDryRunOff) {
    ++e.SyncCounter;
    EngineInterrupt();
  }

  if (player->CardConfig.cardTimer != 0) {
    CardRead8(kCardRegVoiceIrqSource);
    EndInterrupt();
    return;
  }
  if (--e.chainCountdown == 0) {
    e.chainCountdown = kChainInterval;
    CallVector(player->CardConfig.oldTimerVector);  // the old handler ends the interrupt
    return;
  }
  EndInterrupt();
}

void StartPlayback(uint8_t amplification, int8_t panSeparation, uint8_t useCardTimer) {
  EngineStateRecord& e = player->EngineState;
  // Nothing loaded, or already playing: leave everything as it is. A song
  // whose patterns hold no cell still plays: its orders and rows pass in
  // silence, and the clock runs.
  if (e.installed || player->SongHeader.bytesRead == 0) return;

  player->CardConfig.cardTimer = (useCardTimer != 0 && CardLineUsable(player->CardConfig.irqLine)) ? 1 : 0;
  e.InterruptRate = player->CardConfig.cardTimer ? 1250 : 1000;

  const uint16_t channels = EngineChannels();
  const uint16_t voices = channels > kCardVoices ? static_cast<uint16_t>(kCardVoices) : channels;
  // An IT song mixes its voices at the level its own volumes give them,
  // whatever their number: the table as it stands.
  const uint16_t automatic = player->SongHeader.formatCode == kFormatIt ? kFullGain
                                                                         : AmplificationByChannels[voices > 0 ? voices - 1 : 0];
  const uint16_t gain = amplification == 0xFF ? automatic : static_cast<uint16_t>((amplification + 16) & 0xFF);
  BuildVolumeTable(gain);

  e.globalVolume = player->SongHeader.initialGlobalVolume;
  e.speed = e.songSpeed = e.tickCountdown = player->SongHeader.initialSpeed != 0 ? player->SongHeader.initialSpeed : 6;
  e.tempo = player->SongHeader.initialTempo;
  e.songTempo = player->SongHeader.initialTempo;
  ComputeTickIncrement(e.tempo);

  e.TickAccumulator = 0;
  if (player->exactMode == 1) {
    // As the trackers do, the first row sounds at once: the first interrupt
    // is a tick, and it reads row 0 (the player as built reads it on the
    // speed-th tick, a row late).
    e.tickCountdown = 1;
    e.TickAccumulator = 0u - e.TickIncrement;
  }
  e.subTick = 0;
  e.SyncCounter = 0;
  e.channelMask = 0xFFFFFFFF;
  e.channelMaskHigh = 0xFFFFFFFF;
  e.rowCounter = 0;
  e.nextOrder = 1;
  e.vibratoTable = WaveTables[kWaveSine];
  e.tremoloTable = WaveTables[kWaveSine];
  e.vibratoWaveform = 0;
  e.tremoloWaveform = 0;
  e.songLoops = 0;
  e.paused = 0;
  e.delayActive = 0;
  e.delayCount = 0;
  e.delayRow = 0;
  e.delayNext = 0;
  e.rowsStarted = 0;
  e.noteRandom = kNoteRandomSeed;
  e.cursorPattern = kNoRowCursor;
  e.masterVolume = 64;
  // A song stopped in the middle of a break or a song-wide loop must not
  // hand it on to the next start.
  e.breakPending = 0;
  e.breakRow = 0;
  e.breakOrder = 0;
  e.breakGuard = 0;
  e.entryRow = 0;
  e.globalLoopPending = 0;
  e.globalLoopCount = 0;
  e.globalLoopRow = 0;
  e.dryRun = kDryRunOff;

  DisableInterrupts();
  PrepareChannels(panSeparation);

  player->CardConfig.savedMixControl = PortIn8(CardPort(kCardPortMixControl));
  if (player->CardConfig.cardTimer) {
    const uint16_t line = player->CardConfig.irqLine;
    player->installedLine = line;
    PortOut8(CardPort(kCardPortMixControl),
             static_cast<uint8_t>(kCardMixLatchesOn | kCardMixIrqLatch | MixInputBits()));
    PortOut8(CardPort(kCardPortLatchRegister), irqLatchTable[line]);
    WritePicMasks(static_cast<uint16_t>(ReadPicMasks() & ~(1u << line)));
    player->CardConfig.oldTimerVector = GetVector(LineVector(line));
    SetVector(LineVector(line), InterruptVector{ServiceInterrupt, nullptr});
    CardWrite8(kCardRegTimer1Count, kCardTimerCount);
    CardWrite8(kCardRegTimerControl, kCardTimer1IrqOn);
    PortOut8(CardPort(kCardPortTimerControl), kCardTimerSelectStart);
    PortOut8(CardPort(kCardPortTimerData), kCardTimerStart1);
  } else {
    PortOut8(CardPort(kCardPortMixControl), MixInputBits());
    e.chainCountdown = kChainInterval;
    player->CardConfig.oldTimerVector = GetVector(kPcTimerVector);
    SetVector(kPcTimerVector, InterruptVector{ServiceInterrupt, nullptr});
    PortOut8(kPitMode, kPitSquareWave);
    PortOut8(kPitChannel0, static_cast<uint8_t>(kPcTimerDivisor & 0xFF));
    PortOut8(kPitChannel0, static_cast<uint8_t>(kPcTimerDivisor >> 8));
  }
  e.installed = 1;
  EnableInterrupts();
}

void StopPlayback() {
  EngineStateRecord& e = player->EngineState;
  if (!e.installed) return;
  DisableInterrupts();
  PortOut8(CardPort(kCardPortMixControl), static_cast<uint8_t>(player->CardConfig.savedMixControl | MixInputBits()));
  if (player->CardConfig.cardTimer) {
    const uint16_t line = player->installedLine;
    WritePicMasks(static_cast<uint16_t>(ReadPicMasks() | (1u << line)));
    SetVector(LineVector(line), player->CardConfig.oldTimerVector);
    CardWrite8(kCardRegTimerControl, 0);
  } else {
    PortOut8(kPitMode, kPitSquareWave);
    PortOut8(kPitChannel0, 0);
    PortOut8(kPitChannel0, 0);
    SetVector(kPcTimerVector, player->CardConfig.oldTimerVector);
  }
  e.installed = 0;
  e.dryRun = kDryRunOff;
  EnableInterrupts();
  const int channels = EngineChannels();
  const int silenced = player->SongHeader.newNoteActions == 1 ? player->ActiveVoices
                                                                : (channels > kCardVoices ? kCardVoices : channels);
  for (int v = silenced - 1; v >= 0; --v) SilenceVoice(static_cast<uint16_t>(v));
  e.SyncCounter = 0;
}

uint32_t GetSyncCounter() {
  // In a dry run the service counts nothing: the count cannot change under us.
  if (player->EngineState.dryRun != kDryRunOff) return player->EngineState.SyncCounter;
  const bool wasOn = InterruptsEnabled();
  if (wasOn) DisableInterrupts();
  const uint32_t value = player->EngineState.SyncCounter;
  if (wasOn) EnableInterrupts();
  return value;
}
