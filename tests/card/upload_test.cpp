// Sample upload by programmed I/O and by DMA: transfer splits, the warm-up,
// sign conversion, the controller programming.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/machine.h"
#include "player/device/card.h"
#include "player/device/upload.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"
#include "tests/support/load_rig.h"

using testing_support::LoadRig;

namespace {

// The step of 13 repeats after 256 bytes; the i >> 9 term adds one for each 512-byte block, so a
// piece of a split transfer that lands a block off is noticed.
void FillBuffer(uint32_t n, uint8_t seed) {
  uint8_t* b = TransferBuffer();
  for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 9));
}

// Takes a snapshot to compare with later, since programmed I/O converts the samples inside the
// transfer buffer itself.
std::vector<uint8_t> BufferCopy(uint32_t n) { return std::vector<uint8_t>(TransferBuffer(), TransferBuffer() + n); }

struct Transfer {
  uint16_t cardAddressBy16;  // register 42h
  uint16_t count;            // the 8237 count register
};

// The DMA transfers a run started: register 42h and the count programmed.
std::vector<Transfer> Transfers(vpc::Machine& m, uint16_t countPort) {
  // Rebuilds transfers from the port trace in three steps: count bytes arrive low then high, a
  // write to 323h tells whether register 42h is selected, and a word written to 324h while it is
  // selected closes one entry with the latest count. It therefore relies on the count being
  // programmed before the card address.
  std::vector<Transfer> t;
  uint16_t count = 0;
  int countBytes = 0;
  bool select42 = false;
  for (const auto& r : m.trace().records) {
    if (r.kind == vpc::TraceKind::Out8 && r.port == countPort) {
      count = countBytes == 0 ? static_cast<uint16_t>(r.value) : static_cast<uint16_t>(count | (r.value << 8));
      countBytes = (countBytes + 1) % 2;
    }
    if (r.kind == vpc::TraceKind::Out8 && r.port == 0x323) select42 = r.value == 0x42;
    if (r.kind == vpc::TraceKind::Out16 && r.port == 0x324 && select42) {
      t.push_back(Transfer{static_cast<uint16_t>(r.value), count});
    }
  }
  return t;
}

// One upload and the pieces it must be cut into. Card addresses are given as plain byte addresses,
// also for word channels, and the test translates them before comparing.
struct SplitCase {
  const char* what;
  uint32_t address;
  uint16_t length;
  uint8_t channel;
  std::vector<std::pair<uint32_t, uint16_t>> transfers;  // card address, count register
};

