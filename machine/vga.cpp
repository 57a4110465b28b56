#include "machine/vga.h"

#include "machine/machine.h"

namespace vpc {

// Placeholder until the VGA is built.
Vga::Vga(Machine& machine) : machine_(machine) {}
void Vga::Reset() { mode_ = 0x03; }
void Vga::SetMode(uint8_t mode) { mode_ = mode; }
void Vga::SetFrameListener(FrameListener, FrameFilter) {}
void Vga::ComposeNow(Frame& out) const { out = Frame{}; }
uint8_t Vga::In8(uint16_t) { return 0; }
void Vga::Out8(uint16_t, uint8_t) {}

}  // namespace vpc
