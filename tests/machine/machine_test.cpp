// The virtual PC's core: clock and events, interrupt delivery, the
// interrupt controllers, the PC timer, the BIOS clock, DOS memory and files,
// the console.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "machine/machine.h"
#include "platform/platform.h"

namespace {

vpc::MachineConfig NoCard() {
  vpc::MachineConfig c;
  c.gusBases.clear();
  return c;
}

struct Counter {
  int count = 0;
  bool eoi = true;
  static void Handler(void* self) {
    auto* c = static_cast<Counter*>(self);
    ++c->count;
    if (c->eoi) PortOut8(0x20, 0x20);
  }
};

TEST(Clock, EventsRunInTimeOrderAndTiesInArmingOrder) {
  vpc::Scheduler s;
  std::vector<int> order;
  struct Ctx {
    std::vector<int>* order;
    int id;
  };
  Ctx a{&order, 1}, b{&order, 2}, c{&order, 3};
  auto cb = [](void* o, vpc::Nanos) {
    auto* x = static_cast<Ctx*>(o);
    x->order->push_back(x->id);
  };
  vpc::Event ea{cb, &a}, eb{cb, &b}, ec{cb, &c};
  s.Arm(ea, 300);
  s.Arm(eb, 100);
  s.Arm(ec, 300);
  s.AdvanceTo(250);
  EXPECT_EQ(order, (std::vector<int>{2}));
  s.AdvanceTo(300);
  EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));
  EXPECT_EQ(s.Now(), 300u);
  EXPECT_EQ(s.NextDue(), vpc::kNever);
}

TEST(Clock, PortAccessAndFlagChangesCostTime) {
  vpc::Machine m(NoCard());
  m.MakeCurrent();
  vpc::Nanos t0 = m.Now();
  PortIn8(0x300);
  PortOut8(0x80, 0);
  DisableInterrupts();
  EnableInterrupts();
  EXPECT_EQ(m.Now() - t0, 4000u);
  EXPECT_EQ(PortIn8(0x300), 0xFF);  // nothing answers there
}

