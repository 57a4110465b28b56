#include "machine/machine.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vpc {

namespace {

std::atomic<void (*)(void*)> g_programStateHook{nullptr};

// The BIOS's handler for hardware lines nobody claimed: end the interrupt.
void DefaultHardwareHandler(void* context) {
  auto* machine = static_cast<Machine*>(context);
  uint16_t isr = machine->pic().InService();
  if (isr & 0xFF00) machine->pic().Out8(0xA0, 0x20);
  machine->pic().Out8(0x20, 0x20);
}

void DefaultSoftwareHandler(void*) {}

}  // namespace

Machine::Machine(MachineConfig config)
    : config_(std::move(config)),
      memory_(kMemorySize),
      portDevice_(65536, 0),
      pic_(*this),
      pit_(*this),
      dma_(*this),
      vga_(*this),
      dos_(*this),
      console_(*this) {
  MapPorts(0x20, 2, &pic_);
  MapPorts(0xA0, 2, &pic_);
  MapPorts(0x40, 4, &pit_);
  MapPorts(0x00, 0x10, &dma_);
  MapPorts(0x80, 0x10, &dma_);
  MapPorts(0xC0, 0x20, &dma_);
  MapPorts(0x3C0, 0x20, &vga_);

  for (uint16_t base : config_.gusBases) guses_.push_back(std::make_unique<Gus>(*this, base, config_.gusModel));
  PowerOn();
}

void Machine::PowerOn() {
  clock_.Clear();
  // A machine just made starts clear without a pass over its memories.
  const bool fresh = memoryClear_;
  if (!fresh) std::memset(memory_.data(), 0, memory_.size());
  memoryClear_ = false;
  for (int n = 0; n < 256; ++n) {
    bool hardware = (n >= 0x08 && n <= 0x0F) || (n >= 0x70 && n <= 0x77);
    vectors_[n] = InterruptVector{hardware ? &DefaultHardwareHandler : &DefaultSoftwareHandler, this};
  }
  vectors_[0x08] = InterruptVector{&Machine::BiosClockHandler, this};
  interruptFlag_ = true;
  stiShadow_ = false;
  calls_ = 0;
  pollCall_ = ~0ull;
  pollValue_ = 0;
  pollRun_ = 0;
  flagCall_ = ~0ull;
  flagRun_ = 0;
  flagLastOn_ = true;
  depth_ = 0;
  trace_.Clear();

  pic_.Reset();
  pit_.Reset();
  dma_.Reset();
  vga_.Reset();
  for (auto& g : guses_) {
    if (!fresh) std::memset(g->Dram().data(), 0, g->Dram().size());
    g->Reset();
    g->SetLowPass(config_.lowPass);
  }
  dos_.Reset();
  dos_.SetArguments(config_.arguments);
  console_.Reset();
  vga_.SetMode(0x03);
}

void Machine::OfferFile(const std::string& name, std::vector<uint8_t> bytes) {
  config_.builtinFiles[name] = std::move(bytes);
}

Machine::~Machine() {
  Stop();
  if (current_ == this) {
    current_ = nullptr;
    if (auto hook = g_programStateHook.load()) hook(nullptr);
  }
}

void Machine::MakeCurrent() {
  current_ = this;
  if (auto hook = g_programStateHook.load()) hook(programState.get());
}
void Machine::SetProgramStateHook(void (*hook)(void*)) { g_programStateHook = hook; }

int Machine::Run(const std::function<void()>& program) {
  Start(program);
  RunSlice(kNever, false);
  return exitCode_;
}

// ---------------------------------------------------------------- slices

void Machine::Start(std::function<void()> program) {
  Stop();
  MakeCurrent();
  program_ = std::move(program);
  stopped_ = false;
  exitCode_ = 0;
  failure_ = nullptr;
  context_ = std::make_unique<ProgramContext>([this] { ProgramBody(); });
}

void Machine::ProgramBody() {
  // The program may run on a thread of its own: this machine is current
  // there for as long as it runs.
  MakeCurrent();
#ifdef __EMSCRIPTEN__
  // No exceptions here: a DOS exit leaves the context (ExitProgram).
  program_();
#else
  try {
    program_();
  } catch (const ProgramExit& e) {
    exitCode_ = e.code;
  } catch (const HostStop&) {
    stopped_ = true;
  } catch (...) {
    failure_ = std::current_exception();
  }
#endif
}

