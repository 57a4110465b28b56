// Running the program in slices: where a slice ends, that the program goes on
// where it stood, that slicing changes nothing it sees, and stopping it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "intro/intro.h"
#include "machine/machine.h"
#include "platform/platform.h"

namespace {

vpc::MachineConfig NoCard() {
  vpc::MachineConfig c;
  c.gusBases.clear();
  return c;
}

// Waits for `frames` retraces the way the intro does, noting each one's time.
void WaitFrames(int frames, std::vector<vpc::Nanos>* seen) {
  for (int i = 0; i < frames; ++i) {
    while (PortIn8(0x3DA) & 8) {
    }
    while (!(PortIn8(0x3DA) & 8)) {
    }
    if (seen) seen->push_back(vpc::Machine::Current()->Now());
  }
}

TEST(Slices, EachFrameEndsASliceAndTheProgramGoesOnWhereItStood) {
  vpc::Machine m(NoCard());
  std::vector<vpc::Nanos> seen;
  int after = 0;
  m.Start([&] {
    WaitFrames(20, &seen);
    after = 1;
    DosExit(7);
  });
  EXPECT_TRUE(m.ProgramRunning());
  uint64_t frames = m.vga().FrameCount();
  int slices = 0;
  vpc::SliceEnd end;
  while ((end = m.RunSlice()) == vpc::SliceEnd::Frame) {
    ++slices;
    EXPECT_EQ(m.vga().FrameCount(), frames + 1) << "slice " << slices;
    frames = m.vga().FrameCount();
    ASSERT_LT(slices, 100);
  }
  EXPECT_EQ(end, vpc::SliceEnd::Ended);
  EXPECT_GE(slices, 20);
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(m.ExitCode(), 7);
  EXPECT_FALSE(m.ProgramRunning());
  EXPECT_FALSE(m.ProgramStopped());
  EXPECT_EQ(m.RunSlice(), vpc::SliceEnd::Ended);
}

TEST(Slices, ATimeBudgetEndsASliceWithinThatTime) {
  vpc::Machine m(NoCard());
  m.Start([] { BiosWait(0x0001, 0x0000); });  // 65.536 ms with interrupts
  int slices = 0;
  vpc::Nanos last = m.Now();
  while (m.RunSlice(5'000'000, false) == vpc::SliceEnd::Time) {
    ++slices;
    EXPECT_GE(m.Now() - last, 5'000'000u);
    EXPECT_LT(m.Now() - last, 5'000'000u + 1'000'000u);
    last = m.Now();
  }
  EXPECT_EQ(slices, 13);
  EXPECT_EQ(m.ExitCode(), 0);
}

TEST(Slices, SlicingChangesNothingTheProgramSees) {
  // The timer, the retrace and a BIOS wait, traced in one run and in slices
  // of every kind.
  auto program = [] {
    PortOut8(0x43, 0x36);
    PortOut8(0x40, 0xA9);
    PortOut8(0x40, 0x04);
    WaitFrames(10, nullptr);
    BiosWait(0x0000, 30000);
    WaitFrames(5, nullptr);
  };
  auto trace = [&](vpc::Nanos budget, bool atFrame) {
    vpc::Machine m(NoCard());
    m.trace().enabled = true;
    m.Start(program);
    while (m.RunSlice(budget, atFrame) != vpc::SliceEnd::Ended) {
    }
    return m.trace().records;
  };
  auto whole = trace(vpc::kNever, false);
  ASSERT_FALSE(whole.empty());
  for (auto [budget, atFrame] :
       {std::pair{vpc::kNever, true}, {vpc::Nanos{700'000}, false}, {vpc::Nanos{50'000}, true}}) {
    auto sliced = trace(budget, atFrame);
    EXPECT_TRUE(sliced == whole) << "budget " << budget << " at frames " << atFrame;
  }
}

// A timer handler far longer than a slice: 200 port writes of 1 us each.
struct LongService {
  int entries = 0;
  int writes = 0;
  static void Handler(void* context) {
    auto* s = static_cast<LongService*>(context);
    ++s->entries;
    for (int i = 0; i < 200; ++i) {
      PortOut8(0x300, static_cast<uint8_t>(i));
      ++s->writes;
    }
    PortOut8(0x20, 0x20);
  }
};

TEST(Slices, ASliceEndsOnlyOnceTheInterruptHandlerHasReturned) {
  auto program = [](LongService* service) {
    return [service] {
      SetVector(0x08, InterruptVector{&LongService::Handler, service});
      PortOut8(0x43, 0x36);
      PortOut8(0x40, 0xA9);
      PortOut8(0x40, 0x04);
      WaitFrames(6, nullptr);
      BiosWait(0x0000, 20000);
    };
  };
  auto run = [&](vpc::Nanos budget, bool atFrame, int* slices) {
    vpc::Machine m(NoCard());
    m.trace().enabled = true;
    LongService service;
    m.Start(program(&service));
    while (m.RunSlice(budget, atFrame) != vpc::SliceEnd::Ended) {
      ++*slices;
      EXPECT_EQ(m.InterruptDepth(), 0);
      EXPECT_EQ(service.writes, service.entries * 200) << "slice " << *slices;
    }
    EXPECT_GT(service.entries, 50);
    return m.trace().records;
  };
  int none = 0;
  auto whole = run(vpc::kNever, false, &none);
  // Budgets well inside one run of the handler, and frames (which start
  // while it runs too).
  for (auto [budget, atFrame] : {std::pair{vpc::Nanos{30'000}, false}, {vpc::Nanos{150'000}, true}}) {
    int slices = 0;
    auto sliced = run(budget, atFrame, &slices);
    EXPECT_GT(slices, 100);
    EXPECT_TRUE(sliced == whole) << "budget " << budget << " at frames " << atFrame;
  }
}

struct Unwound {
  int* flag;
  ~Unwound() { ++*flag; }
};

TEST(Slices, StoppingASuspendedProgramUnwindsIt) {
  int unwound = 0;
  bool finished = false;
  {
    vpc::Machine m(NoCard());
    m.Start([&] {
      Unwound guard{&unwound};
      WaitFrames(1000, nullptr);
      finished = true;
    });
    EXPECT_EQ(m.RunSlice(), vpc::SliceEnd::Frame);
    EXPECT_EQ(m.RunSlice(), vpc::SliceEnd::Frame);
    m.Stop();
    EXPECT_EQ(unwound, 1);
    EXPECT_TRUE(m.ProgramStopped());
    EXPECT_FALSE(m.ProgramRunning());
    EXPECT_EQ(m.RunSlice(), vpc::SliceEnd::Ended);
    // A new program starts afresh; one left suspended is stopped with the machine.
    m.Start([&] {
      Unwound guard{&unwound};
      WaitFrames(1000, nullptr);
    });
    EXPECT_FALSE(m.ProgramStopped());
    EXPECT_EQ(m.RunSlice(), vpc::SliceEnd::Frame);
  }
  EXPECT_EQ(unwound, 2);
  EXPECT_FALSE(finished);
}

TEST(Slices, AFailureInsideTheProgramReachesTheHost) {
  vpc::Machine m(NoCard());
  m.Start([] {
    WaitFrames(2, nullptr);
    throw std::runtime_error("broken");
  });
  EXPECT_EQ(m.RunSlice(), vpc::SliceEnd::Frame);
  EXPECT_THROW(
      {
        while (m.RunSlice() != vpc::SliceEnd::Ended) {
        }
      },
      std::runtime_error);
  EXPECT_FALSE(m.ProgramRunning());
}

}  // namespace
