// The live display's text: the place line whole at any width, XM's volume
// column in the tracker's notation, and the subsong playing when the song
// has several.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/play/live_display.h"
#include "libhalvex/notation.h"

namespace {

// Sixteen channels of an XM, more than 80 columns show.
hx::DisplaySnapshot Wide() {
  hx::DisplaySnapshot s;
  s.title = "wide";
  s.total = 200;
  s.elapsed = 100;
  s.order = 12;
  s.orders = 120;
  s.pattern = 101;
  s.row = 63;
  s.rows = 64;
  s.speed = 31;
  s.tempo = 255;
  s.volume = 64;
  s.channels = 16;
  s.cursor = 9;
  s.firstRow = 63;
  s.rowsShown.resize(1);
  s.rowsShown[0].fill(hx::kBlankCell);
  return s;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// Every field of the place line is shown whole, wrapped between fields when
// the terminal is narrow, and no line passes the terminal's width.
TEST(DisplayPlace, WrapsBetweenFieldsAndKeepsEachWhole) {
  const hx::DisplaySnapshot s = Wide();
  const char* fields[] = {" of 16", "order 12/120", "pattern 101", "row 63", "speed 31", "tempo 255", "volume 64"};
  for (int columns : {80, 60, 40, 24}) {
    SCOPED_TRACE(columns);
    const std::vector<std::string> lines = hx::DisplayLines(s, columns, 24);
    const std::string all = Joined(lines);
    SCOPED_TRACE(all);
    for (const std::string& l : lines) EXPECT_LE(static_cast<int>(l.size()), columns - 1) << l;
    for (const char* f : fields) {
      bool whole = false;
      for (const std::string& l : lines) whole = whole || l.find(f) != std::string::npos;
      EXPECT_TRUE(whole) << f;
    }
  }
  // Wide enough, it stays one line as before.
  const std::vector<std::string> lines = hx::DisplayLines(s, 300, 24);
  EXPECT_EQ(lines[2], " order 12/120  pattern 101  row 63  speed 31  tempo 255  volume 64  voices 0/32");
}

// XM's column commands as the file and the tracker write them: the player
// holds them one nibble lower (the file's 6xh is the player's 5xh).
TEST(DisplayVolumeColumn, XmCommandsInTheTrackersNotation) {
  struct Case {
    uint8_t fileByte;
    const char* text;
  };
  const Case cases[] = {
      {0x63, "-3 "}, {0x7F, "+F "}, {0x81, "D1 "}, {0x92, "U2 "}, {0xA4, "S4 "},
      {0xB5, "V5 "}, {0xC8, "P8 "}, {0xD2, "L2 "}, {0xE3, "R3 "}, {0xF9, "M9 "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hx::VolumeText(static_cast<uint8_t>(c.fileByte - 0x10), hx::kFormatXm), c.text) << int(c.fileByte);
  EXPECT_EQ(hx::VolumeText(0, hx::kFormatXm), "v00");
  EXPECT_EQ(hx::VolumeText(64, hx::kFormatXm), "v64");
  EXPECT_EQ(hx::VolumeText(0xFF, hx::kFormatXm), "...");
  EXPECT_EQ(hx::VolumeText(32, hx::kFormatS3m), "v32");

  // And in the pattern view.
  hx::DisplaySnapshot s = Wide();
  s.channels = 1;
  s.cursor = 0;
  std::snprintf(s.rowsShown[0][0].volume, sizeof s.rowsShown[0][0].volume, "%s",
                hx::VolumeText(0x53, hx::kFormatXm).c_str());
  const std::vector<std::string> lines = hx::DisplayLines(s, 80, 24);
  EXPECT_NE(Joined(lines).find("... .. -3  ...|"), std::string::npos) << Joined(lines);
}

TEST(DisplayTitle, SaysWhichSubsongOfHowMany) {
  hx::DisplaySnapshot s = Wide();
  EXPECT_EQ(hx::DisplayLines(s, 80, 24)[0], " wide");
  s.subsongs = 3;
  s.subsong = 1;
  EXPECT_EQ(hx::DisplayLines(s, 80, 24)[0], " wide   (subsong 2 of 3)");
  s.paused = true;
  EXPECT_EQ(hx::DisplayLines(s, 80, 24)[0], " wide   (subsong 2 of 3)   [paused]");
}

// The time line ends with the arithmetic and the card, the bar giving way
// to them on a narrow terminal.
TEST(DisplayTime, SaysTheModeAndTheCard) {
  hx::DisplaySnapshot s = Wide();
  s.mode = "as-built, first card";
  for (int columns : {300, 80, 40}) {
    SCOPED_TRACE(columns);
    const std::string time = hx::DisplayLines(s, columns, 24)[1];
    EXPECT_EQ(time.rfind(" 1:40 / 3:20", 0), 0u) << time;
    EXPECT_EQ(time.size() - time.rfind("  as-built, first card"), 22u) << time;
    EXPECT_LE(static_cast<int>(time.size()), columns - 1) << time;
  }
  s.mode.clear();
  const std::string bare = hx::DisplayLines(s, 80, 24)[1];
  EXPECT_EQ(bare.back(), ']') << bare;
}

}  // namespace

namespace {

// The i key's view: the message in place of the channels and the pattern.
TEST(DisplayMessage, TakesThePatternsPlace) {
  hx::DisplaySnapshot s = Wide();
  s.showMessage = true;
  s.message = {"made by someone", "", "greetings to all"};
  const std::vector<std::string> lines = hx::DisplayLines(s, 80, 24);
  const std::string all = Joined(lines);
  EXPECT_NE(all.find(" message (i: the pattern again)\n made by someone\n \n greetings to all\n"), std::string::npos)
      << all;
  EXPECT_EQ(all.find(">63 "), std::string::npos) << "no pattern rows";
  s.message.clear();
  EXPECT_NE(Joined(hx::DisplayLines(s, 80, 24)).find("the song has no message"), std::string::npos);
  // A short terminal shows what fits.
  s.message.assign(100, "line");
  EXPECT_LE(hx::DisplayLines(s, 80, 10).size(), 9u);
}

}  // namespace
