// The thin layer between the program and the PC it runs on.
//
// Everything the intro, the screen effects and the player do to the world goes
// through these calls: port input and output, the interrupt flag, the vector
// table, video memory, the load buffer, far pointers into DOS memory, the BIOS
// video and wait services, the DOS file, memory and exit services, the console
// and the program's arguments. Nothing else is reachable from the program.
//
// Each call may let time pass on the PC (a port access takes about a
// microsecond) and, when the interrupt flag is set, interrupts are taken
// between calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc_types.h"

// ---------------------------------------------------------------- ports
uint8_t PortIn8(uint16_t port);
uint16_t PortIn16(uint16_t port);
void PortOut8(uint16_t port, uint8_t value);
void PortOut16(uint16_t port, uint16_t value);
// Reads the port again and again until (value & mask) == want and returns
// the last value read: the same reads at the same times as the loop
// `while ((PortIn8(port) & mask) != want) {}`, interrupts taken between them,
// but the PC may pass over reads that cannot see the awaited value.
uint8_t PortPollUntil(uint16_t port, uint8_t mask, uint8_t want);
// Reads the port at most `limit` times, until (value & mask) == want: the
// same reads at the same times as the loop `for (i = 0; i < limit; ++i) if
// ((PortIn8(port) & mask) == want) break;`, and true when it came; the PC
// may pass over reads that cannot see it.
bool PortPollWithin(uint16_t port, uint8_t mask, uint8_t want, uint32_t limit);

// ---------------------------------------------------------------- interrupts
void DisableInterrupts();  // cli
void EnableInterrupts();   // sti (takes effect after the next call, as on the CPU)
bool InterruptsEnabled();

InterruptVector GetVector(uint8_t number);
void SetVector(uint8_t number, InterruptVector vector);
// Continues in a saved handler, as a far jump or far call into the old vector
// would; used to chain to the handler that was installed before.
void CallVector(InterruptVector vector);

// ---------------------------------------------------------------- memory
// Direct access to real-mode memory (no time passes). Any far pointer is
// valid: the space covers segment FFFFh with offset FFFFh.
uint8_t* FarToHost(FarPtr p);
uint8_t* LinearToHost(uint32_t linear);

uint8_t* VideoMemory();     // A000:0000, 64 KiB
uint8_t* TextMemory();      // B800:0000, 80 x 25 cells of character and attribute
uint8_t* TransferBuffer();  // 9000:0000, 64 KiB

// ---------------------------------------------------------------- BIOS
void BiosSetVideoMode(uint8_t mode);      // int 10h, ah = 00h
bool BiosWait(uint16_t cx, uint16_t dx);  // int 15h, ah = 86h; returns carry
uint32_t BiosTickCount();                 // the count at 0040:006Ch

// ---------------------------------------------------------------- DOS

// Files (read-only). Every call returns a DOS error code, 0 on success.
uint16_t DosOpen(const char* name, uint16_t* handle);
uint16_t DosSeek(uint16_t handle, uint32_t position, uint32_t* newPosition);  // from the start
uint16_t DosRead(uint16_t handle, void* destination, uint16_t count, uint16_t* bytesRead);
uint16_t DosTell(uint16_t handle, uint32_t* position);
uint16_t DosClose(uint16_t handle);

// Memory blocks in paragraphs. On failure *largest holds the largest size
// that would have succeeded (a request for FFFFh paragraphs always fails).
uint16_t DosAllocate(uint16_t paragraphs, uint16_t* segment, uint16_t* largest);
uint16_t DosResize(uint16_t segment, uint16_t paragraphs, uint16_t* largest);
uint16_t DosFree(uint16_t segment);

// Ends the program with an exit code. Does not return.
[[noreturn]] void DosExit(uint8_t code);

// Program arguments: the command tail split at blanks; 1-based like ParamStr.
uint16_t ArgCount();
const char* ArgText(uint16_t index);  // "" beyond the count

// ---------------------------------------------------------------- console
// Text written at the cursor in the current colours, wrapping after column 80
// and scrolling at row 25.
void ConsoleWrite(const char* text, size_t length);
void ConsoleWrite(const char* text);  // zero-terminated
void ConsoleWriteLine(const char* text);
void ConsoleNewLine();
void ConsoleSetTextColour(uint8_t colour);  // 0..15
void ConsoleSetBackground(uint8_t colour);  // 0..15

// ---------------------------------------------------------------- host
// Marks a point of the program's run for the host that watches it (the end
// of a scene, say). Costs no time and changes nothing on the PC.
void HostMarker(uint32_t value);
