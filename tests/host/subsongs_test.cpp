// Subsongs: the parts of the order list that play apart, found from the end
// markers, the jumps and the orders no jump reaches; --info lists them with
// their lengths, --subsong plays, renders or lists the rows of one.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/play_run.h"
#include "tests/host/scratch_dir.h"
#include "tools/s3m/s3m_writer.h"

namespace {

namespace fs = std::filesystem;
using hosttest::CardAnswers;
using hosttest::Outcome;
using hosttest::Play;
using hosttest::ScratchDir;

constexpr uint8_t kSkip = 254;
constexpr uint8_t kEnd = 255;

// Five 64-row patterns, each striking its own note on row 0; pattern 1 jumps
// to order `jumpTarget` on row 31 when that is not negative.
s3m::Module Song(std::vector<uint8_t> orders, int jumpTarget) {
  s3m::Module m(1);
  m.name = "subsongs";
  m.orders = std::move(orders);
  m.instruments.push_back(hosttest::LoopedSquare());
  for (int p = 0; p < 5; ++p) {
    s3m::Pattern pattern;
    pattern.rows.resize(64);
    s3m::Cell c;
    c.channel = 0;
    c.note = s3m::Note(4, 2 * p);
    c.instrument = 1;
    pattern.rows[0].push_back(c);
    if (p == 1 && jumpTarget >= 0) {
      s3m::Cell jump;
      jump.channel = 0;
      jump.command = s3m::Cmd('B');
      jump.info = static_cast<uint8_t>(jumpTarget);
      pattern.rows[31].push_back(jump);
    }
    m.patterns.push_back(pattern);
  }
  return m;
}

// The value of a "key: value" line.
std::string Value(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
  return "";
}

// "ORDER:FIRST-LAST" for each run of rows of one order in --rows' listing.
std::string RowRuns(const std::string& rows) {
  std::istringstream in(rows);
  std::string runs;
  int order = -1, first = 0, last = 0;
  double seconds;
  int o, r;
  auto flush = [&] {
    if (order >= 0) runs += (runs.empty() ? "" : " ") + std::to_string(order) + ":" + std::to_string(first) + "-" +
                            std::to_string(last);
  };
  while (in >> seconds >> o >> r) {
    if (o != order || r != last + 1) {
      flush();
      order = o;
      first = r;
    }
    last = r;
  }
  flush();
  return runs;
}

std::vector<int16_t> Samples(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<int16_t> s(static_cast<size_t>(info.frames * info.channels));
  sf_readf_short(f, s.data(), info.frames);
  sf_close(f);
  return s;
}

struct SubsongCase {
  const char* what;
  std::vector<uint8_t> orders;
  int jumpTarget;
  std::vector<std::string> runs;  // each subsong's rows, as RowRuns gives them
};

// Where each subsong begins and which rows it plays, and that --info's
// lengths are those of its rows.
TEST(Subsongs, FoundFromEndMarkersJumpsAndUnreachedOrders) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("subsongs");
  const fs::path& dir = scratch.path;
  const SubsongCase cases[] = {
      {"one song", {0, 1, 2}, -1, {"0:0-63 1:0-63 2:0-63"}},
      // Sections at the end markers; a skip marker inside one is passed over.
      {"sections", {0, 1, kEnd, 2, kSkip, 3, kEnd}, -1, {"0:0-63 1:0-63", "0:0-63 1:0-63"}},
      {"empty sections", {0, kEnd, kEnd, 3}, -1, {"0:0-63", "0:0-63"}},
      // A jump back to the start leaves orders 2 and 3 to a second subsong.
      {"jump back", {0, 1, 2, 3}, 0, {"0:0-63 1:0-31", "2:0-63 3:0-63"}},
      // A jump over order 2: it plays apart and ends where it runs into the
      // first subsong's orders.
      {"jump over", {0, 1, 2, 3, 4}, 3, {"0:0-63 1:0-31 3:0-63 4:0-63", "2:0-63"}},
  };
  for (const SubsongCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path song = dir / "song.s3m";
    hosttest::WriteFile(song, s3m::Write(Song(c.orders, c.jumpTarget)));
    Outcome info = Play({"--info", song.string()});
    ASSERT_EQ(info.code, 0) << info.err;
    ASSERT_EQ(Value(info.out, "subsongs"), std::to_string(c.runs.size())) << info.out;
    for (size_t n = 1; n <= c.runs.size(); ++n) {
      SCOPED_TRACE(n);
      Outcome rows = Play({"--rows", "--subsong", std::to_string(n), song.string()});
      ASSERT_EQ(rows.code, 0) << rows.err;
      EXPECT_EQ(RowRuns(rows.out), c.runs[n - 1]);
      // The subsong's length is its own duration line, and with several
      // subsongs the list gives the same.
      Outcome one = Play({"--info", "--subsong", std::to_string(n), song.string()});
      ASSERT_EQ(one.code, 0) << one.err;
      if (c.runs.size() > 1) EXPECT_EQ(Value(info.out, "subsong " + std::to_string(n)), Value(one.out, "duration"));
      else EXPECT_EQ(Value(info.out, "subsong 1"), "");
      // The JSON object's list holds the same, the subsong's own entry among
      // them its duration.
      Outcome json = Play({"--info", "--json", "--subsong", std::to_string(n), song.string()});
      ASSERT_EQ(json.code, 0) << json.err;
      std::vector<std::string> each;
      for (size_t i = 1; i <= c.runs.size(); ++i)
        each.push_back(c.runs.size() > 1 ? Value(info.out, "subsong " + std::to_string(i)) : Value(info.out, "duration"));
      std::string lengths;
      for (const std::string& length : each) {
        if (!lengths.empty()) lengths.push_back(',');
        lengths.append(length);
      }
      EXPECT_NE(json.out.find("\"duration\":" + Value(one.out, "duration") + ","), std::string::npos) << json.out;
      EXPECT_NE(json.out.find("\"subsongs\":[" + lengths + "]"), std::string::npos) << json.out;
    }
  }
}