TEST(PcTimer, DivisorSetsTheInterruptRate) {
  struct Case {
    uint16_t divisor;
    double perSecond;
  };
  for (Case c : {Case{1193, 1193182.0 / 1193}, Case{0, 1193182.0 / 65536}, Case{0x4A9, 1000.152}}) {
    vpc::Machine m(NoCard());
    m.MakeCurrent();
    Counter counter;
    SetVector(0x08, InterruptVector{&Counter::Handler, &counter});
    PortOut8(0x43, 0x36);
    PortOut8(0x40, static_cast<uint8_t>(c.divisor));
    PortOut8(0x40, static_cast<uint8_t>(c.divisor >> 8));
    m.Spend(10'000'000'000ull);  // ten seconds
    EXPECT_NEAR(counter.count / 10.0, c.perSecond, 0.11) << c.divisor;
  }
}

TEST(BiosClock, TicksAtEighteenPointTwoAndCountsAt46C) {
  vpc::Machine m(NoCard());
  m.MakeCurrent();
  m.Spend(10'000'000'000ull);
  EXPECT_EQ(BiosTickCount(), 182u);  // 18.2065 a second
  uint32_t raw;
  std::memcpy(&raw, LinearToHost(0x46C), 4);
  EXPECT_EQ(raw, 182u);
}

TEST(Interrupts, MaskedLinesWaitAndEoiReleasesTheLine) {
  vpc::Machine m(NoCard());
  m.MakeCurrent();
  Counter counter;
  counter.eoi = false;
  SetVector(0x0F, InterruptVector{&Counter::Handler, &counter});
  m.pic().Raise(7);
  PortIn8(0x300);
  EXPECT_EQ(counter.count, 0);  // line 7 is masked at start
  PortOut8(0x21, PortIn8(0x21) & 0x7F);
  EXPECT_EQ(counter.count, 1);
  // Without an end of interrupt the line stays in service and blocks itself.
  m.pic().Raise(7);
  PortIn8(0x300);
  EXPECT_EQ(counter.count, 1);
  PortOut8(0x20, 0x20);
  EXPECT_EQ(counter.count, 2);
}

// Lines in service one over the other (a handler that let a higher line
// in): each end of interrupt ends the highest of them, on its own chip.
TEST(Interrupts, AnEndOfInterruptEndsTheHighestLineInService) {
  vpc::Machine m(NoCard());
  vpc::Pic& pic = m.pic();
  pic.Out8(0x21, 0x00);
  pic.Out8(0xA1, 0x00);
  pic.Raise(5);
  EXPECT_EQ(pic.Acknowledge(), 5);
  pic.Raise(3);
  EXPECT_EQ(pic.Acknowledge(), 3);
  pic.Raise(9);  // the slave's line, through the cascade on line 2
  EXPECT_EQ(pic.Acknowledge(), 9);
  EXPECT_EQ(pic.InService(), (1 << 9) | (1 << 5) | (1 << 3) | (1 << 2));
  pic.Out8(0x20, 0x20);
  EXPECT_EQ(pic.InService(), (1 << 9) | (1 << 5) | (1 << 3));
  pic.Out8(0xA0, 0x20);
  EXPECT_EQ(pic.InService(), (1 << 5) | (1 << 3));
  pic.Out8(0x20, 0x20);
  EXPECT_EQ(pic.InService(), 1 << 5);
  pic.Out8(0x20, 0x20);
  EXPECT_EQ(pic.InService(), 0);
  pic.Out8(0x20, 0x20);  // nothing in service: nothing changes
  EXPECT_EQ(pic.InService(), 0);
}

TEST(Interrupts, FlagOffHoldsRequestsAndStiDeliversThem) {
  vpc::Machine m(NoCard());
  m.MakeCurrent();
  Counter counter;
  SetVector(0x08, InterruptVector{&Counter::Handler, &counter});
  DisableInterrupts();
  m.Spend(200'000'000);  // several timer periods: one request is remembered
  EXPECT_EQ(counter.count, 0);
  EnableInterrupts();
  EXPECT_EQ(counter.count, 1);
}

TEST(Interrupts, SlaveLinesDeliverOnTheirVectors) {
  vpc::Machine m(NoCard());
  m.MakeCurrent();
  struct Slave {
    int count = 0;
    static void Handler(void* s) {
      ++static_cast<Slave*>(s)->count;
      PortOut8(0xA0, 0x20);
      PortOut8(0x20, 0x20);
    }
  } slave;
  SetVector(0x73, InterruptVector{&Slave::Handler, &slave});
  PortOut8(0xA1, PortIn8(0xA1) & ~0x08);  // line 11
  m.pic().Raise(11);
  PortIn8(0x300);
  m.pic().Raise(11);
  PortIn8(0x300);
  EXPECT_EQ(slave.count, 2);
  EXPECT_EQ(m.pic().InService(), 0);
}

TEST(Interrupts, ChainingToTheSavedVectorRunsTheBiosClock) {
  vpc::Machine m(NoCard());
  m.MakeCurrent();
  static InterruptVector saved;
  static int calls;
  calls = 0;
  saved = GetVector(0x08);
  SetVector(0x08, InterruptVector{[](void*) {
                                    ++calls;
                                    CallVector(saved);  // the BIOS handler ends the interrupt
                                  },
                                  nullptr});
  m.Spend(1'000'000'000);
  EXPECT_EQ(calls, 18);
  EXPECT_EQ(BiosTickCount(), 18u);
}

TEST(DosMemory, AllocateLargestResizeAndFree) {
  vpc::Machine m(NoCard());
  m.MakeCurrent();
  uint16_t seg = 0, largest = 0;
  EXPECT_EQ(DosAllocate(0xFFFF, &seg, &largest), kDosInsufficientMemory);
  const uint16_t all = largest;
  EXPECT_EQ(all, 0xA000 - 0x1000 - 1);
  ASSERT_EQ(DosAllocate(all, &seg, &largest), kDosOk);
  EXPECT_EQ(seg, 0x1001);
  EXPECT_LE(seg, kTransferSegment);  // the largest block holds the transfer buffer
  EXPECT_GE(seg + all, 0xA000);
  EXPECT_EQ(DosAllocate(1, nullptr, &largest), kDosInsufficientMemory);
  EXPECT_EQ(largest, 0);

  ASSERT_EQ(DosResize(seg, 0x100, &largest), kDosOk);
  uint16_t second = 0;
  ASSERT_EQ(DosAllocate(0x200, &second, &largest), kDosOk);
  EXPECT_EQ(second, seg + 0x101);  // one control paragraph between
  // The first block cannot grow into the second.
  EXPECT_EQ(DosResize(seg, 0x101, &largest), kDosInsufficientMemory);
  EXPECT_EQ(largest, 0x100);
  EXPECT_EQ(DosFree(0x1234), kDosInvalidBlock);
  EXPECT_EQ(DosFree(second), kDosOk);
  EXPECT_EQ(DosResize(seg, all, &largest), kDosOk);  // grows over the freed space
  EXPECT_EQ(DosFree(seg), kDosOk);
  DosAllocate(0xFFFF, &seg, &largest);
  EXPECT_EQ(largest, all);
}

TEST(DosFiles, OpenSeekReadShortAndClose) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / "hx_dos_files";
  fs::create_directories(dir);
  { std::ofstream(dir / "Song.S3M", std::ios::binary) << "0123456789"; }
  vpc::MachineConfig c = NoCard();
  c.dosDirectory = dir.string();
  c.builtinFiles["extra.bin"] = {1, 2, 3};
  c.builtinFiles["song.s3m"] = {9};
  vpc::Machine m(c);
  m.MakeCurrent();

  uint16_t h = 0, got = 0;
  ASSERT_EQ(DosOpen("song.s3m", &h), kDosOk);  // names compare without case; the folder wins
  uint32_t pos = 0;
  EXPECT_EQ(DosSeek(h, 7, &pos), kDosOk);
  char buf[8] = {};
  EXPECT_EQ(DosRead(h, buf, 8, &got), kDosOk);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(DosTell(h, &pos), kDosOk);
  EXPECT_EQ(pos, 10u);
  EXPECT_EQ(DosRead(h, buf, 8, &got), kDosOk);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(DosClose(h), kDosOk);
  EXPECT_EQ(DosClose(h), kDosInvalidHandle);

  ASSERT_EQ(DosOpen("EXTRA.BIN", &h), kDosOk);  // offered by the host
  EXPECT_EQ(DosRead(h, buf, 8, &got), kDosOk);
  EXPECT_EQ(got, 3);
  for (const char* bad : {"missing.s3m", "../hx_dos_files/song.s3m", "sub/x", "C:\\x", ""})
    EXPECT_EQ(DosOpen(bad, &h), kDosFileNotFound) << bad;
  fs::remove_all(dir);
}

// An exact name wins over names that differ only in case; DOS's folding
// (a-z only) finds a file when nothing matches exactly, and of several such
// always the same one.
TEST(DosFiles, ExactNameFirstThenFoldedCase) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / "hx_dos_case";
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* name : {"song.s3m", "SONG.S3M", "Mixed.Mod", "mixed.mod2", "caf\xc3\xa9.xm"})
    std::ofstream(dir / name, std::ios::binary) << name;
  vpc::MachineConfig c = NoCard();
  c.dosDirectory = dir.string();
  vpc::Machine m(c);
  m.MakeCurrent();
  struct Case {
    const char* asked;
    const char* opens;  // nullptr: not found
  };
  const Case cases[] = {
      {"song.s3m", "song.s3m"},    {"SONG.S3M", "SONG.S3M"},   {"Song.S3m", "SONG.S3M"},  // the first by name
      {"MIXED.MOD", "Mixed.Mod"},  {"mixed.mod", "Mixed.Mod"}, {"CAF\xc3\xa9.XM", "caf\xc3\xa9.xm"},
      {"caf\xc3\x89.xm", nullptr},  // only a-z fold
  };
  for (const Case& k : cases) {
    uint16_t h = 0, got = 0;
    uint16_t result = DosOpen(k.asked, &h);
    if (!k.opens) {
      EXPECT_EQ(result, kDosFileNotFound) << k.asked;
      continue;
    }
    ASSERT_EQ(result, kDosOk) << k.asked;
    char buf[32] = {};
    EXPECT_EQ(DosRead(h, buf, sizeof buf, &got), kDosOk);
    EXPECT_EQ(std::string(buf, got), k.opens) << k.asked;
    DosClose(h);
  }
  fs::remove_all(dir);
}

