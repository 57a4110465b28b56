// The virtual PC: clock, CPU interrupt flag and vector table, the devices on
// the I/O bus, real-mode memory, and the BIOS and DOS services behind the
// platform layer. Everything here is deterministic.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "machine/zeroed.h"
#include "machine/console.h"
#include "machine/dma.h"
#include "machine/dos.h"
#include "machine/gus.h"
#include "machine/io.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/program_context.h"
#include "machine/scheduler.h"
#include "machine/trace.h"
#include "machine/vga.h"
#include "platform/pc_types.h"

#ifdef __EMSCRIPTEN__
#define HX_OUT_OF_LINE [[gnu::noinline]]
#else
#define HX_OUT_OF_LINE
#endif

namespace vpc {

// The most units a DMA channel moves in one step of its pacing.
constexpr uint32_t kMaxDmaStepUnits = 8192;

struct MachineConfig {
  // Card base ports, as the cards' jumpers set them; empty: no card. The first
  // one is the card that plays; further ones answer the probe as well.
  std::vector<uint16_t> gusBases{0x220};
  // Which card of the family they are (the first: 1 MiB; the later: 16 MiB).
  CardModel gusModel = CardModel::First;
  Nanos portCost = 1000;  // one port access
  Nanos flagCost = 1000;  // one change of the interrupt flag
  double dmaBytesPerSecond = 650000.0;
  // Units a DMA channel moves per step of its pacing at most (1 to
  // kMaxDmaStepUnits): a status poll sees the count fall in steps this large.
  uint32_t dmaStepUnits = 64;
  bool lowPass = true;  // the card's analogue output stage
  // How long the card's output may wait to be rendered while the program
  // leaves the card alone (kShortestRenderInterval to
  // kLongestRenderInterval): it reaches the audio sink in blocks about as
  // long. Shorter blocks reach a listener sooner, longer ones cost less;
  // the sound is the same.
  Nanos renderInterval = Gus::kRenderInterval;
  // The card mixes several frames at a time where it can (and where the
  // processor has wide registers); off, frame by frame (the same sound, for
  // comparison).
  bool vectorMixing = true;
  // Moves the clock straight to the next change while the program
  // demonstrably polls (the retrace status, or the interrupt flag in a loop
  // that waits for an interrupt). Exact: the program sees the same values at
  // the same times; only the number of identical polls differs.
  bool skipPolling = true;
  std::string dosDirectory = ".";
  std::vector<std::string> arguments;  // the DOS program's arguments
  // Files the host offers in the DOS directory when the folder has none of
  // that name (upper-case 8.3 names compare case-insensitively).
  std::map<std::string, std::vector<uint8_t>> builtinFiles;
  // Where the console's lines are mirrored (with ANSI colours); null: nowhere.
  std::FILE* consoleMirror = nullptr;
  bool consoleMirrorColours = true;
};

// Thrown through the program when it ends (DOS exit) or the host stops it
// (natively; the browser build leaves the program without unwinding).
struct ProgramExit {
  int code;
};
struct HostStop {};

// Why a slice of the program's run returned to the host.
enum class SliceEnd { Frame, Time, Ended };

class Machine {
 public:
  static constexpr uint32_t kMemorySize = 0x110000;  // 1 MiB and the area above FFFF:0000
  static constexpr uint16_t kFirstFreeSegment = 0x1000;
  static constexpr uint16_t kConventionalEnd = 0xA000;

  explicit Machine(MachineConfig config);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const MachineConfig& Config() const { return config_; }

  // Returns the machine to the state it had when made: clock at 0, memory,
  // card memory and vectors cleared, every device reset, no DOS blocks or
  // open files. The configuration and the ports' wiring stay. One machine can
  // so serve many short runs (the fuzz targets) without being rebuilt. Not
  // while a program runs on it.
  void PowerOn();
  // Offers a file in the DOS directory as builtinFiles does, replacing one of
  // the same name; files already open keep their contents.
  void OfferFile(const std::string& name, std::vector<uint8_t> bytes);

  // Runs a DOS program on this machine (it becomes the machine the platform
  // layer talks to) to its end and returns its exit code. A program that
  // returns normally ends with code 0. The same as Start and one slice
  // without limits.
  int Run(const std::function<void()>& program);