// A subsong is the song it would be alone: its length is that of a song of
// its orders only, and its render is that song's, sample for sample.
TEST(Subsongs, TheSecondRendersAsASongOfItsOwn) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("subsongs-render");
  const fs::path& dir = scratch.path;
  hosttest::WriteFile(dir / "two.s3m", s3m::Write(Song({0, 1, kEnd, 2, 3}, -1)));
  hosttest::WriteFile(dir / "alone.s3m", s3m::Write(Song({2, 3}, -1)));
  Outcome info = Play({"--info", (dir / "two.s3m").string()});
  Outcome alone = Play({"--info", (dir / "alone.s3m").string()});
  ASSERT_EQ(info.code, 0) << info.err;
  EXPECT_EQ(Value(info.out, "subsong 2"), Value(alone.out, "duration"));
  EXPECT_NE(Value(info.out, "subsong 1"), "");
  Outcome o = Play({"--render", (dir / "second.wav").string(), "--subsong", "2", (dir / "two.s3m").string()});
  ASSERT_EQ(o.code, 0) << o.err;
  o = Play({"--render", (dir / "alone.wav").string(), (dir / "alone.s3m").string()});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::vector<int16_t> second = Samples(dir / "second.wav");
  EXPECT_GT(second.size(), 44100u * 2 * 10);
  const std::vector<int16_t> ref = Samples(dir / "alone.wav");
  // The same sound, to the subsong's end (a render of a whole song may run
  // on by a poll's time past it).
  ASSERT_LE(second.size(), ref.size());
  EXPECT_TRUE(std::equal(second.begin(), second.end(), ref.begin()));
  EXPECT_NEAR(static_cast<double>(second.size()) / 2 / 44100, std::stod(Value(info.out, "subsong 2")), 0.002);
}

TEST(Subsongs, ANumberPastTheLastIsRefused) {
  ScratchDir scratch("subsongs-refused");
  const fs::path song = scratch.path / "two.s3m";
  hosttest::WriteFile(song, s3m::Write(Song({0, kEnd, 1}, -1)));
  Outcome o = Play({"--info", "--subsong", "3", song.string()});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "halvex-play: " + song.string() + ": no subsong 3: the song has 2 subsongs\n");
  for (const char* bad : {"0", "257", "1.5", "x"}) {
    o = Play({"--info", "--subsong", bad, song.string()});
    EXPECT_EQ(o.code, 2) << bad;
    EXPECT_NE(o.err.find("--subsong takes a whole number from 1 to 256"), std::string::npos) << o.err;
  }
}

}  // namespace