SliceEnd Machine::RunSlice(Nanos budget, bool atFrame) {
  if (!context_) return SliceEnd::Ended;
  MakeCurrent();
  const Nanos now = clock_.Now();
  inSlice_ = true;
  sliceAtFrame_ = atFrame;
  frameDue_ = false;
  sliceEnd_ = budget >= kNever - now ? kNever : now + budget;
  const bool done = context_->Resume();
  inSlice_ = false;
  sliceAtFrame_ = false;
  frameDue_ = false;
  sliceEnd_ = kNever;
  if (!done) return sliceReason_;
  context_.reset();
  if (failure_) {
    std::exception_ptr failure = failure_;
    failure_ = nullptr;
    std::rethrow_exception(failure);
  }
  if (!stopped_) {
    for (auto& g : guses_) g->FlushAudio();
    console_.FlushMirror();
  }
  return SliceEnd::Ended;
}

void Machine::EndSlice() {
  if (!inSlice_) return;
  sliceReason_ = frameDue_ ? SliceEnd::Frame : SliceEnd::Time;
  inSlice_ = false;
  sliceAtFrame_ = false;
  frameDue_ = false;
  sliceEnd_ = kNever;
  context_->Suspend();
}

void Machine::Stop() {
  if (!context_) return;
  stopped_ = true;
  context_.reset();  // unwinds the suspended program
}

void Machine::ExitProgram(int code) {
#ifdef __EMSCRIPTEN__
  exitCode_ = code;
  if (context_) context_->Leave();
  std::abort();
#else
  throw ProgramExit{code};
#endif
}

void Machine::MapPorts(uint16_t first, uint32_t count, IoDevice* device) {
  size_t index = 0;
  while (index < devices_.size() && devices_[index] != device) ++index;
  if (index == devices_.size()) devices_.push_back(device);
  for (uint32_t i = 0; i < count && first + i < 65536; ++i) portDevice_[first + i] = static_cast<uint8_t>(index);
}

// ---------------------------------------------------------------- time

void Machine::AfterCall() {
  ++calls_;
  Nanos now = clock_.Now();
  if (clock_.NextDue() <= now) clock_.AdvanceTo(now);
  if (interruptFlag_ && !stiShadow_ && pic_.AnyPending()) TakeInterrupts();
}

void Machine::Spend(Nanos duration) { RunUntil(clock_.Now() + duration); }

void Machine::RunUntil(Nanos time) {
  while (clock_.Now() < time) {
    Nanos step = clock_.NextDue();
    if (step > time) step = time;
    // Inside a handler the slice's end waits for the return: no reason to
    // stop there.
    if (step > sliceEnd_ && depth_ == 0) step = sliceEnd_ > clock_.Now() ? sliceEnd_ : clock_.Now() + 1;
    clock_.AdvanceTo(step);
    if (interruptFlag_ && pic_.AnyPending()) TakeInterrupts();
    SliceCheck();
  }
  if (interruptFlag_ && pic_.AnyPending()) TakeInterrupts();
}

// ---------------------------------------------------------------- CPU

void Machine::SetInterruptFlag(bool on) {
  ChangeInterruptFlag(on);
  SliceCheck();
}

void Machine::ChangeInterruptFlag(bool on) {
  if (config_.skipPolling && depth_ == 0) {
    // A run of cli/sti pairs and nothing else: the program waits for an
    // interrupt (reading what the service writes). Pairs that cannot see
    // one are passed over in a stroke.
    flagRun_ = (flagCall_ == calls_ && on != flagLastOn_) ? flagRun_ + 1 : 1;
    flagLastOn_ = on;
    if (!on && flagRun_ >= 9 && !trace_.enabled) SkipFlagPoll();
  }
  interruptFlag_ = on;
  trace_.Add(clock_.Now(), on ? TraceKind::Sti : TraceKind::Cli, 0, 0);
  clock_.SetNow(clock_.Now() + config_.flagCost);
  // An sti inside a handler takes effect only after the return, as the
  // instruction after sti (there: the iret) runs first.
  stiShadow_ = on && depth_ > 0;
  AfterCall();
  stiShadow_ = false;
  flagCall_ = calls_;
}

