// The card layer: probe, reset traffic, voice count and frequency dividend,
// latch codes, voice address format.
#include <gtest/gtest.h>

#include "machine/machine.h"
#include "player/device/card.h"
#include "player/engine/tables.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"
#include "tests/support/fake_card.h"
#include "tests/support/load_rig.h"

using testing_support::FakeCard;

namespace {

// Builds a machine with no card of its own, so a test decides which base ports answer by attaching
// FakeCard objects or by filling gusBases again. The DOS directory names a path meant not to
// exist, which keeps host files out of the tests.
vpc::MachineConfig Bare() {
  vpc::MachineConfig c;
  c.gusBases.clear();
  c.dosDirectory = "/nonexistent-dos-directory";
  return c;
}

TEST(Probe, FindsTheFirstCardThatAnswers) {
  struct Case {
    const char* what;
    std::vector<uint16_t> cards;
    uint16_t result;
    uint16_t base;
  };
  // The second case creates the card at 210h before the one at 200h, so a result of 200h shows
  // that the probe order decides and not the order of creation. Without a card the result is 1 and
  // the base keeps the 1234h planted below.
  const Case cases[] = {
      {"card at 280h", {0x280}, 0, 0x280},
      {"200h before 210h", {0x210, 0x200}, 0, 0x200},
      {"card at 240h", {0x240}, 0, 0x240},
      {"no card", {}, 1, 0x1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vpc::Machine m(Bare());
    m.MakeCurrent();
    ResetPlayer();
    // Declared after the machine, so the fake cards are destroyed before the machine they refer
    // to. The pointers also keep each card at a fixed address while the vector grows.
    std::vector<std::unique_ptr<FakeCard>> cards;
    for (uint16_t b : c.cards) cards.push_back(std::make_unique<FakeCard>(m, b));
    // Plants recognisable values in the port map. A failed probe must leave them alone, which the
    // else branch checks through status 1 and dramData 6; a successful one must replace them with
    // base plus offset.
    player->GusPorts = GusPortMap{0x1234, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(DetectCard(), c.result);
    EXPECT_EQ(GetCardBase(), c.base);
    if (c.result == 0) {
      EXPECT_EQ(player->GusPorts.status, c.base + 0x006);
      EXPECT_EQ(player->GusPorts.voiceSelect, c.base + 0x102);
      EXPECT_EQ(player->GusPorts.registerSelect, c.base + 0x103);
      EXPECT_EQ(player->GusPorts.dataLow, c.base + 0x104);
      EXPECT_EQ(player->GusPorts.dataHigh, c.base + 0x105);
      EXPECT_EQ(player->GusPorts.dramData, c.base + 0x107);
    } else {
      EXPECT_EQ(player->GusPorts.status, 1);
      EXPECT_EQ(player->GusPorts.dramData, 6);
    }
  }
}

TEST(Probe, MachineCardsAnswer) {
  if (!testing_support::RealCardAnswers()) GTEST_SKIP() << "the card emulation does not answer yet";
  vpc::MachineConfig c = Bare();
  // The higher base is listed first, so finding 230h shows that configuration order does not
  // matter with the machine's own cards either.
  c.gusBases = {0x260, 0x230};
  vpc::Machine m(c);
  m.MakeCurrent();
  EXPECT_EQ(DetectCard(), 0);
  EXPECT_EQ(GetCardBase(), 0x230);
}

TEST(Probe, PortTraffic) {
  vpc::Machine m(Bare());
  m.MakeCurrent();
  FakeCard card(m, 0x240);
  m.trace().enabled = true;
  ASSERT_TRUE(ProbeCard(0x240));
  using K = vpc::TraceKind;
  std::vector<std::tuple<K, uint16_t, uint32_t>> expect;
  // One delay is seven reads of port 300h, where nothing answers in this setup, so each read gives
  // FFh.
  auto delay = [&] {
    for (int i = 0; i < 7; ++i) expect.emplace_back(K::In8, 0x300, 0xFF);
  };
  expect.emplace_back(K::Out8, 0x343, 0x4C);
  delay();
  expect.emplace_back(K::Out8, 0x343, 0x4C);
  delay();
  expect.emplace_back(K::Out8, 0x343, 0x43);
  expect.emplace_back(K::Out16, 0x344, 0);
  expect.emplace_back(K::Out8, 0x343, 0x44);
  expect.emplace_back(K::Out8, 0x345, 0);
  // The presence test proper: registers 43h and 44h set card memory address 0, AAh is written
  // through port 347h, and after six delays, 42 reads, the same byte must come back.
  expect.emplace_back(K::Out8, 0x347, 0xAA);
  for (int i = 0; i < 6; ++i) delay();
  expect.emplace_back(K::In8, 0x347, 0xAA);
  std::vector<std::tuple<K, uint16_t, uint32_t>> got;
  for (const auto& r : m.trace().records) got.emplace_back(r.kind, r.port, r.value);
  // Comparing the complete lists pins the order and number of accesses as well as their values, so
  // an additional delay read also fails the test.
  EXPECT_EQ(got, expect);
}

// The reset's port traffic, written out from the card's programming rules.
std::vector<std::tuple<vpc::TraceKind, uint16_t, uint32_t>> ExpectedReset(uint16_t b, uint8_t activeRegister,
                                                                          int voices, uint8_t dmaLatch,
                                                                          uint8_t irqLatch) {
  using K = vpc::TraceKind;
  std::vector<std::tuple<K, uint16_t, uint32_t>> e;
  auto out = [&](uint16_t off, uint32_t v) { e.emplace_back(K::Out8, b + off, v); };
  // ~0u marks a read whose value is not predicted. The comparison loop in the Reset test checks
  // kind and port for it and skips the value.
  auto in = [&](uint16_t off) { e.emplace_back(K::In8, b + off, ~0u); };
  auto reg8 = [&](uint8_t r, uint8_t v) {
    out(0x103, r);
    out(0x105, v);
  };
  auto read = [&](uint8_t r) {
    out(0x103, r);
    in(0x105);
  };
  reg8(0x4C, 0);
  // Sixty reads of the base port hold the card in reset, and sixty more follow the release. They
  // are the delay, so their number is part of the expected traffic.
  for (int i = 0; i < 60; ++i) in(0);
  reg8(0x4C, 1);
  for (int i = 0; i < 60; ++i) in(0);
  reg8(0x41, 0);
  reg8(0x45, 0);
  reg8(0x49, 0);
  reg8(0x0E, activeRegister);
  in(0x006);
  read(0x41);
  read(0x49);
  read(0x8F);
  // Silences 32 voices from 31 down to 0, whatever the active count is. Value 3 goes to both the
  // wave control register 00h and the volume control register 0Dh.
  for (int v = 31; v >= 0; --v) {
    out(0x102, static_cast<uint32_t>(v));
    reg8(0x00, 3);
    reg8(0x0D, 3);
  }
  out(0x00F, 5);
  out(0x000, 3);
  out(0x00B, 0);
  out(0x00F, 0);
  // Port 00Bh receives both latch codes, and the write to port 000h before it selects which one is
  // meant: 3 for the DMA code, 43h for the IRQ code. Swapping these steps would put a code in the
  // wrong latch.
  out(0x000, 3);
  out(0x00B, dmaLatch);
  out(0x000, 0x43);
  out(0x00B, irqLatch);
  out(0x102, 0);
  out(0x000, 9);
  out(0x102, 0);
  read(0x41);
  read(0x49);
  read(0x8F);
  reg8(0x4C, 7);
  // Unlike the silencing loop, this one runs upwards and stops at the active voice count. The
  // volume goes out as one 16-bit write to port 104h, not as two bytes.
  for (int v = 0; v < voices; ++v) {
    out(0x102, static_cast<uint32_t>(v));
    reg8(0x06, 0x1F);
    out(0x103, 0x09);
    e.emplace_back(K::Out16, b + 0x104, 0x4E20);
  }
  return e;
}

TEST(Reset, PortTrafficVoiceCountAndDividend) {
  struct Case {
    uint16_t usedChannels;
    uint16_t dma;
    uint16_t irq;
    uint8_t activeVoices;
    uint8_t activeRegister;
    uint32_t numerator;
    uint8_t dmaLatch;
    uint8_t irqLatch;
  };
  // Counts below 14 are raised to 14. The active-voice register holds C0h plus the count less one,
  // so 16 voices give CFh. The numerator scales as 50000h * voices / 14, rounded down: 16 voices
  // give 5B6DBh and 32 give B6DB6h.
  const Case cases[] = {
      {4, 1, 5, 14, 0xCD, 0x50000, 1, 2},    {0, 0, 0, 14, 0xCD, 0x50000, 0, 0},  {14, 3, 7, 14, 0xCD, 0x50000, 2, 4},
      {16, 7, 15, 16, 0xCF, 0x5B6DB, 5, 7},  {32, 2, 9, 32, 0xDF, 0xB6DB6, 0, 0}, {32, 5, 12, 32, 0xDF, 0xB6DB6, 3, 6},
      {8, 9, 16, 14, 0xCD, 0x50000, 0, 0},  // out of the tables' range: code 0
      {8, 200, 99, 14, 0xCD, 0x50000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usedChannels);
    SCOPED_TRACE(c.dma);
    vpc::Machine m(Bare());
    m.MakeCurrent();
    ResetPlayer();
    FakeCard card(m, 0x240);
    SetCardBase(0x240);
    SetCardDma(static_cast<uint8_t>(c.dma));
    SetCardIrq(static_cast<uint8_t>(c.irq));
    EXPECT_EQ(player->CardConfig.dmaChannel, c.dma);  // stored as given
    EXPECT_EQ(player->CardConfig.irqLine, c.irq);
    // Set beforehand so that the check for 0 after ResetCard shows the reset clearing it.
    player->CardConfig.dmaPrimed = 1;
    player->VolumeTable[0] = 0;
    player->SongHeader.usedChannels = c.usedChannels;
    m.trace().enabled = true;
    ResetCard();
    EXPECT_EQ(player->ActiveVoices, c.activeVoices);
    EXPECT_EQ(player->FreqNumerator, c.numerator);
    EXPECT_EQ(player->CardConfig.dmaPrimed, 0);
    EXPECT_EQ(card.dmaLatch, c.dmaLatch);
    EXPECT_EQ(card.irqLatch, c.irqLatch);
    auto expect = ExpectedReset(0x240, c.activeRegister, c.activeVoices, c.dmaLatch, c.irqLatch);
    const auto& records = m.trace().records;
    // The sizes must agree before the loop, which indexes the expected list by the record number.
    ASSERT_EQ(records.size(), expect.size());
    for (size_t i = 0; i < records.size(); ++i) {
      const auto& [kind, port, value] = expect[i];
      ASSERT_EQ(records[i].kind, kind) << "record " << i;
      ASSERT_EQ(records[i].port, port) << "record " << i;
      if (value != ~0u) {
        ASSERT_EQ(records[i].value, value) << "record " << i;
      }
    }
  }
}

TEST(Reset, FrequencyDividendFollowsTheVoiceCount) {
  // The card's output rate is inversely proportional to the voice count, so
  // a period gives the same pitch when the dividend grows in proportion.
  for (uint16_t used = 0; used <= 32; ++used) {
    SCOPED_TRACE(used);
    uint32_t voices = used < 14 ? 14 : used;
    // The integer division drops less than one unit out of at least 50000h, about three parts in a
    // million, which is why the 1e-5 tolerance below is enough.
    EXPECT_EQ(FreqNumeratorFor(used), 0x50000u * voices / 14);
    double rateRatio = 14.0 / voices;
    EXPECT_NEAR(FreqNumeratorFor(used) * rateRatio / 0x50000, 1.0, 1e-5);
  }
}

TEST(Registers, AccessConventions) {
  vpc::Machine m(Bare());
  m.MakeCurrent();
  ResetPlayer();
  FakeCard card(m, 0x220);
  m.trace().enabled = true;
  CardSelectVoice(7);
  CardWrite8(0x0C, 0x0F);
  CardWrite16(0x01, 0x1234);
  // The 20-bit address is split across two registers: BCDEh goes to 43h as a word and 0Ah to 44h
  // as a byte. CardPeek must send the address again before it reads port 327h.
  CardPoke(0xABCDE, 0x77);
  EXPECT_EQ(card.dram[0xABCDE], 0x77);
  EXPECT_EQ(CardPeek(0xABCDE), 0x77);
  SilenceVoice(3);
  using K = vpc::TraceKind;
  std::vector<std::tuple<K, uint16_t, uint32_t>> expect = {
      {K::Out8, 0x322, 7},       {K::Out8, 0x323, 0x0C}, {K::Out8, 0x325, 0x0F},    {K::Out8, 0x323, 0x01},
      {K::Out16, 0x324, 0x1234}, {K::Out8, 0x323, 0x43}, {K::Out16, 0x324, 0xBCDE}, {K::Out8, 0x323, 0x44},
      {K::Out8, 0x325, 0x0A},    {K::Out8, 0x327, 0x77}, {K::Out8, 0x323, 0x43},    {K::Out16, 0x324, 0xBCDE},
      {K::Out8, 0x323, 0x44},    {K::Out8, 0x325, 0x0A}, {K::In8, 0x327, 0x77},     {K::Out8, 0x322, 3},
      {K::Out8, 0x323, 0x00},    {K::Out8, 0x325, 3},    {K::Out8, 0x323, 0x0D},    {K::Out8, 0x325, 3},
  };
  std::vector<std::tuple<K, uint16_t, uint32_t>> got;
  for (const auto& r : m.trace().records) got.emplace_back(r.kind, r.port, r.value);
  EXPECT_EQ(got, expect);
}

TEST(Registers, VoiceAddressFormat) {
  // The high word takes the address from bit 7 up and the low word holds the remaining seven bits
  // shifted left by 9. For 12345h that gives 246h and 8A00h.
  EXPECT_EQ(VoiceAddressHigh(0x12345), 0x12345u >> 7);
  EXPECT_EQ(VoiceAddressLow(0x12345), (0x45u & 0x7F) << 9);
  EXPECT_EQ(VoiceAddressHigh(0xFFFFF), 0x1FFF);
  EXPECT_EQ(VoiceAddressLow(0xFFFFF), 0xFE00);
  // For 16-bit samples the top two address bits, the 256 KiB bank, stay in place and the 18 bits
  // below are halved: 4000Ah becomes 40005h, and FFFFEh becomes C0000h + 1FFFFh = DFFFFh.
  uint32_t a = Translate16BitAddress(0x4000A);
  EXPECT_EQ(a, 0x40005u);
  EXPECT_EQ(VoiceAddressHigh(a), 0x0800);
  EXPECT_EQ(VoiceAddressLow(a), 0x0A00);
  EXPECT_EQ(Translate16BitAddress(0xFFFFE), 0xDFFFFu);
}

}  // namespace

namespace {

// Samples a voice moves through in `duration` of virtual time after being
// started with the frequency value for `period` at `usedChannels` channels.
double VoiceSpeed(uint16_t usedChannels, uint32_t period, uint32_t numerator = 0) {
  vpc::MachineConfig c = Bare();
  c.gusBases = {0x220};
  vpc::Machine m(c);
  m.MakeCurrent();
  ResetPlayer();
  player->SongHeader.usedChannels = usedChannels;
  ResetCard();
  // A nonzero numerator replaces the one ResetCard computed, which lets the last check below try a
  // deliberately different dividend.
  uint32_t frequency = (numerator ? numerator : player->FreqNumerator) / period;
  CardSelectVoice(0);
  // Stops the voice before its addresses are loaded. Registers 02h and 03h take the start, 04h and
  // 05h the end, 0Ah and 0Bh the current position; the end at F0000h lies far beyond what these
  // periods cover in half a second.
  CardWrite8(0x00, 3);
  CardWrite16(0x02, VoiceAddressHigh(0));
  CardWrite16(0x03, VoiceAddressLow(0));
  CardWrite16(0x04, VoiceAddressHigh(0xF0000));
  CardWrite16(0x05, VoiceAddressLow(0xF0000));
  CardWrite16(0x0A, VoiceAddressHigh(0));
  CardWrite16(0x0B, VoiceAddressLow(0));
  CardWrite16(0x01, static_cast<uint16_t>(frequency));
  CardWrite8(0x00, 0x08);
  vpc::Nanos start = m.Now();
  // The position has nine fraction bits, so dividing by 512 gives samples.
  double from = m.gus()->VoiceState(0).position / 512.0;
  m.Spend(500'000'000);
  m.gus()->FlushAudio();
  double to = m.gus()->VoiceState(0).position / 512.0;
  // Divides by the measured clock difference instead of the nominal half second, so the speed
  // stays right if more time than that has passed.
  return (to - from) / (static_cast<double>(m.Now() - start) / 1e9);
}

TEST(Reset, NotePitchDoesNotDependOnTheVoiceCount) {
  if (!testing_support::RealCardAnswers()) GTEST_SKIP() << "the card emulation does not answer yet";
  // Periods whose frequency values are large enough that the register's
  // rounding stays below half a percent.
  for (uint32_t period : {214u, 428u, 856u}) {
    SCOPED_TRACE(period);
    // Four channels still run 14 voices, so this is the reference speed that the larger counts are
    // compared with.
    double base = VoiceSpeed(4, period);
    EXPECT_GT(base, 10000.0);
    for (uint16_t used : {14, 15, 17, 20, 24, 28, 30, 31, 32}) {
      SCOPED_TRACE(used);
      EXPECT_NEAR(VoiceSpeed(used, period) / base, 1.0, 0.006);
    }
  }
  // A coarser dividend for 32 voices would play the note some 3.5% flat.
  EXPECT_LT(VoiceSpeed(32, 428, 0xB0001) / VoiceSpeed(4, 428), 0.97);
}

}  // namespace