  // ---- running in slices
  // The hosts run the program a slice at a time and do their own work (show a
  // frame, queue sound, return to the browser) in between. The program is
  // suspended where it stands at the end of a slice and goes on from there;
  // slicing changes nothing the program sees.
  //
  // Loads a program (it starts with the first slice); one still loaded is
  // stopped first.
  void Start(std::function<void()> program);
  // Runs the loaded program until a frame's display starts (with `atFrame`),
  // until `budget` of virtual time has passed (kNever: no limit), or until it
  // ends. Returns at once with Ended when no program is loaded or it ended.
  SliceEnd RunSlice(Nanos budget = kNever, bool atFrame = true);
  // A program is loaded and has neither ended nor been stopped.
  bool ProgramRunning() const { return context_ != nullptr; }
  // Whether the last program was stopped by the host rather than ending.
  bool ProgramStopped() const { return stopped_; }
  // The exit code of the program that ended (0 while none has).
  int ExitCode() const { return exitCode_; }
  // Stops a program suspended between slices (natively HostStop unwinds
  // it); it never ends by itself then, and RunSlice answers Ended.
  void Stop();
  // DOS exit: ends the running program with `code`.
  [[noreturn]] void ExitProgram(int code);
  // Makes this the machine behind the platform layer without running a
  // program (tests that call single operations).
  void MakeCurrent();
  // This thread's machine.
  static Machine* Current() { return current_; }
  // The program's own state on this machine, opaque here and released with
  // the machine: a host that keeps several machines fills it, and the hook it
  // sets is called with it each time a machine becomes current (with null
  // when the current one goes).
  std::shared_ptr<void> programState;
  static void SetProgramStateHook(void (*hook)(void* state));

  // ---- time
  Scheduler& Clock() { return clock_; }
  Nanos Now() const { return clock_.Now(); }
  // Lets time pass: runs due events and, with the flag set, takes interrupts.
  void Spend(Nanos duration);
  // Lets time pass up to an absolute time.
  void RunUntil(Nanos time);

  // ---- CPU
  bool InterruptFlag() const { return interruptFlag_; }
  void SetInterruptFlag(bool on);
  InterruptVector Vector(uint8_t n) const { return vectors_[n]; }
  void SetVectorEntry(uint8_t n, InterruptVector v);
  void CallHandler(InterruptVector v);  // chaining
  // Delivers pending interrupts now if the flag allows.
  void TakeInterrupts();
  int InterruptDepth() const { return depth_; }

  // ---- I/O bus (these are the platform calls: they cost time)
  uint8_t In8(uint16_t port);
  uint16_t In16(uint16_t port);
  void Out8(uint16_t port, uint8_t value);
  void Out16(uint16_t port, uint16_t value);
  // Reads the port until (value & mask) == want (the platform's poll call).
  uint8_t PollUntil(uint16_t port, uint8_t mask, uint8_t want);
  // Reads the port at most `limit` times, until (value & mask) == want;
  // whether it came (the platform's counted poll call).
  bool PollWithin(uint16_t port, uint8_t mask, uint8_t want, uint32_t limit);
  void MapPorts(uint16_t first, uint32_t count, IoDevice* device);
  // Access without cost or trace (for devices and tests).
  uint8_t PeekPort(uint16_t port);

  // ---- memory
  uint8_t* Memory() { return memory_.data(); }
  uint8_t* At(uint32_t linear) { return memory_.data() + (linear % kMemorySize); }

  // ---- devices and services
  Pic& pic() { return pic_; }
  Pit& pit() { return pit_; }
  Dma& dma() { return dma_; }
  Vga& vga() { return vga_; }
  Gus* gus() { return guses_.empty() ? nullptr : guses_.front().get(); }
  Gus* gusAt(size_t i) { return i < guses_.size() ? guses_[i].get() : nullptr; }
  Dos& dos() { return dos_; }
  Console& console() { return console_; }
  Trace& trace() { return trace_; }

  // ---- BIOS
  void BiosSetVideoMode(uint8_t mode);
  bool BiosWait(uint32_t microseconds);
  uint32_t BiosTicks();

