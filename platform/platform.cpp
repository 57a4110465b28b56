// The platform layer on the virtual PC: every call goes to the machine the
// program runs on.
#include "platform/platform.h"

#include <cstring>

#include "machine/machine.h"

namespace {
// Hands each platform call on to the machine that Machine::Current() returns at that moment, so
// this layer holds no state of its own. Ports, interrupts, vectors, memory and BIOS services go to
// the machine itself, files, memory blocks and arguments to its dos(), and text to its console().
// The pointer is used without a test, so a current machine must exist before the first call.
inline vpc::Machine& M() { return *vpc::Machine::Current(); }
}  // namespace

uint8_t PortIn8(uint16_t port) { return M().In8(port); }
uint16_t PortIn16(uint16_t port) { return M().In16(port); }
void PortOut8(uint16_t port, uint8_t value) { M().Out8(port, value); }
void PortOut16(uint16_t port, uint16_t value) { M().Out16(port, value); }
uint8_t PortPollUntil(uint16_t port, uint8_t mask, uint8_t want) { return M().PollUntil(port, mask, want); }
bool PortPollWithin(uint16_t port, uint8_t mask, uint8_t want, uint32_t limit) {
  return M().PollWithin(port, mask, want, limit);
}

void DisableInterrupts() { M().SetInterruptFlag(false); }
void EnableInterrupts() { M().SetInterruptFlag(true); }
bool InterruptsEnabled() { return M().InterruptFlag(); }

InterruptVector GetVector(uint8_t number) { return M().Vector(number); }
void SetVector(uint8_t number, InterruptVector vector) { M().SetVectorEntry(number, vector); }
void CallVector(InterruptVector vector) { M().CallHandler(vector); }

// The linear address is not wrapped at 1 MiB: FFFF:FFFF becomes 10FFEFh, which the machine's
// memory has to cover.
uint8_t* FarToHost(FarPtr p) { return M().At(FarToLinear(p)); }
uint8_t* LinearToHost(uint32_t linear) { return M().At(linear); }
uint8_t* VideoMemory() { return M().At(static_cast<uint32_t>(kVideoSegment) << 4); }
uint8_t* TextMemory() { return M().At(static_cast<uint32_t>(kTextSegment) << 4); }
uint8_t* TransferBuffer() { return M().At(static_cast<uint32_t>(kTransferSegment) << 4); }

void BiosSetVideoMode(uint8_t mode) { M().BiosSetVideoMode(mode); }
// cx is the high word of the wait and dx the low one, in microseconds: cx = 1 and dx = 86A0h make
// 186A0h, a tenth of a second.
bool BiosWait(uint16_t cx, uint16_t dx) { return M().BiosWait((static_cast<uint32_t>(cx) << 16) | dx); }
uint32_t BiosTickCount() { return M().BiosTicks(); }

uint16_t DosOpen(const char* name, uint16_t* handle) { return M().dos().Open(name, handle); }
uint16_t DosSeek(uint16_t handle, uint32_t position, uint32_t* newPosition) {
  return M().dos().Seek(handle, position, newPosition);
}
uint16_t DosRead(uint16_t handle, void* destination, uint16_t count, uint16_t* bytesRead) {
  return M().dos().Read(handle, destination, count, bytesRead);
}
uint16_t DosTell(uint16_t handle, uint32_t* position) { return M().dos().Tell(handle, position); }
uint16_t DosClose(uint16_t handle) { return M().dos().Close(handle); }

uint16_t DosAllocate(uint16_t paragraphs, uint16_t* segment, uint16_t* largest) {
  return M().dos().Allocate(paragraphs, segment, largest);
}
uint16_t DosResize(uint16_t segment, uint16_t paragraphs, uint16_t* largest) {
  return M().dos().Resize(segment, paragraphs, largest);
}
uint16_t DosFree(uint16_t segment) { return M().dos().Free(segment); }

// Declared [[noreturn]], so ExitProgram must not come back; callers have no code for that case.
void DosExit(uint8_t code) { M().ExitProgram(code); }

uint16_t ArgCount() { return M().dos().ArgCount(); }
const char* ArgText(uint16_t index) { return M().dos().ArgText(index); }

void ConsoleWrite(const char* text, size_t length) { M().console().Write(text, length); }
// The length comes from strlen, so the text must be non-null and zero-terminated; the other
// overload also takes text without a terminator.
void ConsoleWrite(const char* text) { M().console().Write(text, std::strlen(text)); }
void ConsoleWriteLine(const char* text) {
  ConsoleWrite(text);
  M().console().NewLine();
}
void ConsoleNewLine() { M().console().NewLine(); }
void ConsoleSetTextColour(uint8_t colour) { M().console().SetTextColour(colour); }
void ConsoleSetBackground(uint8_t colour) { M().console().SetBackground(colour); }

void HostMarker(uint32_t value) { M().Marker(value); }
