// The 8237 controllers: pacing, terminal count, status, masks, word channels.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/machine.h"

namespace {

// Stands in for the device end of a transfer: it collects the bytes in arrival order, counts
// terminal counts and notes the time of the latest. The machine pointer must be set before a
// transfer can end, because DmaTerminalCount reads the clock through it; Rig does this.
struct Sink : vpc::DmaClient {
  std::vector<uint8_t> bytes;
  int terminalCounts = 0;
  vpc::Nanos terminalAt = 0;
  vpc::Machine* machine = nullptr;
  void DmaWrite(const uint8_t* data, uint32_t n) override { bytes.insert(bytes.end(), data, data + n); }
  void DmaTerminalCount() override {
    ++terminalCounts;
    terminalAt = machine->Now();
  }
};

struct Ports {
  uint16_t address, count, page, status, mask, mode, flipFlop;
};
// Indexed by channel number. Channels 0 to 3 share one controller's status, mask, mode and
// flip-flop ports, and channels 4 to 7 share the other's, so those ports need the channel's low
// two bits to tell which one is meant.
const Ports kPorts[8] = {
    {0x00, 0x01, 0x87, 0x08, 0x0A, 0x0B, 0x0C}, {0x02, 0x03, 0x83, 0x08, 0x0A, 0x0B, 0x0C},
    {0x04, 0x05, 0x81, 0x08, 0x0A, 0x0B, 0x0C}, {0x06, 0x07, 0x82, 0x08, 0x0A, 0x0B, 0x0C},
    {0xC0, 0xC2, 0x8F, 0xD0, 0xD4, 0xD6, 0xD8}, {0xC4, 0xC6, 0x8B, 0xD0, 0xD4, 0xD6, 0xD8},
    {0xC8, 0xCA, 0x89, 0xD0, 0xD4, 0xD6, 0xD8}, {0xCC, 0xCE, 0x8A, 0xD0, 0xD4, 0xD6, 0xD8},
};

struct Rig {
  vpc::Machine m;
  Sink sink;
  // The machine takes its configuration when it is constructed, so a lambda builds one without
  // cards inside the initializer list.
  Rig()
      : m([] {
          vpc::MachineConfig c;
          c.gusBases.clear();
          return c;
        }()) {
    m.MakeCurrent();
    sink.machine = &m;
    // Fills 128 KiB from 80000h. The i >> 8 term makes neighbouring 256-byte blocks differ by one,
    // so data shifted by one block does not compare equal.
    for (uint32_t i = 0; i < 0x20000; ++i) *m.At(0x80000 + i) = static_cast<uint8_t>(i * 5 + (i >> 8));
  }
  // Programs a channel for memory to device from `linear`, `units` units.
  void Program(int ch, uint32_t linear, uint32_t units, uint8_t modeBits = 0x48, bool unmask = true) {
    const Ports& p = kPorts[ch];
    // Masks the channel before changing it, so nothing moves from a half-written address or count.
    // The unmask at the end comes after everything is set, and is left out when the caller wants
    // to inspect the registers.
    m.Out8(p.mask, static_cast<uint8_t>((ch & 3) | 4));
    // Resets the byte flip-flop. Without it the low and high halves written to the address and
    // count ports could be swapped.
    m.Out8(p.flipFlop, 0);
    m.Out8(p.mode, static_cast<uint8_t>((ch & 3) | modeBits));
    // Word channels are given a word address: A4000h >> 1 is 52000h, of which the register keeps
    // 2000h.
    uint32_t a = ch >= 4 ? (linear >> 1) & 0xFFFF : linear & 0xFFFF;
    m.Out8(p.address, static_cast<uint8_t>(a));
    m.Out8(p.address, static_cast<uint8_t>(a >> 8));
    // The controller moves one unit more than the count register says, so units - 1 is written;
    // 65536 units become FFFFh.
    m.Out8(p.count, static_cast<uint8_t>(units - 1));
    m.Out8(p.count, static_cast<uint8_t>((units - 1) >> 8));
    m.Out8(p.page, static_cast<uint8_t>(linear >> 16));
    if (unmask) m.Out8(p.mask, static_cast<uint8_t>(ch & 3));
  }
  std::vector<uint8_t> Memory(uint32_t linear, uint32_t n) {
    return std::vector<uint8_t>(m.At(linear), m.At(linear) + n);
  }
};

TEST(DmaController, TerminalCountAfterTheTransferTime) {
  struct Case {
    int channel;
    uint32_t units;
    double rate;
  };
  const Case cases[] = {
      {1, 1000, 650000.0}, {3, 65536, 650000.0}, {5, 500, 650000.0}, {0, 7, 1000000.0}, {7, 32768, 300000.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    Rig r;
    r.Program(c.channel, 0x90000, c.units);
    // The request rate is in bytes per second, so word channels need their units doubled: 500
    // units on channel 5 are 1000 bytes and take about 1.54 ms at 650000.
    uint32_t bytes = c.units * (c.channel >= 4 ? 2 : 1);
    vpc::Nanos start = r.m.Now();
    r.m.dma().Request(c.channel, &r.sink, c.rate);
    vpc::Nanos duration = static_cast<vpc::Nanos>(bytes * 1e9 / c.rate);
    // Stops one nanosecond short of the computed end, where the transfer must still be incomplete
    // and its status bit clear.
    r.m.RunUntil(start + duration - 1);
    EXPECT_EQ(r.sink.terminalCounts, 0);
    EXPECT_LT(r.sink.bytes.size(), bytes);
    EXPECT_EQ(r.m.In8(kPorts[c.channel].status) & (1 << (c.channel & 3)), 0);
    r.m.RunUntil(start + duration + 2000);
    EXPECT_EQ(r.sink.terminalCounts, 1);
    // The device hears of it after the port access during which it fell due.
    EXPECT_NEAR(static_cast<double>(r.sink.terminalAt - start), static_cast<double>(duration), 1000.0);
    EXPECT_EQ(r.sink.bytes, r.Memory(0x90000, bytes));
    // Status: the bit once, cleared by the read; the channel masked itself.
    uint8_t status = r.m.In8(kPorts[c.channel].status);
    EXPECT_EQ(status & 0x0F, 1 << (c.channel & 3));
    EXPECT_EQ(status & (0x10 << (c.channel & 3)), 0x10 << (c.channel & 3));  // still requested
    EXPECT_EQ(r.m.In8(kPorts[c.channel].status) & 0x0F, 0);
    EXPECT_TRUE(r.m.dma().View(c.channel).masked);
  }
}

TEST(DmaController, NothingMovesWithoutAllConditions) {
  struct Case {
    const char* what;
    bool unmask;
    uint8_t mode;
    bool request;
  };
  // Each case breaks one condition and keeps the others. The 10 ms spent below is far longer than
  // the roughly 0.15 ms that 100 bytes would take.
  const Case cases[] = {
      {"masked", false, 0x48, true},
      {"device to memory", true, 0x44, true},
      {"verify", true, 0x40, true},
      {"not requested", true, 0x48, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.Program(1, 0x90000, 100, c.mode, c.unmask);
    if (c.request) r.m.dma().Request(1, &r.sink, 650000.0);
    r.m.Spend(10'000'000);
    EXPECT_TRUE(r.sink.bytes.empty());
    EXPECT_EQ(r.m.In8(0x08) & 0x0F, 0);
  }
}

TEST(DmaController, MaskPausesAndReleaseStops) {
  Rig r;
  r.Program(3, 0x85000, 4000);
  r.m.dma().Request(3, &r.sink, 650000.0);
  r.m.Spend(2'000'000);
  size_t part = r.sink.bytes.size();
  EXPECT_GT(part, 0u);
  EXPECT_LT(part, 4000u);
  r.m.Out8(0x0A, 3 | 4);  // mask channel 3
  // Counted after the mask write, since bytes may still arrive up to that port access.
  size_t masked = r.sink.bytes.size();
  r.m.Spend(10'000'000);
  EXPECT_EQ(r.sink.bytes.size(), masked);
  r.m.Out8(0x0A, 3);  // unmask: it goes on where it stopped
  r.m.Spend(10'000'000);
  EXPECT_EQ(r.sink.bytes, r.Memory(0x85000, 4000));
  EXPECT_EQ(r.sink.terminalCounts, 1);

  // Release withdraws the device's request, so the transfer stops with no terminal count. After 3
  // ms about 1950 of the 8000 bytes have moved, and those must still match memory from the start.
  Rig s;
  s.Program(6, 0x90000, 4000);
  s.m.dma().Request(6, &s.sink, 650000.0);
  s.m.Spend(3'000'000);
  s.m.dma().Release(6);
  size_t stopped = s.sink.bytes.size();
  s.m.Spend(30'000'000);
  EXPECT_EQ(s.sink.bytes.size(), stopped);
  EXPECT_EQ(s.sink.terminalCounts, 0);
  EXPECT_EQ(s.sink.bytes, s.Memory(0x90000, stopped));
}

TEST(DmaController, RegistersReadBackThroughTheFlipFlop) {
  Rig r;
  // A word channel's address register holds bits 1-16 of the address; with
  // bit 16 clear here, a page bit 0 that counted would show.
  r.Program(5, 0xA4000, 0x1234, 0x48, false);
  // Puts the flip-flop at the low byte, so the two reads of each port come back in low, high
  // order.
  r.m.Out8(0xD8, 0);
  uint8_t lo = r.m.In8(0xC4);
  uint8_t hi = r.m.In8(0xC4);
  EXPECT_EQ(lo | (hi << 8), 0x2000);
  lo = r.m.In8(0xC6);
  hi = r.m.In8(0xC6);
  EXPECT_EQ(lo | (hi << 8), 0x1233);
  EXPECT_EQ(r.m.In8(0x8B), 0x0A);
  EXPECT_EQ(r.m.dma().View(5).linearAddress, 0xA4000u);
  // The word channel's page bit 0 does not count.
  r.m.Out8(0x8B, 0x0B);
  EXPECT_EQ(r.m.dma().View(5).linearAddress, 0xA4000u);
  r.m.Out8(0x8B, 0x0C);
  // Page 0Ch supplies C0000h and the word address 2000h doubles to 4000h, which together give
  // C4000h.
  EXPECT_EQ(r.m.dma().View(5).linearAddress, 0xC4000u);
}

TEST(DmaController, ByteChannelWrapsWithinItsPage) {
  Rig r;
  r.Program(1, 0x8FFF0, 32);
  r.m.dma().Request(1, &r.sink, 650000.0);
  r.m.Spend(1'000'000);
  ASSERT_EQ(r.sink.bytes.size(), 32u);
  // The expected data is joined from two pieces: the last sixteen bytes of the 64 KiB page and
  // then the sixteen at its start.
  std::vector<uint8_t> expect = r.Memory(0x8FFF0, 16);
  std::vector<uint8_t> wrapped = r.Memory(0x80000, 16);
  expect.insert(expect.end(), wrapped.begin(), wrapped.end());
  EXPECT_EQ(r.sink.bytes, expect);
}

}  // namespace

// The counted poll for a terminal count: the answer and the time it comes
// (or the reads run out) are the plain loop's, with other events among the
// reads and limits that are and are not enough.
TEST(DmaController, ACountedPollOfTheStatusEndsAsThePlainLoop) {
  struct Case {
    int channel;
    uint32_t units;
    uint32_t limit;
    bool timer;  // the PC timer's events among the reads
  };
  // 1000 bytes need about 1.54 ms and 6000 bytes about 9.2 ms. The limits 900 and 4000 are the
  // ones meant to run out first, and the single byte covers a bit that appears almost at once.
  const Case cases[] = {{1, 1000, 17000, false}, {1, 1000, 17000, true}, {1, 1000, 900, true},
                        {5, 3000, 50000, true},  {5, 3000, 4000, false}, {3, 1, 10, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel * 1000000 + c.limit);
    // Both variants start from a fresh Rig and take the same steps, so a difference in the results
    // comes from the polling method.
    auto run = [&](bool counted) {
      Rig r;
      if (c.timer) {
        r.m.Out8(0x43, 0x36);
        r.m.Out8(0x40, 0x50);  // about 15 000 a second
        r.m.Out8(0x40, 0x00);
      }
      r.m.Spend(12'345);
      r.Program(c.channel, 0x90000, c.units);
      r.m.dma().Request(c.channel, &r.sink, 650000.0);
      const uint16_t status = kPorts[c.channel].status;
      const auto bit = static_cast<uint8_t>(1u << (c.channel & 3));
      bool seen = false;
      if (counted) {
        seen = r.m.PollWithin(status, bit, bit, c.limit);
      } else {
        for (uint32_t i = 0; i < c.limit && !seen; ++i) seen = (r.m.In8(status) & bit) != 0;
      }
      // A braced list is evaluated from left to right, so the time and byte count are taken before
      // the last status read. That read shows whether the poll already cleared the terminal count
      // bit.
      return std::vector<uint64_t>{seen, r.m.Now(), r.sink.bytes.size(), r.m.In8(status)};
    };
    EXPECT_EQ(run(true), run(false));
  }
}
