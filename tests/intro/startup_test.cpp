// Start-up: banner, help, the status lines, the option rules, the card reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/intro/intro_fixture.h"

namespace introtest {
namespace {

// An attribute byte holds the background colour in its high nibble and the text colour in its low
// one.
constexpr uint8_t kBannerAttr = 0x4F;  // white on red
constexpr uint8_t kTextAttr = 0x07;    // light grey on black

// 6 + 60 + 14 characters make exactly the 80 cells of a row, so the banner needs no padding when
// compared.
const std::string kBanner = "HALVEX" + std::string(60, ' ') + "LAUNCHER v0.19";

// The 13 lines fill rows 2 to 14, which is why the help test finds the cursor on row 15. Lines
// stand without trailing blanks, because ExpectRow trims the screen row before comparing.
const std::vector<std::string> kHelp = {
    " Halvex \"in the age of a plim\"",
    " This executable will only run properly w/ a GUS card installed.",
    "",
    " Parameters:",
    "",
    " -bxxx Base Adress (hex)",
    " -ix   IRQ",
    " -dx   DMA",
    " -?    This Help",
    "",
    " If no parameters are given, HX will autodetect Base and use irq7 and dma1",
    "",
    " Tits or Arrested.",
};

using StartUpTest = IntroTest;

TEST_F(StartUpTest, BannerFillsTheFirstLineWhiteOnRedAndLeavesAnEmptyLine) {
  vpc::Machine& m = Make({});
  m.Run([] { RunStartUp(); });
  TextRow banner = Row(m, 0);
  ASSERT_EQ(kBanner.size(), 80u);
  EXPECT_EQ(banner.chars, kBanner);
  for (int c = 0; c < 80; ++c) EXPECT_EQ(banner.attrs[c], kBannerAttr) << "column " << c;
  EXPECT_EQ(Trimmed(Row(m, 1).chars), "");
  // ExpectRow trims the row, so it cannot see whether a final blank was written; the comparison of
  // the first 33 characters covers that.
  ExpectRow(m, 2, " Initializing Halvex Ziviruvo ..", kTextAttr);
  // The exact texts end in a blank.
  EXPECT_EQ(Row(m, 2).chars.substr(0, 33), " Initializing Halvex Ziviruvo .. ");
}

// The options are valid on purpose: without a card neither the settings line they would feed nor
// the reset line may appear. The five lines fill rows 2 to 6 and leave the cursor on row 7.
TEST_F(StartUpTest, NoCardLineAndNothingOfTheSettings) {
  vpc::Machine& m = Make({}, {"-i5", "-b240"});
  m.trace().enabled = true;
  EXPECT_EQ(m.Run([] { RunStartUp(); }), 0);
  EXPECT_EQ(CardPresent, 0);
  const std::vector<std::string> lines = {
      " Initializing Halvex Ziviruvo .. ",
      " Initializing Velquin routine .. ",
      " You should better go and buy a GUS. No Sync available.",
      " Initializing Grafix ... ",
      " Coolness control activated ... ",
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    TextRow r = Row(m, static_cast<int>(i) + 2);
    EXPECT_EQ(r.chars.substr(0, lines[i].size()), lines[i]);
    // The rest of the row must be blank, so leftovers of a longer text would show.
    EXPECT_EQ(Trimmed(r.chars.substr(lines[i].size())), "");
    for (size_t c = 0; c < lines[i].size(); ++c) EXPECT_EQ(r.attrs[c], kTextAttr);
  }
  EXPECT_EQ(Trimmed(Row(m, 7).chars), "");
  EXPECT_EQ(m.console().CursorRow(), 7);
  // Beyond the probe nothing reaches a card: no voice is selected for the
  // reset sequence.
  for (const vpc::TraceRecord& r : m.trace().records) {
    // Voice select sits at base + 102h, so this matches 302h, 312h and so on up to 382h, for bases
    // 200h to 280h. The test thereby holds whichever base a stray reset would use.
    bool voiceSelect = r.kind == vpc::TraceKind::Out8 && r.port >= 0x302 && r.port <= 0x382 && (r.port & 0x0F) == 2;
    EXPECT_FALSE(voiceSelect) << std::hex << r.port;
  }
}

// Only the position of the question mark counts, not the character before it, and the further
// argument "-i5" changes nothing.
TEST_F(StartUpTest, HelpForQuestionMarkAsSecondCharacterOfTheFirstArgument) {
  for (const char* first : {"/?", "-?", "x?"}) {
    SCOPED_TRACE(first);
    vpc::Machine& m = Make({0x220}, {first, "-i5"});
    m.trace().enabled = true;
    // RunStartUp has to end the program itself with code 0; if it returned, DosExit would turn the
    // result into 9.
    EXPECT_EQ(m.Run([] {
      RunStartUp();
      DosExit(9);  // not reached
    }),
              0);
    EXPECT_EQ(Row(m, 0).chars, kBanner);
    for (size_t i = 0; i < kHelp.size(); ++i) ExpectRow(m, static_cast<int>(i) + 2, kHelp[i], kTextAttr);
    EXPECT_EQ(Trimmed(Row(m, 15).chars), "");
    EXPECT_EQ(m.console().CursorRow(), 15);
    // Before any card access.
    for (const vpc::TraceRecord& r : m.trace().records) {
      // The trace also holds records that are not port accesses, so the kind is tested before the
      // port range.
      bool port = r.kind == vpc::TraceKind::In8 || r.kind == vpc::TraceKind::Out8 || r.kind == vpc::TraceKind::In16 ||
                  r.kind == vpc::TraceKind::Out16;
      EXPECT_FALSE(port && r.port >= 0x200 && r.port < 0x400) << std::hex << r.port;
    }
    // Each pass boots a new machine, so the old one is cleared here instead of waiting for the end
    // of the test.
    TearDown();
  }
}

TEST_F(StartUpTest, NoHelpForQuestionMarkElsewhere) {
  // The mark stands in the second argument, then as the first character, then as the third.
  for (std::vector<std::string> args : {std::vector<std::string>{"-x", "-?"}, {"?"}, {"-!?"}}) {
    vpc::Machine& m = Make({}, args);
    // Here code 9 is the proof that start-up returned instead of stopping after the help.
    EXPECT_EQ(m.Run([] {
      RunStartUp();
      DosExit(9);
    }),
              9);
    ExpectRow(m, 2, " Initializing Halvex Ziviruvo ..", kTextAttr);
    TearDown();
  }
}

// The line is the one expected on row 4, and base is the value GusBase must hold afterwards.
struct SettingsCase {
  std::vector<std::string> args;
  std::string line;
  uint16_t base;
};

// Characters count as their code less 48, without a check for digits. For "-b2a0", 'a' is 97 - 48
// = 49, so the base is 200h + 49 * 16 = 510h. For "-b2", both missing characters give -48: 512 -
// 768 - 48 = -304, which is FED0h in 16 bits. A bare "-i" yields 57 because the letter itself is
// taken (105 - 48). A later option of the same kind replaces an earlier one.
TEST_F(StartUpTest, SettingsLineFollowsTheOptionRules) {
  const std::vector<SettingsCase> cases = {
      {{}, " Using GUS at IRQ 7 DMA 1 at Base 220h .. ", 0x220},
      {{"-I5", "-d3", "-B240"}, " Using GUS at IRQ 5 DMA 3 at Base 240h .. ", 0x240},
      {{"-i123", "-b2a0"}, " Using GUS at IRQ 13 DMA 1 at Base 510h .. ", 0x510},
      {{"-i5", "-i9"}, " Using GUS at IRQ 9 DMA 1 at Base 220h .. ", 0x220},
      {{"-i05", "-D7"}, " Using GUS at IRQ 5 DMA 7 at Base 220h .. ", 0x220},
      {{"-i"}, " Using GUS at IRQ 57 DMA 1 at Base 220h .. ", 0x220},
      {{"-I"}, " Using GUS at IRQ 25 DMA 1 at Base 220h .. ", 0x220},
      {{"-i11", "x", "-q5", "-"}, " Using GUS at IRQ 11 DMA 1 at Base 220h .. ", 0x220},
      // A base typed with letters prints back with the characters after "9".
      {{"-b2:0"}, " Using GUS at IRQ 7 DMA 1 at Base 2:0h .. ", 0x2A0},
      {{"-b2f0"}, " Using GUS at IRQ 7 DMA 1 at Base 560h .. ", 0x560},
      // Too short: a missing character counts as code 0, value -48.
      {{"-d"}, " Using GUS at IRQ 7 DMA 65488 at Base 220h .. ", 0x220},
      {{"-b2"}, " Using GUS at IRQ 7 DMA 1 at Base .=0h .. ", 0xFED0},
      {{"-b24"}, " Using GUS at IRQ 7 DMA 1 at Base 210h .. ", 0x210},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.line);
    vpc::Machine& m = MakeWithFakeCard(c.args);
    m.Run([] { RunStartUp(); });
    // The card is found at 220h even where the options then move the base elsewhere.
    EXPECT_EQ(CardPresent, 1);
    EXPECT_EQ(GusBase, c.base);
    const std::vector<std::string> lines = {
        " Initializing Halvex Ziviruvo .. ",
        " Initializing Velquin routine .. ",
        c.line,
        " Resetting GUS using HX-Reset for Velquin .. ",
        " Loading Module ... ",
        " Initializing Grafix ... ",
        " Coolness control activated ... ",
    };
    for (size_t i = 0; i < lines.size(); ++i) {
      TextRow r = Row(m, static_cast<int>(i) + 2);
      EXPECT_EQ(r.chars.substr(0, lines[i].size()), lines[i]);
      EXPECT_EQ(Trimmed(r.chars.substr(lines[i].size())), "");
      for (size_t col = 0; col < lines[i].size(); ++col) EXPECT_EQ(r.attrs[col], kTextAttr);
    }
    TearDown();
  }
}

// Each character is a nibble plus 48, so Ah becomes ':' and Fh becomes '?'. The output has no
// terminating zero, hence the explicit length of 3 when the string is built.
TEST(BaseToText, ThreeCharactersFromTheNibbles) {
  struct Case {
    uint16_t value;
    const char* text;
  };
  for (Case c : {Case{0x220, "220"}, Case{0x510, "510"}, Case{0x2A0, "2:0"}, Case{0x2FF, "2??"}, Case{0, "000"}}) {
    uint16_t scratch = c.value;
    char out[3];
    BaseToText(scratch, out);
    EXPECT_EQ(std::string(out, 3), c.text);
  }
}

// GusBase is set by hand, as start-up does not run here. With base 240h the selects go to 342h and
// 343h and the data to 345h. The order counts as much as the values, so the records are compared
// one by one.
TEST_F(StartUpTest, CardResetWritesTheFixedSequence) {
  vpc::Machine& m = Make({});
  GusBase = 0x240;
  m.trace().enabled = true;
  StartupCardReset();
  std::vector<vpc::TraceRecord> expected;
  auto out = [&](uint16_t port, uint8_t value) {
    expected.push_back(vpc::TraceRecord{0, vpc::TraceKind::Out8, port, value});
  };
  out(0x343, 0x4C);
  out(0x345, 0x01);
  for (int i = 0; i < 7; ++i) expected.push_back(vpc::TraceRecord{0, vpc::TraceKind::In8, 0x300, 0xFF});
  out(0x343, 0x4C);
  out(0x345, 0x07);
  out(0x343, 0x0E);
  out(0x345, 0xDF);
  for (uint8_t v = 0; v < 32; ++v) {
    out(0x342, v);
    out(0x343, 0x00);
    out(0x345, 0x03);
  }
  // The loop below indexes both lists, so a differing length has to stop the test here.
  ASSERT_EQ(m.trace().records.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    vpc::TraceRecord got = m.trace().records[i];
    // The expected records carry time 0, so the recorded time is dropped before comparing.
    got.time = 0;
    EXPECT_EQ(got, expected[i]) << "record " << i;
  }
}

TEST_F(StartUpTest, StartUpResetsTheCardFourTimesAtTheGivenBase) {
  vpc::Machine& m = MakeWithFakeCard({"-b220"});
  m.Run([] { RunStartUp(); });
  int resets = 0;
  for (const auto& w : fake->writes)
    if (w.reg == 0x0E && w.value == 0xDF) ++resets;
  EXPECT_EQ(resets, 4);
}

}  // namespace
}  // namespace introtest