TEST(UploadDma, TransfersAndSplits) {
  // A transfer may not cross a 256 KiB bank. From 3FE00h only 512 bytes fit, so 1000 bytes become
  // 512 and 488, with count registers 511 and 487. On a word channel the same pieces are 256 and
  // 244 words, hence 255 and 243. An odd length of 9 is sent as 10 bytes.
  const SplitCase cases[] = {
      {"fits in bank 0", 0x3FC00, 1000, 1, {{0x3FC00, 999}}},
      {"split at the bank end", 0x3FE00, 1000, 1, {{0x3FE00, 511}, {0x40000, 487}}},
      {"odd length rounds up", 0x100, 9, 3, {{0x100, 9}}},
      // 10000h bytes do not fit one count: the last 32 bytes go on their
      // own, from a start address the card can take.
      {"FFFFh bytes", 0x20, 0xFFFF, 1, {{0x20, 0xFFDF}, {0x10000, 0x1F}}},
      {"FFFFh bytes up to a bank end", 0x30000, 0xFFFF, 1, {{0x30000, 0xFFDF}, {0x3FFE0, 0x1F}}},
      {"FFFFh bytes split at a bank", 0x38000, 0xFFFF, 3, {{0x38000, 0x7FFF}, {0x40000, 0x7FDF}, {0x47FE0, 0x1F}}},
      {"FFFFh bytes on a word channel", 0x40, 0xFFFF, 6, {{0x40, 0x7FEF}, {0x10020, 0x0F}}},
      {"word channel", 0x3FE00, 1000, 5, {{0x3FE00, 255}, {0x40000, 243}}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.what);
    LoadRig rig;
    player->CardConfig.dmaChannel = c.channel;
    player->CardConfig.dmaUpload = 1;
    // Marks the warm-up as already done, so the trace holds just the sample's own transfers.
    player->CardConfig.dmaPrimed = 1;
    // These tests do not run ResetCard here, so the fake card's DMA latch is set by hand to match
    // the channel.
    rig.fake->dmaLatch = DmaLatchCode(player->CardConfig.dmaChannel);
    FillBuffer(0x10000, 3);
    std::vector<uint8_t> data = BufferCopy(c.length);
    rig.machine->trace().enabled = true;
    UploadSample(c.address, c.length, 0, 1);
    EXPECT_EQ(player->dmaTimeouts, 0);
    std::vector<Transfer> got = Transfers(*rig.machine, dmaPortTable[c.channel].count);
    ASSERT_EQ(got.size(), c.transfers.size());
    for (size_t i = 0; i < got.size(); ++i) {
      uint32_t a = c.transfers[i].first;
      // Word channels use the halved address format: 3FE00h becomes 1FF00h, and register 42h then
      // gets 1FF0h.
      if (c.channel >= 4) a = Translate16BitAddress(a);
      EXPECT_EQ(got[i].cardAddressBy16, a >> 4) << i;
      EXPECT_EQ(got[i].count, c.transfers[i].second) << i;
    }
    for (uint32_t i = 0; i < c.length; ++i) {
      // The upload asked for signed data, so each 8-bit sample arrives with its top bit flipped.
      ASSERT_EQ(rig.CardByte(c.address + i), data[i] ^ 0x80) << "byte " << i;
    }
  }
}

TEST(UploadDma, ControllerProgramming) {
  struct Case {
    uint8_t channel;
    uint8_t mode;
    uint16_t address;
    uint8_t page;
    uint8_t control;
  };
  // The mode is 48h plus the channel's low two bits. The buffer lies at 90000h: a byte channel
  // gets page 09h with address 0, while a word channel gets the halved address, 8000h. Control
  // byte A5h differs from A1h by bit 2, set for the word channels.
  const Case cases[] = {
      {1, 0x49, 0x0000, 0x09, 0xA1},
      {3, 0x4B, 0x0000, 0x09, 0xA1},
      {5, 0x49, 0x8000, 0x09, 0xA5},
      {7, 0x4B, 0x8000, 0x09, 0xA5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.channel));
    LoadRig rig;
    player->CardConfig.dmaChannel = c.channel;
    player->CardConfig.dmaUpload = 1;
    player->CardConfig.dmaPrimed = 1;
    rig.fake->dmaLatch = DmaLatchCode(player->CardConfig.dmaChannel);
    FillBuffer(64, 1);
    rig.machine->trace().enabled = true;
    UploadSample(0x40, 64, 0, 1);
    const DmaPortSet& p = dmaPortTable[c.channel];
    std::vector<std::pair<uint16_t, uint32_t>> dma;
    for (const auto& r : rig.machine->trace().records) {
      if (r.kind != vpc::TraceKind::Out8) continue;
      if (r.port == p.mask || r.port == p.flipFlop || r.port == p.mode || r.port == p.address || r.port == p.count ||
          r.port == p.page) {
        dma.emplace_back(r.port, r.value);
      }
    }
    uint8_t sub = c.channel & 3;
    // The count is in units, less one: 64 bytes are 63 on a byte channel and 31 as words. Both fit
    // in the low byte, so the high count byte is 0.
    uint16_t units = c.channel >= 4 ? 31 : 63;
    std::vector<std::pair<uint16_t, uint32_t>> expect = {
        {p.mask, sub | 4u},
        {p.flipFlop, 0},
        {p.mode, c.mode},
        {p.address, c.address & 0xFFu},
        {p.address, c.address >> 8u},
        {p.count, units & 0xFFu},
        {p.count, 0},
        {p.page, c.page},
        {p.mask, sub},
    };
    // The order matters as much as the values: mask first, flip-flop before the two-byte
    // registers, unmask last.
    EXPECT_EQ(dma, expect);
    // The control register write comes last among the card's register writes, because it is what
    // starts the card's side of the transfer.
    EXPECT_EQ(rig.fake->writes.back().reg, 0x41);
    EXPECT_EQ(rig.fake->writes.back().value, c.control);
    // Interrupts stay off from the first controller write to the end of the wait.
    bool off = false;
    for (const auto& r : rig.machine->trace().records) {
      if (r.kind == vpc::TraceKind::Cli) off = true;
      if (r.kind == vpc::TraceKind::Sti) off = false;
      if (r.kind == vpc::TraceKind::Out8 && r.port == p.mask) {
        EXPECT_TRUE(off);
      }
      if (r.kind == vpc::TraceKind::In8 && r.port == p.status) {
        EXPECT_TRUE(off);
      }
    }
  }
}

