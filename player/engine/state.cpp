// The channel records and the engine variables.
#include "player/engine/state.h"

#include "player/engine/tables.h"

// Holds the engine's static state: zeroed channel records, a pointer table in voice order, and
// engine variables preset to full volume.
ChannelState Channels[kChannels];

ChannelState* const ChannelTable[kChannels] = {
    &Channels[0],  &Channels[1],  &Channels[2],  &Channels[3],  &Channels[4],  &Channels[5],
    &Channels[6],  &Channels[7],  &Channels[8],  &Channels[9],  &Channels[10], &Channels[11],
    &Channels[12], &Channels[13], &Channels[14], &Channels[15], &Channels[16], &Channels[17],
    &Channels[18], &Channels[19], &Channels[20], &Channels[21], &Channels[22], &Channels[23],
    &Channels[24], &Channels[25], &Channels[26], &Channels[27], &Channels[28], &Channels[29],
    &Channels[30], &Channels[31]};

EngineStateRecord EngineState = [] {
  // Zeroes every field not set below; while TickIncrement stays 0 the accumulator cannot overflow,
  // so no tick comes.
  EngineStateRecord e{};
  // One bit per channel; UpdateVoices forces level 0 where the bit is clear.
  e.channelMask = 0xFFFFFFFF;
  e.panningEnabled = 1;
  e.speedZeroStops = 1;
  e.globalVolume = 64;
  e.masterVolume = 64;
  e.chainCountdown = 55;
  e.InterruptRate = 1250;
  return e;
}();
