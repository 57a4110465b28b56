// The card's ports, registers and bits are named twice: once for the machine
// that emulates the card and once for the player that programs it. Each pair
// must be the same number, or the player would program a card that the
// machine does not emulate (and the tests of each would not see it).
#include <gtest/gtest.h>

#include "machine/gus_registers.h"
#include "player/device/card.h"

namespace {

namespace gf1 = vpc::gf1;

struct Pair {
  const char* name;
  unsigned player;
  unsigned machine;
};

TEST(CardRegisters, ThePlayersNamesAndTheMachinesAgree) {
  const Pair pairs[] = {
      // ports, from the base
      {"mix control", kCardPortMixControl, gf1::kPortMixControl},
      {"interrupt status", kCardPortIrqStatus, gf1::kPortIrqStatus},
      {"timer control", kCardPortTimerControl, gf1::kPortTimerControl},
      {"timer data", kCardPortTimerData, gf1::kPortTimerData},
      {"latch", kCardPortLatchRegister, gf1::kPortLatch},
      {"register control", kCardPortRegisterControl, gf1::kPortRegisterControl},
      {"voice select", kCardPortVoiceSelect, gf1::kPortVoiceSelect},
      {"register select", kCardPortRegisterSelect, gf1::kPortRegisterSelect},
      {"data low", kCardPortDataLow, gf1::kPortDataLow},
      {"data high", kCardPortDataHigh, gf1::kPortDataHigh},
      {"DRAM data", kCardPortDramData, gf1::kPortDramData},
      // voice registers
      {"voice control", kCardRegVoiceControl, gf1::kRegVoiceControl},
      {"voice control read", kCardRegReadVoiceControl, gf1::kRegVoiceControl | gf1::kRegReadOffset},
      {"frequency", kCardRegFrequency, gf1::kRegFrequency},
      {"loop start high", kCardRegLoopStartHigh, gf1::kRegLoopStartHigh},
      {"loop start low", kCardRegLoopStartLow, gf1::kRegLoopStartLow},
      {"end high", kCardRegEndHigh, gf1::kRegLoopEndHigh},
      {"end low", kCardRegEndLow, gf1::kRegLoopEndLow},
      {"ramp rate", kCardRegRampRate, gf1::kRegRampRate},
      {"ramp start", kCardRegRampStart, gf1::kRegRampStart},
      {"ramp end", kCardRegRampEnd, gf1::kRegRampEnd},
      {"volume", kCardRegVolume, gf1::kRegVolume},
      {"position high", kCardRegAddressHigh, gf1::kRegPositionHigh},
      {"position low", kCardRegAddressLow, gf1::kRegPositionLow},
      {"pan", kCardRegPan, gf1::kRegPan},
      {"ramp control", kCardRegRampControl, gf1::kRegRampControl},
      {"active voices", kCardRegActiveVoices, gf1::kRegActiveVoices},
      {"upper address", kCardRegUpperAddress, gf1::kRegUpperAddress},
      {"fine frequency", kCardRegFineFrequency, gf1::kRegFineFrequency},
      {"voice interrupt source", kCardRegVoiceIrqSource, gf1::kRegVoiceIrqSource | gf1::kRegReadOffset},
      // global registers
      {"DMA control", kCardRegDmaControl, gf1::kRegDmaControl},
      {"DMA address", kCardRegDmaAddress, gf1::kRegDmaAddress},
      {"DRAM low", kCardRegDramLow, gf1::kRegDramLow},
      {"DRAM high", kCardRegDramHigh, gf1::kRegDramHigh},
      {"DMA upper address", kCardRegDmaUpperAddress, gf1::kRegDmaUpperAddress},
      {"timer control register", kCardRegTimerControl, gf1::kRegTimerControl},
      {"timer 1 count", kCardRegTimer1Count, gf1::kRegTimer1Count},
      {"sampling control", kCardRegSamplingControl, gf1::kRegSamplingControl},
      {"reset", kCardRegReset, gf1::kRegReset},
      // bits
      {"mix: line in off", kCardMixLineInOff, gf1::kMixLineInOff},
      {"mix: line out off", kCardMixLineOutOff, gf1::kMixLineOutOff},
      {"mix: latches on", kCardMixLatchesOn, gf1::kMixLatchesOn},
      {"mix: interrupt latch", kCardMixIrqLatch, gf1::kMixSelectIrqLatch},
      {"status: timer 1", kCardIrqTimer1, gf1::kStatusTimer1},
      {"timer select and start", kCardTimerSelectStart, gf1::kTimerSelectStart},
      {"timer 1 start", kCardTimerStart1, gf1::kTimerStart1},
      {"voice: stopped", kCardVoiceStopped, gf1::kCtlStopped},
      {"voice: stop", kCardVoiceStop, gf1::kCtlStop},
      {"voice: 16-bit", kCardVoice16Bit, gf1::kCtlSixteen},
      {"voice: loop", kCardVoiceLoop, gf1::kCtlLoop},
      {"voice: both ways", kCardVoiceBidirectional, gf1::kCtlBidirectional},
      {"voice: halted", kCardVoiceHalt, gf1::kCtlHalted},
      {"ramp: stopped", kCardRampStopped, gf1::kCtlStopped},
      {"ramp: stop", kCardRampStop, gf1::kCtlStop},
      {"ramp: downward", kCardRampDownward, gf1::kCtlDownward},
      {"ramp: halted", kCardRampHalt, gf1::kCtlHalted},
      {"active voices read bits", kCardActiveVoicesBits, gf1::kActiveVoicesReadBits},
      {"DMA: start", kCardDmaStart, gf1::kDmaStart},
      {"DMA: word channel", kCardDmaWordChannel, gf1::kDmaWordChannel},
      {"DMA: interrupt", kCardDmaIrqOn, gf1::kDmaIrqEnable},
      {"DMA: 16-bit data", kCardDmaSixteenBit, gf1::kDmaSixteenData},
      {"DMA: invert top bit", kCardDmaInvertTopBit, gf1::kDmaInvert},
      {"reset: run", kCardResetRun, gf1::kResetRun},
  };
  for (const Pair& p : pairs) EXPECT_EQ(p.player, p.machine) << p.name;
}

}  // namespace