  // Called back each time a frame's display starts (inside the program's
  // run: it must not block).
  std::function<void()> onFrame;
  // The display hook of the VGA: onFrame, and the end of a slice that stops
  // at frames.
  void FrameStarted() {
    if (onFrame) onFrame();
    if (sliceAtFrame_) frameDue_ = true;
  }
  // Called when the program marks a point of its run (HostMarker).
  std::function<void(uint32_t)> onMarker;
  void Marker(uint32_t value) {
    trace_.Add(clock_.Now(), TraceKind::Marker, 0, value);
    if (onMarker) onMarker(value);
  }

 private:
  static void BiosClockHandler(void* machine);
  // What a platform call does after its own work: the clock's due events
  // and the interrupts the flag allows. The slice's end is checked after
  // it (SliceCheck), by the call itself.
  void AfterCall();
  // The platform calls' work short of the slice's end: these never suspend
  // the program. Kept out of line in the browser, whose stack unwinding then
  // costs only the calls that may suspend, not everything they call.
  HX_OUT_OF_LINE uint8_t Read8(uint16_t port);
  HX_OUT_OF_LINE uint16_t Read16(uint16_t port);
  HX_OUT_OF_LINE void Write8(uint16_t port, uint8_t value);
  HX_OUT_OF_LINE void Write16(uint16_t port, uint16_t value);
  HX_OUT_OF_LINE void ChangeInterruptFlag(bool on);
  void SkipRetracePoll();
  void SkipMaskedRetracePoll(uint8_t mask, uint8_t want);
  void SkipFlagPoll();
  // How far a skip may move the clock: a call that ends at or after this
  // runs an event or ends the slice.
  Nanos SkipLimit() const { return clock_.NextDue() < sliceEnd_ ? clock_.NextDue() : sliceEnd_; }
  // The end of a slice: back to the host when a frame started or the
  // slice's time is up. Never inside an interrupt handler: the slice ends
  // at the program's first platform call after the handler returns, so the
  // program is never suspended with a handler on its stack (the page's
  // build relies on that to leave the interrupt service as it is).
  void SliceCheck() {
    if (depth_ == 0 && (frameDue_ || clock_.Now() >= sliceEnd_)) EndSlice();
  }
  void EndSlice();
  void ProgramBody();

  // The machine programs run on, one per thread (the host's thread and the
  // program's each have theirs).
  static inline thread_local Machine* current_ = nullptr;
  MachineConfig config_;
  Scheduler clock_;
  ZeroedBytes memory_;
  bool memoryClear_ = true;  // nothing stored in memory_ or the cards' memories yet
  // Port n's device is devices_[portDevice_[n]]; devices_[0] is none.
  std::vector<uint8_t> portDevice_;
  std::vector<IoDevice*> devices_{nullptr};
  IoDevice* Device(uint16_t port) const { return devices_[portDevice_[port]]; }
  bool interruptFlag_ = true;
  bool stiShadow_ = false;
  // Poll detection: platform calls so far, and the state of the current run
  // of identical status reads or of cli/sti pairs.
  uint64_t calls_ = 0;
  uint64_t pollCall_ = ~0ull;
  uint8_t pollValue_ = 0;
  int pollRun_ = 0;
  uint64_t flagCall_ = ~0ull;
  int flagRun_ = 0;
  bool flagLastOn_ = true;
  int depth_ = 0;
  InterruptVector vectors_[256];
  Trace trace_;
  Pic pic_;
  Pit pit_;
  Dma dma_;
  Vga vga_;
  std::vector<std::unique_ptr<Gus>> guses_;
  Dos dos_;
  Console console_;
  // The loaded program and its slice.
  std::function<void()> program_;
  std::unique_ptr<ProgramContext> context_;
  bool inSlice_ = false;
  bool sliceAtFrame_ = false;
  bool frameDue_ = false;
  Nanos sliceEnd_ = kNever;
  SliceEnd sliceReason_ = SliceEnd::Frame;
  bool stopped_ = false;
  int exitCode_ = 0;
  std::exception_ptr failure_;
};

}  // namespace vpc