TEST(UploadDma, WarmUpRunsOncePerReset) {
  LoadRig rig;
  player->CardConfig.dmaChannel = 1;
  player->CardConfig.dmaUpload = 1;
  player->SongHeader.usedChannels = 4;
  // Clears dmaPrimed, so the first upload after it has to run the warm-up and the second must not
  // repeat it.
  ResetCard();
  EXPECT_EQ(player->CardConfig.dmaPrimed, 0);
  rig.machine->trace().enabled = true;
  FillBuffer(100, 0);
  UploadSample(0, 100, 0, 1);
  UploadSample(128, 100, 0, 1);
  EXPECT_EQ(player->CardConfig.dmaPrimed, 1);
  std::vector<Transfer> t = Transfers(*rig.machine, dmaPortTable[1].count);
  // Four warm-up transfers of two bytes each to card address 0, followed by one transfer for each
  // of the two uploads.
  ASSERT_EQ(t.size(), 6u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t[i].cardAddressBy16, 0);
    EXPECT_EQ(t[i].count, 1);
  }
  EXPECT_EQ(t[4].count, 99);
  EXPECT_EQ(t[5].cardAddressBy16, 128 >> 4);
  EXPECT_EQ(rig.fake->dmaCompletions, 6);
  // The warm-up runs wholly with interrupts off.
  const auto& r = rig.machine->trace().records;
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.front().kind, vpc::TraceKind::Cli);
}