void Machine::SkipFlagPoll() {
  const Nanos now = clock_.Now();
  const Nanos pair = 2 * config_.flagCost;
  const Nanos due = SkipLimit();
  if (pair == 0 || due == kNever || due <= now + pair || pic_.AnyPending()) return;
  // Whole pairs whose calls end before the next event changes nothing.
  clock_.SetNow(now + (due - now - 1) / pair * pair);
}

void Machine::SkipRetracePoll() {
  const Nanos now = clock_.Now();
  const Nanos cost = config_.portCost;
  if (cost == 0 || now < cost) return;
  // The status as the last read saw it holds until `limit`.
  Nanos limit = Vga::NextStatusChange(now - cost);
  const Nanos stop = SkipLimit();
  if (stop < limit) limit = stop;
  if (limit == kNever || limit <= now + cost) return;
  // The last read before the status changes, an event is due or the slice
  // ends.
  clock_.SetNow(now + (limit - now - 1) / cost * cost);
}

// A poll for given bits of the retrace status: the reads that can neither
// see them nor come after an event or the slice's end change nothing and are
// passed over, straight to the first one that does.
void Machine::SkipMaskedRetracePoll(uint8_t mask, uint8_t want) {
  const Nanos now = clock_.Now();
  const Nanos cost = config_.portCost;
  if (cost == 0 || (interruptFlag_ && pic_.AnyPending())) return;
  // Reads fall at now + k * cost. Read k sees the awaited bits from `match`
  // on; the call that reads at `stop` - cost or later runs an event or ends
  // the slice.
  const Nanos match = Vga::FirstStatusMatch(now, mask, want);
  const Nanos stop = SkipLimit();
  uint64_t reads = kNever;
  if (match != kNever) reads = (match - now + cost - 1) / cost;
  if (stop != kNever) {
    const uint64_t beforeStop = stop <= now + cost ? 0 : (stop - now - 1) / cost;
    if (beforeStop < reads) reads = beforeStop;
  }
  if (reads == 0 || reads == kNever) return;
  clock_.SetNow(now + reads * cost);
  pollRun_ = 0;
}

uint8_t Machine::PollUntil(uint16_t port, uint8_t mask, uint8_t want) {
  const bool skip = port == Vga::kInputStatusPort && config_.skipPolling;
  for (;;) {
    if (skip && depth_ == 0 && !trace_.enabled) SkipMaskedRetracePoll(mask, want);
    const uint8_t v = In8(port);
    if ((v & mask) == want) return v;
  }
}

// A counted poll: after a read of a port whose reads hold, the reads before
// the next event or the slice's end see what it saw and change nothing;
// they are passed over and counted.
bool Machine::PollWithin(uint16_t port, uint8_t mask, uint8_t want, uint32_t limit) {
  IoDevice* d = Device(port);
  const bool skip = d && d->ReadsHold(port) && config_.skipPolling;
  const Nanos cost = config_.portCost;
  while (limit > 0) {
    // An event that runs after the read (as its time passes) may have
    // changed what the next read sees: then that one is read as well.
    const Nanos due = clock_.NextDue();
    const uint8_t v = In8(port);
    --limit;
    if ((v & mask) == want) return true;
    const Nanos now = clock_.Now();
    if (!skip || limit == 0 || cost == 0 || trace_.enabled || due <= now || (interruptFlag_ && pic_.AnyPending()))
      continue;
    const Nanos stop = SkipLimit();
    uint64_t reads = limit;
    if (stop != kNever) reads = std::min<uint64_t>(reads, stop <= now + cost ? 0 : (stop - now - 1) / cost);
    clock_.SetNow(now + reads * cost);
    calls_ += reads;
    limit -= static_cast<uint32_t>(reads);
  }
  return false;
}

void Machine::SetVectorEntry(uint8_t n, InterruptVector v) {
  trace_.Add(clock_.Now(), TraceKind::SetVector, n, 0);
  vectors_[n] = v;
}

void Machine::CallHandler(InterruptVector v) {
  if (v.handler) v.handler(v.context);
}

