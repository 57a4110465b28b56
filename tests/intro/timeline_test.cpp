// The whole presentation: scenes in order at their cues, the closing text,
// the end; and the BIOS-clock timing when no music runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/intro/intro_fixture.h"

namespace introtest {
namespace {

constexpr int32_t kCues[kSceneCount + 1] = {0,     14000, 18000, 20000, 22000, 25000, 28000, 30000, 33000,
                                            35000, 39000, 41000, 44000, 46250, 52000, 54000, 56000, 59000,
                                            62000, 67000, 71500, 73000, 77690, 79500, 90000, 100000};
constexpr vpc::Nanos kSecond = 1'000'000'000;

const std::vector<std::string> kClosing = {
    "",
    "",
    std::string(26, ' ') + "at the age of plim!",
    "",
    "",
    "",
    "+" + std::string(65, '-') + "+",
    "",
    " Korvelstandleute haben es in unserer Gesellschaft nicht einfach.",
    " Sie werden diskriminiert und allerorts fuer minderbemittelt angesehen.",
    " Lasst uns endlich etwas dagegen tun, dass gerade die friedlichen Menschen",
    " von der Oeffentlichkeit gefickt werden.",
    "    PRO PLIM - CONTRA HASS, DIE KRUEGE HOCH UND NOCH NE MASS.",
    "",
    "+" + std::string(65, '-') + "+",
    "",
    "",
};

void ExpectClosingScreen(vpc::Machine& m) {
  for (size_t i = 0; i < kClosing.size(); ++i) ExpectRow(m, static_cast<int>(i), kClosing[i], 0x07);
  for (int row = 17; row < 25; ++row) EXPECT_EQ(Trimmed(Row(m, row).chars), "") << "row " << row;
  EXPECT_EQ(m.console().CursorRow(), 17);
  EXPECT_EQ(m.console().CursorColumn(), 0);
  EXPECT_EQ(m.vga().Mode(), 0x03);
}

using TimelineTest = IntroTest;

TEST_F(TimelineTest, ClosingScreenWithoutACardTouchesNoPlayer) {
  vpc::Machine& m = Make({});
  CardPresent = 0;
  m.trace().enabled = true;
  m.Run([] { ShowClosingScreen(); });
  ExpectClosingScreen(m);
  for (const vpc::TraceRecord& r : m.trace().records) EXPECT_EQ(r.kind, vpc::TraceKind::VideoMode);
}

// Scenes end in order, each once.
void ExpectAllScenes(const std::vector<int>& order) {
  std::vector<int> expected;
  for (int s = 0; s <= kSceneCount; ++s) expected.push_back(s);
  EXPECT_EQ(order, expected);
}

// The music's clock is replaced by the BIOS clock: scene starts at the
// cues' times from the end of the start-up, within one BIOS tick.
void ExpectBiosTimedCues(const std::vector<SceneMarks>& marks, vpc::Nanos cueZero) {
  const vpc::Nanos tick = 54'925'494;  // 65536 / 1193182 s
  for (int s = 1; s <= kSceneCount; ++s) {
    vpc::Nanos cueTime = cueZero + static_cast<vpc::Nanos>(kCues[s]) * 800'000;
    vpc::Nanos waitBegan = marks[s - 1].endTime;
    vpc::Nanos expected = waitBegan > cueTime ? waitBegan : cueTime;
    EXPECT_GE(marks[s].startTime, expected - 2'000'000) << "scene " << s;
    EXPECT_LE(marks[s].startTime, expected + tick + 2'000'000) << "scene " << s;
  }
}

TEST_F(TimelineTest, WithoutACardEveryScenePlaysOnTheBiosClockAndTheClosingTextEnds) {
  vpc::Machine& m = Make({});
  vpc::Nanos cueZero = -1;
  EXPECT_EQ(RunPresentation(), 0);
  ExpectAllScenes(order);
  ExpectClosingScreen(m);
  // Start-up text stays in the transcript before the closing text.
  EXPECT_NE(m.console().Transcript().find(" You should better go and buy a GUS. No Sync available.\n"),
            std::string::npos);
  // The cue clock starts at the end of the start-up, which costs no time
  // without a card: the first frame is not yet over.
  cueZero = 0;
  ExpectBiosTimedCues(marks, cueZero);
  EXPECT_GT(m.Now(), 80 * kSecond);
  EXPECT_LT(m.Now(), 81 * kSecond);
  (void)cueZero;
}

TEST_F(TimelineTest, WithTheCardEachSceneStartsAtTheFirstCountAboveItsCue) {
  vpc::Machine& m = Make({0x220}, {}, true);
  if (!CardAndSong()) GTEST_SKIP() << "no card answering the probe, or no song";
  EXPECT_EQ(RunPresentation(), 0);
  ExpectAllScenes(order);
  ExpectClosingScreen(m);
  EXPECT_NE(m.console().Transcript().find(" Using GUS at IRQ 7 DMA 1 at Base 220h .. \n"), std::string::npos);
  for (int s = 1; s <= kSceneCount; ++s) {
    SCOPED_TRACE(s);
    int64_t before = marks[s - 1].endCount;
    if (s == kSceneCount) {
      // The count is read before the closing screen stops the music.
      EXPECT_EQ(marks[s].startCount, kCues[s] + 1);
      continue;
    }
    if (before > kCues[s]) {
      // Its cue had passed: it follows at once.
      EXPECT_LE(marks[s].startCount - before, 1);
      EXPECT_TRUE(s == 1 || s == 3 || s == 14) << "scene " << s << " late";
    } else {
      EXPECT_EQ(marks[s].startCount, kCues[s] + 1);
    }
  }
  // Scenes 1, 3 and 14 follow their long predecessors directly.
  for (int s : {1, 3, 14}) EXPECT_GT(marks[s - 1].endCount, kCues[s]) << "scene " << s;
  EXPECT_GT(m.Now(), 80 * kSecond);
  EXPECT_LT(m.Now(), 82 * kSecond);
}

// A card the options send astray: the music cannot count on the card's
// timer. Either the player plays on the PC timer (1000 counts a second,
// scaled to the cues' 1250) or nothing counts and the BIOS clock takes over.
// Either way every scene shows on time and the closing text ends the show
// after 80 s.
TEST_F(TimelineTest, OptionsTheCardCannotServeStillEndTheShow) {
  for (std::vector<std::string> args : {std::vector<std::string>{"-i13"}, {"-i9"}, {"-B240"}}) {
    SCOPED_TRACE(args[0]);
    vpc::Machine& m = Make({0x220}, args, true);
    if (!CardAndSong()) GTEST_SKIP() << "no card answering the probe, or no song";
    EXPECT_EQ(RunPresentation(), 0);
    ExpectAllScenes(order);
    ExpectClosingScreen(m);
    const double seconds = 80.0;
    if (args[0] == "-B240") {
      EXPECT_TRUE(CueClockOnBios());
    }
    EXPECT_GT(m.Now(), static_cast<vpc::Nanos>(seconds * 1e9) - kSecond / 2);
    EXPECT_LT(m.Now(), static_cast<vpc::Nanos>(seconds * 1e9) + 2 * kSecond);
    TearDown();
  }
}

TEST_F(TimelineTest, WaitCueReturnsAfterOneReadWhenTheCueHasPassed) {
  vpc::Machine& m = Make({});
  CardPresent = 0;
  m.Run([&] {
    StartCueClock();
    BiosWait(0, 60000);
    BiosWait(0, 60000);
    vpc::Nanos before = m.Now();
    WaitCue(0);
    EXPECT_EQ(m.Now(), before);
    EXPECT_TRUE(CueClockOnBios());
    WaitCue(1000);  // 0.8 s
    EXPECT_GE(m.Now(), 800'000'000);
    EXPECT_LE(m.Now(), 800'000'000 + 56'000'000);
  });
}

// What each scene leaves behind: its own length in retraces (fades, captions
// held or flashed, the CRT effects) and the first letter of its caption at
// its place on the screen. Runs without a card, on the BIOS clock.
TEST_F(TimelineTest, EachSceneTakesItsRetracesAndLeavesItsCaptionInPlace) {
  struct Expect {
    uint64_t retraces;
    int32_t offset;          // of the caption's top-left pixel; -1: no caption
    uint16_t column, width;  // the first letter's cell in the font sheet
  };
  constexpr uint16_t kA = 1, kB = 11, kI = 81, kN = 123, kP = 143, kT = 181, kW = 206;
  const Expect expected[kSceneCount + 1] = {
      {0, -1, 0, 0},  // opening, checked apart
      {0, -1, 0, 0},       {128, 25690, kT, 5}, {64, 25630, kA, 10}, {64, 57620, kT, 5},  {64, 57620, kI, 5},
      {64, 57620, kI, 5},  {64, 57620, kB, 10}, {64, 57620, kW, 10}, {64, 57620, kT, 5},  {64, 57620, kW, 10},
      {64, 57620, kB, 10}, {90, -1, 0, 0},      {377, 25680, kI, 5}, {33, 51220, kT, 5},  {31, -1, 0, 0},
      {0, -1, 0, 0},       {64, 12850, kT, 5},  {0, -1, 0, 0},       {64, 25610, kN, 10}, {64, 48030, kW, 10},
      {0, -1, 0, 0},       {71, -1, 0, 0},      {90, -1, 0, 0},      {33, 32042, kP, 10}, {31, -1, 0, 0},
  };
  vpc::Machine& m = Make({});
  std::vector<uint64_t> retracesAtStart(kSceneCount + 1, 0), retraces(kSceneCount + 1, 0);
  std::vector<bool> captionInPlace(kSceneCount + 1, true);
  alsoOnMarker = [&](uint32_t value) {
    if (value > kSceneStartMarker && value <= kSceneStartMarker + kSceneCount) {
      retracesAtStart[value - kSceneStartMarker] = m.vga().RetraceCount();
    } else if (value >= kSceneMarker && value <= kSceneMarker + kSceneCount) {
      int s = static_cast<int>(value - kSceneMarker);
      retraces[s] = m.vga().RetraceCount() - retracesAtStart[s];
      const Expect& e = expected[s];
      if (e.offset < 0) return;
      const uint8_t* screen = m.At(0xA0000);
      for (int row = 0; row < 18; ++row) {
        const uint8_t* cell = FontSheet + 776 + row * 320 + e.column;
        for (int x = 0; x < e.width; ++x) {
          if (screen[e.offset + row * 320 + x] != cell[x]) captionInPlace[s] = false;
        }
      }
    }
  };
  EXPECT_EQ(RunPresentation(), 0);
  ExpectAllScenes(order);
  // The opening: 842 retraces and the 350 ms delay, about 24.5 frames.
  EXPECT_GE(retraces[0], 842u + 24u);
  EXPECT_LE(retraces[0], 842u + 26u);
  for (int s = 1; s <= kSceneCount; ++s) {
    SCOPED_TRACE(s);
    // Work between the waits (palette bursts, decoding) may let one more
    // retrace begin.
    EXPECT_GE(retraces[s], expected[s].retraces);
    EXPECT_LE(retraces[s], expected[s].retraces + 1);
    EXPECT_TRUE(captionInPlace[s]);
  }
}

// The BIOS day count starts again from 0 at midnight. A show that runs over
// midnight keeps its timing: without a card the cues keep their spacing on
// the BIOS clock, and with a card the music's count stays the clock.
constexpr uint32_t kTicksPerDay = 0x1800B0;

void SetBiosTicks(vpc::Machine& m, uint32_t ticks) { std::memcpy(m.At(0x46C), &ticks, 4); }

TEST_F(TimelineTest, CuesKeepTheirTimeOverMidnightOnTheBiosClock) {
  vpc::Machine& m = Make({});
  CardPresent = 0;
  SetBiosTicks(m, kTicksPerDay - 5);  // midnight after about 0.27 s
  m.Run([&] {
    StartCueClock();
    WaitCue(1000);  // 0.8 s
    EXPECT_GE(m.Now(), 800'000'000);
    EXPECT_LE(m.Now(), 800'000'000 + 56'000'000);
    WaitCue(2500);  // 2 s
    EXPECT_GE(m.Now(), 2'000'000'000);
    EXPECT_LE(m.Now(), 2'000'000'000 + 56'000'000);
  });
  EXPECT_LT(m.BiosTicks(), 100u);
}

TEST_F(TimelineTest, WithTheCardMidnightLeavesTheMusicAsTheClock) {
  vpc::Machine& m = Make({0x220}, {}, true);
  if (!CardAndSong()) GTEST_SKIP() << "no card answering the probe, or no song";
  SetBiosTicks(m, kTicksPerDay - 18 * 30);  // midnight about 30 s into the show
  EXPECT_EQ(RunPresentation(), 0);
  ExpectAllScenes(order);
  EXPECT_FALSE(CueClockOnBios());
  for (int s = 1; s < kSceneCount; ++s) {
    SCOPED_TRACE(s);
    if (marks[s - 1].endCount <= kCues[s]) {
      EXPECT_EQ(marks[s].startCount, kCues[s] + 1);
    }
  }
  EXPECT_GT(m.Now(), 80 * kSecond);
}

}  // namespace
}  // namespace introtest