TEST(Upload, SignConversionAndLengths) {
  struct Case {
    const char* what;
    uint8_t dma;
    uint16_t length;
    uint8_t sixteenBit;
    uint8_t toSigned;
    uint32_t cardBytes;  // bytes the card receives
    bool bufferSigned;   // the buffer holds converted data afterwards
  };
  // Programmed I/O flips the bytes in the buffer before sending them, so the buffer ends up
  // converted. With DMA the buffer keeps its original data although the card receives signed
  // samples. DMA also rounds 9 bytes up to 10, which programmed I/O does not.
  const Case cases[] = {
      {"pio 8-bit", 0, 9, 0, 1, 9, true},        {"pio 16-bit", 0, 10, 1, 1, 10, true},
      {"pio unconverted", 0, 9, 0, 0, 9, false}, {"dma 8-bit", 1, 9, 0, 1, 10, false},
      {"dma 16-bit", 1, 10, 1, 1, 10, false},    {"pio empty", 0, 0, 0, 1, 0, false},
      {"dma empty", 1, 0, 0, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadRig rig;
    player->CardConfig.dmaChannel = 3;
    player->CardConfig.dmaUpload = c.dma;
    player->CardConfig.dmaPrimed = 1;
    rig.fake->dmaLatch = DmaLatchCode(player->CardConfig.dmaChannel);
    // Fills the start of card memory with a marker, so a byte written past the expected length
    // shows up below.
    std::memset(rig.fake->dram.data(), 0x55, 64);
    FillBuffer(64, 0x31);
    std::vector<uint8_t> original = BufferCopy(64);
    rig.machine->trace().enabled = true;
    UploadSample(0, c.length, c.sixteenBit, c.toSigned);
    // An empty upload must touch no port and must not even turn interrupts off, since the trace
    // would record that too.
    if (c.length == 0) {
      EXPECT_TRUE(rig.machine->trace().records.empty());
    }
    std::vector<uint8_t> expectCard = original;
    for (uint32_t i = 0; i < 64; ++i) {
      // A 16-bit sample is stored low byte first and its sign is in the high byte, so just the odd
      // offsets are flipped.
      bool flip = c.toSigned && (c.sixteenBit ? (i & 1) : true);
      if (flip) expectCard[i] ^= 0x80;
    }
    for (uint32_t i = 0; i < 64; ++i) {
      uint8_t want = i < c.cardBytes ? expectCard[i] : 0x55;
      ASSERT_EQ(rig.CardByte(i), want) << "card byte " << i;
    }
    std::vector<uint8_t> after = BufferCopy(c.length);
    for (uint32_t i = 0; i < c.length; ++i) {
      ASSERT_EQ(after[i], c.bufferSigned ? expectCard[i] : original[i]) << "buffer byte " << i;
    }
  }
}

TEST(Upload, ProgrammedIoWritesBothAddressRegistersPerByte) {
  LoadRig rig;
  FillBuffer(3, 0x80);
  rig.machine->trace().enabled = true;
  // The two bytes straddle a 64 KiB boundary, so the carry must reach register 44h, which goes
  // from 01h to 02h. Buffer bytes 80h and 8Dh arrive as 00h and 0Dh after the sign flip.
  UploadSample(0x1FFFF, 2, 0, 1);
  using K = vpc::TraceKind;
  std::vector<std::tuple<K, uint16_t, uint32_t>> expect = {
      {K::Out8, 0x323, 0x43}, {K::Out16, 0x324, 0xFFFF}, {K::Out8, 0x323, 0x44},    {K::Out8, 0x325, 0x01},
      {K::Out8, 0x327, 0x00}, {K::Out8, 0x323, 0x43},    {K::Out16, 0x324, 0x0000}, {K::Out8, 0x323, 0x44},
      {K::Out8, 0x325, 0x02}, {K::Out8, 0x327, 0x0D},
  };
  std::vector<std::tuple<K, uint16_t, uint32_t>> got;
  for (const auto& r : rig.machine->trace().records) got.emplace_back(r.kind, r.port, r.value);
  EXPECT_EQ(got, expect);
}

TEST(Upload, ProgrammedIoPassesAddressBits16To23) {
  // Across the top of card memory register 44h takes the address's third
  // byte whole (10h past 1 MiB); the card itself wraps to address 0.
  LoadRig rig;
  FillBuffer(2, 0x10);
  rig.machine->trace().enabled = true;
  UploadSample(0xFFFFF, 2, 0, 1);
  std::vector<uint32_t> high;
  bool select44 = false;
  for (const auto& r : rig.machine->trace().records) {
    // Port 325h carries the data of other registers too, so its writes count only while 44h is the
    // selected one.
    if (r.kind == vpc::TraceKind::Out8 && r.port == 0x323) select44 = r.value == 0x44;
    if (r.kind == vpc::TraceKind::Out8 && r.port == 0x325 && select44) high.push_back(r.value);
  }
  EXPECT_EQ(high, (std::vector<uint32_t>{0x0F, 0x10}));
  EXPECT_EQ(rig.CardByte(0xFFFFF), 0x10 ^ 0x80);
  EXPECT_EQ(rig.CardByte(0), (0x10 + 13) ^ 0x80);
}

TEST(Upload, TimeoutIsBoundedAndFallsBack) {
  LoadRig rig;
  player->CardConfig.dmaChannel = 2;  // the card has no latch code for it
  player->CardConfig.dmaUpload = 1;
  player->SongHeader.usedChannels = 4;
  ResetCard();
  FillBuffer(5000, 9);
  std::vector<uint8_t> data = BufferCopy(5000);
  vpc::Nanos start = rig.machine->Now();
  UploadSample(0, 5000, 0, 1);
  // One timeout switches DMA off for good in this state, so the 5000 bytes go by programmed I/O
  // and no second wait is spent.
  EXPECT_EQ(player->CardConfig.dmaUpload, 0);
  EXPECT_EQ(player->dmaTimeouts, 1);  // the warm-up gives up; the rest goes by I/O
  for (uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(rig.CardByte(i), data[i] ^ 0x80) << i;
  // The wait is bounded by the poll limit of one short transfer.
  EXPECT_LT(rig.machine->Now() - start, (DmaPollLimit(2) + 5000u * 6 + 200) * 1000u);
  // The channel was left masked.
  EXPECT_TRUE(rig.machine->dma().View(2).masked);
}

TEST(FixLoopEnds, SpareBytesAndWords) {
  LoadRig rig;
  // Build two instrument records by hand: an 8-bit forward loop, an 8-bit
  // one-shot, a 16-bit bidirectional and a 16-bit forward loop.
  uint8_t* block = LinearToHost(0x20000);
  std::memset(block, 0, 4 * 86);
  struct S {
    uint32_t address, end, loopStart;
    uint8_t loopType, is16;
    uint32_t expectSource;
    int bytes;
  };
  // expectSource is the offset whose data must be repeated at the sample end. A forward loop
  // repeats its loop start, here 10 or 8. Without a loop, or with a bidirectional one, the last
  // sample is repeated: byte 49 of 50, or the word at 62 of 64.
  const S s[] = {
      {0x000, 100, 10, 1, 0, 10, 1},
      {0x100, 50, 0, 0, 0, 49, 1},
      {0x200, 64, 8, 2, 1, 62, 2},
      {0x300, 64, 8, 1, 1, 8, 2},
  };
  player->SongHeader.instrumentCount = 4;
  for (int i = 0; i < 4; ++i) {
    // The table stores far pointers, so the address is converted on the way in and back to a host
    // pointer before the record is filled.
    player->SongHeader.instrumentTable[i] = LinearToFar(0x20000 + 86u * i);
    auto* r = reinterpret_cast<InstrumentRecord*>(FarToHost(player->SongHeader.instrumentTable[i]));
    r->sampleCount = 1;
    SampleHeader* h = SamplesOf(r);
    h->cardAddress = s[i].address;
    h->sampleEnd = s[i].end;
    h->loopStart = s[i].loopStart;
    h->loopType = s[i].loopType;
    h->is16Bit = s[i].is16;
  }
  for (uint32_t a = 0; a < 0x400; ++a) rig.fake->dram[a] = static_cast<uint8_t>(a * 3 + 1);
  FixLoopEnds();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // A 16-bit sample needs both bytes of its spare word copied, hence the count of two.
    for (int k = 0; k < s[i].bytes; ++k) {
      EXPECT_EQ(rig.CardByte(s[i].address + s[i].end + k), rig.CardByte(s[i].address + s[i].expectSource + k));
    }
  }
  // Nothing is written beyond the card.
  player->SongHeader.instrumentCount = 1;
  SampleHeader* h = SampleAt(0, 0);
  // With an end of 10 the spare byte would fall exactly at kCardMemorySize, one past the last
  // byte. Card addresses wrap there, so a write would land on byte 0, whose value is taken
  // beforehand and compared afterwards.
  h->cardAddress = kCardMemorySize - 10;
  h->sampleEnd = 10;
  uint8_t first = rig.CardByte(0);
  rig.fake->dram[kCardMemorySize - 1] = 0xAB;
  FixLoopEnds();
  EXPECT_EQ(rig.CardByte(0), first);
}

}  // namespace
