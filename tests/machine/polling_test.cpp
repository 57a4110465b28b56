// Skipping the clock over polling loops changes nothing the program sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/machine.h"
#include "platform/platform.h"

namespace {

volatile uint32_t g_ticks = 0;
void CountingHandler(void*) {
  g_ticks = g_ticks + 1;
  PortOut8(0x20, 0x20);
}

// What the program observes: the time of every change it saw.
std::vector<vpc::Nanos> Observe(bool skip) {
  vpc::MachineConfig c;
  c.gusBases.clear();
  c.skipPolling = skip;
  vpc::Machine m(c);
  std::vector<vpc::Nanos> seen;
  m.Run([&] {
    g_ticks = 0;
    SetVector(0x08, InterruptVector{&CountingHandler, nullptr});
    PortOut8(0x43, 0x36);
    PortOut8(0x40, 0xA9);  // about 1000 a second
    PortOut8(0x40, 0x04);
    for (int frame = 0; frame < 20; ++frame) {
      while (PortIn8(0x3DA) & 8) {
      }
      while (!(PortIn8(0x3DA) & 8)) {
      }
      seen.push_back(m.Now());
      // Wait for the next few timer interrupts the way a cue wait does.
      uint32_t start;
      DisableInterrupts();
      start = g_ticks;
      EnableInterrupts();
      for (;;) {
        DisableInterrupts();
        uint32_t now = g_ticks;
        EnableInterrupts();
        if (now >= start + 3) break;
      }
      seen.push_back(m.Now());
    }
  });
  return seen;
}

TEST(Polling, SkippingIsExact) {
  auto slow = Observe(false);
  auto fast = Observe(true);
  ASSERT_EQ(slow.size(), 40u);
  EXPECT_EQ(slow, fast);
}

// ---------------------------------------------------------------- poll calls

struct Wait {
  uint8_t mask;
  uint8_t want;
};

enum class Loop { Plain, PollCall };

// Everything a program polling the status could notice, and where the host
// saw its slices end: one line per event.
std::vector<std::string> g_log;
void Note(const char* what, vpc::Nanos time, unsigned value) {
  g_log.push_back(std::string(what) + " " + std::to_string(time) + " " + std::to_string(value));
}

void LoggingHandler(void*) {
  // The handler reads the status too: its reads are never passed over.
  Note("irq", vpc::Machine::Current()->Now(), PortIn8(0x3DA));
  PortOut8(0x20, 0x20);
}

std::vector<std::string> RunWaits(const std::vector<Wait>& waits, int rounds, Loop loop, bool skip) {
  vpc::MachineConfig c;
  c.gusBases.clear();
  c.skipPolling = skip;
  vpc::Machine m(c);
  g_log.clear();
  m.Start([&] {
    SetVector(0x08, InterruptVector{&LoggingHandler, nullptr});
    PortOut8(0x43, 0x36);
    PortOut8(0x40, 0xA9);  // about 1000 a second: several in every frame
    PortOut8(0x40, 0x04);
    for (int round = 0; round < rounds; ++round) {
      for (const Wait& w : waits) {
        // Every third wait runs with interrupts held off: the timer's
        // requests wait and are taken after it.
        const bool held = round % 3 == 2;
        if (held) DisableInterrupts();
        uint8_t v;
        if (loop == Loop::PollCall) {
          v = PortPollUntil(0x3DA, w.mask, w.want);
        } else {
          while (((v = PortIn8(0x3DA)) & w.mask) != w.want) {
          }
        }
        Note("seen", vpc::Machine::Current()->Now(), v);
        if (held) EnableInterrupts();
      }
    }
  });
  // Slices of an odd length, so that some end in the middle of a wait.
  while (m.RunSlice(1'234'567, false) != vpc::SliceEnd::Ended) Note("slice", m.Now(), 0);
  return g_log;
}

// Each wait's reads, values and times, with the interrupts between them and
// the slices' ends, as the plain loop on a machine that skips nothing.
TEST(Polling, APollCallSeesWhatThePlainLoopSees) {
  struct Case {
    const char* name;
    std::vector<Wait> waits;
    int rounds;  // enough for interrupts and slice ends among the waits
  };
  const Case cases[] = {
      {"retrace end, retrace", {{8, 0}, {8, 8}}, 12},
      {"blank, drawn", {{1, 1}, {1, 0}}, 4000},
      {"retrace, drawn", {{9, 9}, {9, 0}}, 12},
      {"blank outside the retrace, retrace", {{9, 1}, {8, 8}}, 12},
      {"other bits ignored", {{0xF8, 8}, {0xF8, 0}}, 12},
      {"retrace, then nothing to wait for", {{8, 0}, {8, 8}, {0, 0}}, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> reference = RunWaits(c.waits, c.rounds, Loop::Plain, false);
    auto has = [&](const char* what) {
      for (const std::string& line : reference)
        if (line.rfind(what, 0) == 0) return true;
      return false;
    };
    ASSERT_TRUE(has("irq") && has("slice"));
    EXPECT_EQ(RunWaits(c.waits, c.rounds, Loop::PollCall, true), reference);
    EXPECT_EQ(RunWaits(c.waits, c.rounds, Loop::Plain, true), reference);
    EXPECT_EQ(RunWaits(c.waits, c.rounds, Loop::PollCall, false), reference);
  }
}

// Where the status first shows given bits, against a walk over every change.
TEST(Polling, FirstStatusMatchIsTheFirstTimeTheBitsShow) {
  const Wait waits[] = {{8, 8}, {8, 0}, {1, 1}, {1, 0}, {9, 9}, {9, 1}, {9, 0}, {0x10, 0}};
  const vpc::Nanos frame = vpc::Vga::FrameStart(1);
  for (const Wait& w : waits) {
    SCOPED_TRACE(testing::Message() << "mask " << int(w.mask) << " want " << int(w.want));
    for (vpc::Nanos t = 5 * frame; t < 6 * frame + frame / 5; t += 4'999) {
      vpc::Nanos expected = t;
      while ((vpc::Vga::StatusAt(expected) & w.mask) != w.want) expected = vpc::Vga::NextStatusChange(expected);
      ASSERT_EQ(vpc::Vga::FirstStatusMatch(t, w.mask, w.want), expected) << "at " << t;
    }
    // The exact moments of the changes, and the last moment before each.
    for (vpc::Nanos t = vpc::Vga::NextStatusChange(5 * frame); t < 6 * frame; t = vpc::Vga::NextStatusChange(t)) {
      for (vpc::Nanos at : {t - 1, t}) {
        vpc::Nanos expected = at;
        while ((vpc::Vga::StatusAt(expected) & w.mask) != w.want) expected = vpc::Vga::NextStatusChange(expected);
        ASSERT_EQ(vpc::Vga::FirstStatusMatch(at, w.mask, w.want), expected) << "at " << at;
      }
    }
  }
  // Bits the status never shows.
  EXPECT_EQ(vpc::Vga::FirstStatusMatch(frame, 8, 0x88), vpc::kNever);
  EXPECT_EQ(vpc::Vga::FirstStatusMatch(frame, 0x18, 0x10), vpc::kNever);
  EXPECT_EQ(vpc::Vga::FirstStatusMatch(frame, 0, 1), vpc::kNever);
}

}  // namespace
