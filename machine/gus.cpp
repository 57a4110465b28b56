#include "machine/gus.h"

#include "machine/machine.h"

namespace vpc {

// Placeholder until the card is built: reads FFh like an absent card.
Gus::Gus(Machine& machine, uint16_t base) : machine_(machine), base_(base), dram_(1 << 20) {}
void Gus::Reset() {}
void Gus::SetAudioSink(AudioSink) {}
void Gus::SetLowPass(bool) {}
void Gus::FlushAudio() {}
uint8_t Gus::In8(uint16_t) { return 0xFF; }
void Gus::Out8(uint16_t, uint8_t) {}
void Gus::Out16(uint16_t, uint16_t) {}
void Gus::DmaWrite(const uint8_t*, uint32_t) {}
void Gus::DmaTerminalCount() {}

}  // namespace vpc
