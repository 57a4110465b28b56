// The card's ports, registers, memory, timers, interrupts and DMA side.
#include <gtest/gtest.h>

#include "tests/gus/gus_rig.h"

namespace {

using gus_test::CardConfig;
using gus_test::kBase;
using gus_test::Rig;

bool ProbeAt(vpc::Machine& m, uint16_t base) {
  m.Out8(base + 0x103, 0x43);
  m.Out8(base + 0x105, 0);
  m.Out8(base + 0x103, 0x44);
  m.Out8(base + 0x105, 0);
  m.Out8(base + 0x107, 0xAA);
  return m.In8(base + 0x107) == 0xAA;
}

TEST(GusProbe, AnswersOnlyAtConfiguredBases) {
  vpc::Machine m(CardConfig({0x200, 0x210}));
  m.MakeCurrent();
  for (uint16_t base = 0x200; base <= 0x280; base += 0x10) {
    EXPECT_EQ(ProbeAt(m, base), base == 0x200 || base == 0x210) << std::hex << base;
  }
  EXPECT_EQ(m.gusAt(0)->Base(), 0x200);
  EXPECT_EQ(m.gusAt(1)->Base(), 0x210);
  EXPECT_EQ(m.gusAt(0)->Dram()[0], 0xAA);
  EXPECT_EQ(m.gusAt(1)->Dram()[0], 0xAA);
}

TEST(GusProbe, AbsentCardReadsFFAndIgnoresWrites) {
  vpc::Machine m(CardConfig({}));
  m.MakeCurrent();
  EXPECT_EQ(m.gus(), nullptr);
  EXPECT_FALSE(ProbeAt(m, 0x220));
  for (uint16_t p : {0x220, 0x226, 0x228, 0x322, 0x323, 0x325, 0x327}) EXPECT_EQ(m.In8(p), 0xFF) << std::hex << p;
}

TEST(GusMemory, AllOfTheMegabyteIsAddressableAndWraps) {
  Rig r;
  r.Poke(0x00000, 0x11);
  r.Poke(0x3FFFF, 0x22);
  r.Poke(0x40000, 0x33);
  r.Poke(0xFFFFF, 0x44);
  EXPECT_EQ(r.gus.Dram()[0x3FFFF], 0x22);
  EXPECT_EQ(r.gus.Dram()[0x40000], 0x33);
  EXPECT_EQ(r.gus.Dram()[0xFFFFF], 0x44);
  // Address bits above 19 are not there: 0x1F0000 is 0xF0000.
  r.Write16(0x43, 0x1234);
  r.Write8(0x44, 0x1F);
  r.m.Out8(kBase + 0x107, 0x55);
  EXPECT_EQ(r.gus.Dram()[0xF1234], 0x55);
  EXPECT_EQ(r.Peek(0xF1234), 0x55);
  EXPECT_EQ(r.Peek(0xFFFFF), 0x44);
}

TEST(GusRegisters, HighByteWriteKeepsTheLowByte) {
  Rig r;
  r.Write16(0x43, 0x1234);
  r.m.Out8(kBase + 0x103, 0x43);
  r.m.Out8(kBase + 0x105, 0x00);  // as the probe does
  EXPECT_EQ(r.Read16(0x43), 0x0034);
  r.m.Out8(kBase + 0x104, 0x78);
  EXPECT_EQ(r.Read16(0x43), 0x0078);
}

TEST(GusRegisters, VoiceRegistersReadBackAtPlus80) {
  Rig r;
  r.Voice(5);
  r.Write16(0x01, 0x1234);
  r.Address(0x02, 0x4000A);
  r.Address(0x04, 0x12345);
  r.Address(0x0A, 0xFFFFF, 0x1FF);
  r.Write8(0x06, 0x5F);
  r.Write16(0x07, 0x4000);  // ramp start takes the high byte of a word
  r.Write8(0x08, 0xF0);
  r.Write16(0x09, 0xABC0);
  r.Write8(0x0C, 0x1D);
  r.Voice(6);
  r.Write16(0x01, 0x0002);
  r.Voice(5);
  EXPECT_EQ(r.Read16(0x81), 0x1234);
  EXPECT_EQ(r.Read16(0x82), 0x0800);
  EXPECT_EQ(r.Read16(0x83), 0x0A << 9);
  EXPECT_EQ(r.Read16(0x84), (0x12345 >> 7) & 0x1FFF);
  EXPECT_EQ(r.Read16(0x85), (0x12345 & 0x7F) << 9);
  EXPECT_EQ(r.Read16(0x8A), 0x1FFF);
  EXPECT_EQ(r.Read16(0x8B), 0xFFFF);
  EXPECT_EQ(r.Read8(0x86), 0x5F);
  EXPECT_EQ(r.Read8(0x87), 0x40);
  EXPECT_EQ(r.Read8(0x88), 0xF0);
  EXPECT_EQ(r.Read16(0x89), 0xABC0);
  EXPECT_EQ(r.Read8(0x8C), 0x0D);
}

TEST(GusRegisters, ActiveVoicesCountAtLeastFourteen) {
  struct Case {
    uint8_t value;
    int voices;
  };
  for (Case c : {Case{0xC0, 14}, Case{0xCD, 14}, Case{0xCE, 15}, Case{0xCF, 16}, Case{0xDF, 32}, Case{0x1F, 32},
                 Case{0xFF, 32}}) {
    Rig r;
    r.Write8(0x0E, c.value);
    EXPECT_EQ(r.gus.ActiveVoices(), c.voices) << std::hex << int(c.value);
    EXPECT_EQ(r.Read8(0x8E), ((c.voices - 1) | 0xC0));
  }
  EXPECT_NEAR(vpc::Gus::VoiceRate(14), 44100, 0.01);
  EXPECT_NEAR(vpc::Gus::VoiceRate(16), 38587, 1);
  EXPECT_NEAR(vpc::Gus::VoiceRate(32), 19293, 1);
}

// ---------------------------------------------------------------- latches

void ProgramLatches(Rig& r, uint8_t dmaCode, uint8_t irqCode) {
  r.m.Out8(kBase + 0x00F, 5);
  r.m.Out8(kBase, 3);
  r.m.Out8(kBase + 0x00B, 0);
  r.m.Out8(kBase + 0x00F, 0);
  r.m.Out8(kBase, 3);
  r.m.Out8(kBase + 0x00B, dmaCode);
  r.m.Out8(kBase, 0x43);
  r.m.Out8(kBase + 0x00B, irqCode);
  r.m.Out8(kBase + 0x102, 0);
  r.m.Out8(kBase, 9);
  r.m.Out8(kBase + 0x102, 0);
}

TEST(GusLatches, CodesNameLinesAndChannels) {
  const int lines[8] = {-1, 2, 5, 3, 7, 11, 12, 15};
  const int channels[8] = {-1, 1, 3, 5, 6, 7, -1, -1};
  for (uint8_t code = 0; code < 8; ++code) {
    Rig r;
    ProgramLatches(r, code, code);
    EXPECT_EQ(r.gus.LatchedIrqLine(), lines[code]);
    EXPECT_EQ(r.gus.LatchedDmaChannel(), channels[code]);
    EXPECT_EQ(r.m.In8(kBase), 9);
  }
}

// Timer 1 set up as the player does; returns the line's request state after
// one overflow.
bool TimerRaises(uint8_t mix, uint8_t reset, uint8_t irqCode, int line) {
  Rig r;
  ProgramLatches(r, 1, irqCode);
  r.Write8(0x4C, reset);
  r.m.Out8(kBase, mix);
  r.Write8(0x46, 0xF6);
  r.Write8(0x45, 0x04);
  r.m.Out8(kBase + 8, 4);
  r.m.Out8(kBase + 9, 1);
  r.m.SetInterruptFlag(false);
  r.m.Spend(900'000);
  bool status = (r.m.In8(kBase + 6) & 0x04) != 0;
  EXPECT_EQ(status, (reset & 1) != 0);
  return (r.m.pic().Requests() >> line) & 1;
}

TEST(GusInterrupts, LineRaisedOnlyWhenLatchesInterruptsAndLineAllow) {
  EXPECT_TRUE(TimerRaises(0x48, 0x07, 2, 5));
  EXPECT_TRUE(TimerRaises(0x48, 0x07, 5, 11));
  EXPECT_TRUE(TimerRaises(0x48, 0x07, 7, 15));
  EXPECT_FALSE(TimerRaises(0x40, 0x07, 2, 5));  // latches off
  EXPECT_FALSE(TimerRaises(0x48, 0x03, 2, 5));  // card interrupts off
  EXPECT_FALSE(TimerRaises(0x48, 0x06, 2, 5));  // held in reset: no timer
  EXPECT_FALSE(TimerRaises(0x00, 0x07, 2, 5));  // mode of the PC timer
}

struct TimerCounter {
  Rig* rig;
  std::vector<vpc::Nanos> times;
  bool clear = true;
  static void Handler(void* context) {
    auto* t = static_cast<TimerCounter*>(context);
    vpc::Machine& m = t->rig->m;
    if (m.In8(kBase + 6) & 0x04) {
      t->times.push_back(m.Now());
      if (t->clear) {
        m.Out8(kBase + 0x103, 0x45);
        m.Out8(kBase + 0x105, 0x00);
        m.Out8(kBase + 0x105, 0x04);
      }
    }
    m.Out8(0xA0, 0x20);
    m.Out8(0x20, 0x20);
  }
};

void StartCardTimer(Rig& r, TimerCounter& counter, uint8_t count) {
  ProgramLatches(r, 1, 2);  // line 5
  r.Write8(0x4C, 7);
  r.m.Out8(kBase, 0x48);
  r.m.SetVectorEntry(0x0D, InterruptVector{&TimerCounter::Handler, &counter});
  r.m.Out8(0x21, static_cast<uint8_t>(r.m.In8(0x21) & ~0x20));
  r.Write8(0x46, count);
  r.Write8(0x45, 0x04);
  r.m.Out8(kBase + 8, 4);
  r.m.Out8(kBase + 9, 1);
}

TEST(GusTimers, Timer1WithF6InterruptsExactly1250TimesASecond) {
  Rig r;
  TimerCounter counter{&r, {}};
  StartCardTimer(r, counter, 0xF6);
  r.m.Spend(100'000'000);
  size_t before = counter.times.size();
  r.m.Spend(1'000'000'000);
  EXPECT_EQ(counter.times.size() - before, 1250u);
  for (size_t i = 1; i < counter.times.size(); ++i) ASSERT_EQ(counter.times[i] - counter.times[i - 1], 800'000u);
}

TEST(GusTimers, PendingTimerIsNotRaisedAgainUntilCleared) {
  Rig r;
  TimerCounter counter{&r, {}};
  counter.clear = false;
  StartCardTimer(r, counter, 0xF6);
  r.m.Spend(10'000'000);
  EXPECT_EQ(counter.times.size(), 1u);
  EXPECT_TRUE(r.m.In8(kBase + 6) & 0x04);  // reading the status does not clear it
  r.Write8(0x45, 0x00);
  EXPECT_FALSE(r.m.In8(kBase + 6) & 0x04);
  r.Write8(0x45, 0x04);
  r.m.Spend(1'000'000);
  EXPECT_EQ(counter.times.size(), 2u);
}

TEST(GusTimers, Timer2Counts320MicrosecondUnits) {
  Rig r;
  r.Write8(0x4C, 1);
  r.Write8(0x47, 0xFE);  // 2 units: 640 us
  r.Write8(0x45, 0x08);
  r.m.Out8(kBase + 8, 4);
  vpc::Nanos start = r.m.Now();
  r.m.Out8(kBase + 9, 2);
  r.m.RunUntil(start + 639'000);
  EXPECT_EQ(r.m.In8(kBase + 6) & 0x08, 0);
  r.m.RunUntil(start + 641'000);
  EXPECT_EQ(r.m.In8(kBase + 6) & 0x08, 0x08);
  EXPECT_EQ(r.m.In8(kBase + 6) & 0x04, 0);
  r.Write8(0x45, 0x00);
  EXPECT_EQ(r.m.In8(kBase + 6), 0);
  // Stopping the timer: no more overflows.
  r.Write8(0x45, 0x08);
  r.m.Out8(kBase + 9, 0);
  r.m.Spend(5'000'000);
  EXPECT_EQ(r.m.In8(kBase + 6), 0);
}

TEST(GusReset, HoldingResetStopsTimersAndVoicesButKeepsMemory) {
  Rig r;
  TimerCounter counter{&r, {}};
  StartCardTimer(r, counter, 0xF6);
  r.Poke(0x100, 0x5A);
  r.Voice(3);
  r.Write8(0x00, 0x08);
  r.m.Spend(5'000'000);
  size_t seen = counter.times.size();
  EXPECT_GT(seen, 0u);
  r.Write8(0x4C, 0);
  r.m.Spend(5'000'000);
  EXPECT_EQ(counter.times.size(), seen);
  r.Voice(3);
  EXPECT_EQ(r.Read8(0x80) & 0x03, 0x03);
  EXPECT_EQ(r.Read8(0x8D) & 0x03, 0x03);
  EXPECT_EQ(r.m.In8(kBase + 6), 0);
  EXPECT_EQ(r.Peek(0x100), 0x5A);
  // Running again does not restart the timer by itself.
  r.Write8(0x4C, 7);
  r.m.Spend(5'000'000);
  EXPECT_EQ(counter.times.size(), seen);
}

TEST(GusRegisters, ReadsOf8FClearVoiceInterrupts) {
  Rig r;
  r.Start();
  r.Poke(0, 0);
  // Voice 4 runs once through a short sample without loop, with its end
  // interrupt on; voice 9 finishes a ramp with its ramp interrupt on.
  r.PlayLoop(4, 0, 16, 0x400, 0, 7, 0x20);
  r.Voice(9);
  r.Write8(0x06, 0x3F);
  r.Write8(0x07, 0x10);
  r.Write8(0x08, 0x20);
  r.Write16(0x09, 0x1000);
  r.Write8(0x0D, 0x20);
  r.m.Spend(2'000'000);
  EXPECT_EQ(r.m.In8(kBase + 6) & 0x60, 0x60);
  EXPECT_EQ(r.Read8(0x8F), 0x20 | 0x40 | 4);  // voice 4, voice end
  EXPECT_EQ(r.m.In8(kBase + 6) & 0x60, 0x40);
  EXPECT_EQ(r.Read8(0x8F), 0x20 | 0x80 | 9);  // voice 9, ramp end
  EXPECT_EQ(r.m.In8(kBase + 6) & 0x60, 0);
  EXPECT_EQ(r.Read8(0x8F), 0xE0);
}

// ---------------------------------------------------------------- DMA

// Programs 8237 channel `ch` to send `bytes` from physical 90000h.
void ProgramChannel(vpc::Machine& m, int ch, uint32_t bytes) {
  const bool word = ch >= 4;
  const uint16_t addrPort = word ? 0xC0 + 4 * (ch & 3) : 2 * ch;
  const uint16_t countPort = static_cast<uint16_t>(addrPort + (word ? 2 : 1));
  const uint16_t pagePorts[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
  const uint16_t mask = word ? 0xD4 : 0x0A, mode = word ? 0xD6 : 0x0B, flip = word ? 0xD8 : 0x0C;
  uint32_t p = 0x90000;
  uint16_t address = static_cast<uint16_t>(word ? p >> 1 : p);
  uint32_t units = word ? bytes / 2 : bytes;
  m.Out8(mask, static_cast<uint8_t>((ch & 3) | 4));
  m.Out8(flip, 0);
  m.Out8(mode, static_cast<uint8_t>((ch & 3) | 0x48));
  m.Out8(addrPort, static_cast<uint8_t>(address));
  m.Out8(addrPort, static_cast<uint8_t>(address >> 8));
  m.Out8(countPort, static_cast<uint8_t>(units - 1));
  m.Out8(countPort, static_cast<uint8_t>((units - 1) >> 8));
  m.Out8(pagePorts[ch], static_cast<uint8_t>(p >> 16));
  m.Out8(mask, static_cast<uint8_t>(ch & 3));
}

TEST(GusDma, EightBitUploadInvertsEachByteAndReportsTerminalCount) {
  Rig r;
  ProgramLatches(r, 1, 2);  // channel 1, line 5
  r.Write8(0x4C, 7);
  for (int i = 0; i < 1000; ++i) *r.m.At(0x90000 + i) = static_cast<uint8_t>(i * 7);
  ProgramChannel(r.m, 1, 1000);
  r.Write16(0x42, 0x3FC00 >> 4);
  r.Write8(0x41, 0x21 | 0x80);
  // At 650 KB/s 1000 bytes take about 1.5 ms.
  r.m.Spend(500'000);
  EXPECT_EQ(r.m.In8(kBase + 6) & 0x80, 0);
  r.m.Spend(2'000'000);
  EXPECT_EQ(r.m.In8(kBase + 6) & 0x80, 0x80);
  EXPECT_TRUE((r.m.pic().Requests() >> 5) & 1);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(r.gus.Dram()[0x3FC00 + i], static_cast<uint8_t>((i * 7) ^ 0x80)) << i;
  EXPECT_EQ(r.gus.Dram()[0x3FC00 + 1000], 0);
  EXPECT_EQ(r.Read8(0x41) & 0x40, 0x40);  // reports, then clears
  EXPECT_EQ(r.Read8(0x41) & 0x40, 0);
  EXPECT_EQ(r.m.In8(kBase + 6) & 0x80, 0);
}

TEST(GusDma, SixteenBitChannelTakesTheTranslatedAddress) {
  Rig r;
  ProgramLatches(r, 3, 0);  // channel 5
  r.Write8(0x4C, 1);
  for (int i = 0; i < 512; ++i) *r.m.At(0x90000 + i) = static_cast<uint8_t>(i);
  ProgramChannel(r.m, 5, 512);
  uint32_t a = 0x43E00;
  uint32_t translated = (a & 0xC0000) | ((a & 0x3FFFF) >> 1);
  r.Write16(0x42, static_cast<uint16_t>(translated >> 4));
  r.Write8(0x41, 0x04 | 0x01 | 0x40 | 0x80);  // 16-bit data: the high bytes invert
  r.m.Spend(3'000'000);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(r.gus.Dram()[a + i], static_cast<uint8_t>(i ^ ((i & 1) ? 0x80 : 0))) << i;
  EXPECT_EQ(r.m.In8(kBase + 6) & 0x80, 0);  // no interrupt asked for
}

// The later card's DMA start address high (50h): address bits 20-23 in its
// high nibble and bits 0-3 in its low one, around the bits 4-19 of 42h; on
// a 16-bit channel as well, with byte addresses. The first card has no 50h.
TEST(GusDma, LaterCardTakesTheUpperAndLowestAddressBitsFrom50h) {
  struct Case {
    int channel;
    uint8_t dmaCode;
    uint8_t control;
    uint32_t address;
  };
  for (const Case& c : {Case{1, 1, 0x01, 0xA43E05u}, Case{5, 3, 0x05, 0x30000Cu}, Case{1, 1, 0x01, 0xFFFF40u}}) {
    SCOPED_TRACE(c.address);
    vpc::MachineConfig config = gus_test::CardConfig();
    config.gusModel = vpc::CardModel::Later;
    Rig r(config);
    ProgramLatches(r, c.dmaCode, 0);
    for (int i = 0; i < 64; ++i) *r.m.At(0x90000 + i) = static_cast<uint8_t>(i + 1);
    ProgramChannel(r.m, c.channel, 64);
    r.Write8(0x50, static_cast<uint8_t>(((c.address >> 16) & 0xF0) | (c.address & 0x0F)));
    r.Write16(0x42, static_cast<uint16_t>(c.address >> 4));
    r.Write8(0x41, c.control);
    r.m.Spend(3'000'000);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(r.gus.Dram()[c.address + i], static_cast<uint8_t>(i + 1)) << i;
    EXPECT_EQ(r.gus.Dram()[c.address - 1], 0);
    EXPECT_EQ(r.Read8(0x50), static_cast<uint8_t>(((c.address >> 16) & 0xF0) | (c.address & 0x0F)));
  }
}

TEST(GusDma, RateBitsSlowTheTransfer) {
  // 1000 bytes at 650 000 / (rate + 1) bytes a second.
  for (int rate = 0; rate < 4; ++rate) {
    Rig r;
    ProgramLatches(r, 2, 0);  // channel 3
    r.Write8(0x4C, 1);
    ProgramChannel(r.m, 3, 1000);
    r.Write16(0x42, 0);
    vpc::Nanos start = r.m.Now();
    r.Write8(0x41, static_cast<uint8_t>(0x21 | (rate << 3)));
    double seconds = 1000.0 * (rate + 1) / 650000.0;
    r.m.RunUntil(start + static_cast<vpc::Nanos>(seconds * 0.97e9));
    EXPECT_EQ(r.m.In8(kBase + 6) & 0x80, 0) << rate;
    r.m.RunUntil(start + static_cast<vpc::Nanos>(seconds * 1.03e9));
    EXPECT_EQ(r.m.In8(kBase + 6) & 0x80, 0x80) << rate;
  }
}

TEST(GusDma, NoAnswerOnAChannelTheCardIsNotLatchedTo) {
  for (uint8_t code : {0, 6}) {
    Rig r;
    ProgramLatches(r, code, 0);
    r.Write8(0x4C, 1);
    *r.m.At(0x90000) = 0x77;
    ProgramChannel(r.m, 1, 16);
    r.Write16(0x42, 0);
    r.Write8(0x41, 0x21);
    r.m.Spend(5'000'000);
    EXPECT_EQ(r.gus.Dram()[0], 0);
    EXPECT_EQ(r.m.In8(0x08) & 0x02, 0);  // the controller never reached terminal count
  }
}

}  // namespace