// Files are read where they lie when the program reads, not copied at open;
// a file larger than DOS's 32-bit sizes is refused without being read.
TEST(DosFiles, ReadsOnDemandAndRefusesWhatDosCannotHold) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / "hx_dos_demand";
  fs::remove_all(dir);
  fs::create_directories(dir);
  { std::ofstream(dir / "a.bin", std::ios::binary) << "before"; }
  vpc::MachineConfig c = NoCard();
  c.dosDirectory = dir.string();
  vpc::Machine m(c);
  m.MakeCurrent();
  uint16_t h = 0, got = 0;
  ASSERT_EQ(DosOpen("a.bin", &h), kDosOk);
  { std::fstream(dir / "a.bin", std::ios::binary | std::ios::in | std::ios::out) << "AFTER"; }
  char buf[16] = {};
  EXPECT_EQ(DosRead(h, buf, sizeof buf, &got), kDosOk);
  EXPECT_EQ(std::string(buf, got), "AFTERe");
  fs::resize_file(dir / "a.bin", 2);  // shrunk under the reader: the rest reads as the end
  EXPECT_EQ(DosSeek(h, 1, nullptr), kDosOk);
  EXPECT_EQ(DosRead(h, buf, sizeof buf, &got), kDosOk);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(DosClose(h), kDosOk);

  std::error_code ec;
  { std::ofstream(dir / "huge.bin", std::ios::binary); }
  fs::resize_file(dir / "huge.bin", vpc::Dos::kLargestFile + 1, ec);  // sparse: costs no disk
  if (!ec) {
    EXPECT_EQ(DosOpen("huge.bin", &h), kDosAccessDenied);
  }
  fs::resize_file(dir / "huge.bin", vpc::Dos::kLargestFile, ec);
  if (!ec) {
    ASSERT_EQ(DosOpen("huge.bin", &h), kDosOk);
    EXPECT_EQ(DosSeek(h, 0xFFFFFFF0u, nullptr), kDosOk);
    EXPECT_EQ(DosRead(h, buf, sizeof buf, &got), kDosOk);
    EXPECT_EQ(got, 15);
    EXPECT_EQ(DosClose(h), kDosOk);
  }
  EXPECT_EQ(m.dos().OpenFiles(), 0u);
  fs::remove_all(dir);
}

