// Skipping the clock over polling loops changes nothing the program sees.
#include <gtest/gtest.h>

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

}  // namespace