void Machine::TakeInterrupts() {
  while (interruptFlag_ && pic_.AnyPending()) {
    int line = pic_.Acknowledge();
    if (line < 0) break;
    uint8_t vector = Pic::VectorOf(line);
    // What the handler changes, a polling program sees next: its run of
    // identical polls ends here.
    flagRun_ = 0;
    pollRun_ = 0;
    trace_.Add(clock_.Now(), TraceKind::InterruptEnter, vector, static_cast<uint32_t>(line));
    interruptFlag_ = false;
    ++depth_;
    try {
      CallHandler(vectors_[vector]);
    } catch (...) {
      --depth_;
      interruptFlag_ = true;
      throw;
    }
    --depth_;
    interruptFlag_ = true;  // the return restores the flag as it was
    trace_.Add(clock_.Now(), TraceKind::InterruptLeave, vector, static_cast<uint32_t>(line));
  }
}

// ---------------------------------------------------------------- I/O

uint8_t Machine::In8(uint16_t port) {
  const uint8_t v = Read8(port);
  SliceCheck();
  return v;
}

uint8_t Machine::Read8(uint16_t port) {
  const bool poll = port == Vga::kInputStatusPort && config_.skipPolling && depth_ == 0;
  if (poll && pollCall_ == calls_ && pollRun_ >= 3 && !trace_.enabled) SkipRetracePoll();
  IoDevice* d = Device(port);
  uint8_t v = d ? d->In8(port) : 0xFF;
  trace_.Add(clock_.Now(), TraceKind::In8, port, v);
  clock_.SetNow(clock_.Now() + config_.portCost);
  AfterCall();
  if (poll) {
    pollRun_ = (pollCall_ + 1 == calls_ && v == pollValue_) ? pollRun_ + 1 : 1;
    pollValue_ = v;
    pollCall_ = calls_;
  }
  return v;
}

uint16_t Machine::In16(uint16_t port) {
  const uint16_t v = Read16(port);
  SliceCheck();
  return v;
}

uint16_t Machine::Read16(uint16_t port) {
  IoDevice* d = Device(port);
  uint16_t v = d ? d->In16(port) : 0xFFFF;
  trace_.Add(clock_.Now(), TraceKind::In16, port, v);
  clock_.SetNow(clock_.Now() + config_.portCost);
  AfterCall();
  return v;
}

void Machine::Out8(uint16_t port, uint8_t value) {
  Write8(port, value);
  SliceCheck();
}

void Machine::Write8(uint16_t port, uint8_t value) {
  trace_.Add(clock_.Now(), TraceKind::Out8, port, value);
  if (IoDevice* d = Device(port)) d->Out8(port, value);
  clock_.SetNow(clock_.Now() + config_.portCost);
  AfterCall();
}

void Machine::Out16(uint16_t port, uint16_t value) {
  Write16(port, value);
  SliceCheck();
}

void Machine::Write16(uint16_t port, uint16_t value) {
  trace_.Add(clock_.Now(), TraceKind::Out16, port, value);
  if (IoDevice* d = Device(port)) d->Out16(port, value);
  clock_.SetNow(clock_.Now() + config_.portCost);
  AfterCall();
}

uint8_t Machine::PeekPort(uint16_t port) {
  IoDevice* d = Device(port);
  return d ? d->In8(port) : 0xFF;
}

// ---------------------------------------------------------------- BIOS

void Machine::BiosClockHandler(void* context) {
  auto* m = static_cast<Machine*>(context);
  uint8_t* p = m->At(0x46C);
  uint32_t ticks;
  std::memcpy(&ticks, p, 4);
  ++ticks;
  if (ticks >= 0x1800B0) {  // midnight
    ticks = 0;
    *m->At(0x470) = 1;
  }
  std::memcpy(p, &ticks, 4);
  m->pic().Out8(0x20, 0x20);
}

uint32_t Machine::BiosTicks() {
  uint32_t ticks;
  std::memcpy(&ticks, At(0x46C), 4);
  return ticks;
}

void Machine::BiosSetVideoMode(uint8_t mode) {
  trace_.Add(clock_.Now(), TraceKind::VideoMode, 0, mode);
  vga_.SetMode(mode);
  AfterCall();
  SliceCheck();
}

bool Machine::BiosWait(uint32_t microseconds) {
  trace_.Add(clock_.Now(), TraceKind::BiosWait, 0, microseconds);
  // The BIOS waits with interrupts enabled.
  bool saved = interruptFlag_;
  interruptFlag_ = true;
  RunUntil(clock_.Now() + static_cast<Nanos>(microseconds) * 1000);
  interruptFlag_ = saved;
  return false;
}

}  // namespace vpc