TEST(Console, WrapsAfterColumn80ScrollsAndKeepsColours) {
  vpc::Machine m(NoCard());
  m.MakeCurrent();
  ConsoleSetTextColour(15);
  ConsoleSetBackground(4);
  std::string bar(80, '#');
  ConsoleWriteLine(bar.c_str());
  ConsoleSetBackground(0);
  ConsoleSetTextColour(7);
  ConsoleWriteLine(" next");
  const uint8_t* t = TextMemory();
  EXPECT_EQ(t[0], '#');
  EXPECT_EQ(t[1], 0x4F);
  EXPECT_EQ(t[79 * 2 + 1], 0x4F);
  EXPECT_EQ(t[160], ' ');  // the empty line the wrap leaves
  EXPECT_EQ(t[320 + 2], 'n');
  EXPECT_EQ(t[320 + 3], 0x07);
  EXPECT_EQ(m.console().CursorRow(), 3);
  for (int i = 0; i < 30; ++i) ConsoleWriteLine(std::to_string(i).c_str());
  EXPECT_EQ(m.console().CursorRow(), 24);
  std::string screen = m.console().ScreenText();
  EXPECT_EQ(screen.substr(0, 2), "6\n");  // rows scrolled off the top
}

TEST(Console, MirrorsLinesWithAnsiColours) {
  vpc::MachineConfig c = NoCard();
  char* data = nullptr;
  size_t size = 0;
  std::FILE* mem = open_memstream(&data, &size);
  c.consoleMirror = mem;
  {
    vpc::Machine m(c);
    m.Run([] {
      ConsoleSetTextColour(15);
      ConsoleSetBackground(4);
      ConsoleWrite("AB");
      ConsoleSetTextColour(7);
      ConsoleSetBackground(0);
      ConsoleWriteLine("c");
      ConsoleWrite("tail");
    });
  }
  std::fclose(mem);
  std::string out(data, size);
  free(data);
  EXPECT_EQ(out, "\x1b[0;97;41mAB\x1b[0;37;40mc\x1b[0m\n\x1b[0;37;40mtail\x1b[0m\n");
}

TEST(Program, ExitCodeAndArguments) {
  vpc::MachineConfig c = NoCard();
  c.arguments = {"-I5", "/?"};
  vpc::Machine m(c);
  int code = m.Run([] {
    EXPECT_EQ(ArgCount(), 2);
    EXPECT_STREQ(ArgText(1), "-I5");
    EXPECT_STREQ(ArgText(2), "/?");
    EXPECT_STREQ(ArgText(3), "");
    DosExit(3);
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(m.Run([] {}), 0);
}

TEST(Program, BiosWaitPassesTimeWithInterrupts) {
  vpc::Machine m(NoCard());
  m.MakeCurrent();
  vpc::Nanos t0 = m.Now();
  BiosWait(0x0005, 0x5730);  // 350 000 us
  EXPECT_EQ(m.Now() - t0, 350'000'000u);
  EXPECT_EQ(BiosTickCount(), 6u);
}

TEST(Determinism, SameProgramSameTrace) {
  auto run = [] {
    vpc::Machine m(NoCard());
    m.trace().enabled = true;
    m.Run([] {
      PortOut8(0x43, 0x36);
      PortOut8(0x40, 0xA9);
      PortOut8(0x40, 0x04);
      for (int i = 0; i < 5000; ++i) PortIn8(0x3DA);
    });
    return m.trace().records;
  };
  EXPECT_EQ(run(), run());
}

}  // namespace
