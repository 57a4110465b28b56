// halvex-play: module facts, the row listing, rendering, bad files.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/host/scratch_dir.h"
#include "machine/machine.h"
#include "player/player.h"
#include "tools/s3m/s3m_writer.h"

namespace {

namespace fs = std::filesystem;

using hosttest::ScratchDir;

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Two orders of a 64-row pattern at speed 6, tempo 125: 120 ms a row.
s3m::Module TwoOrderSong() {
  s3m::Module m(2);
  m.name = "two orders";
  m.orders = {0, 0};
  s3m::Instrument in;
  in.name = "square";
  in.data.resize(1000);
  for (size_t i = 0; i < in.data.size(); ++i) in.data[i] = (i / 10) % 2 ? 0xC0 : 0x40;
  in.loop = true;
  in.loopEnd = 1000;
  m.instruments.push_back(in);
  s3m::Pattern p;
  p.rows.resize(64);
  s3m::Cell c;
  c.channel = 0;
  c.note = s3m::Note(4, 0);
  c.instrument = 1;
  p.rows[0].push_back(c);
  m.patterns.push_back(p);
  return m;
}

bool CardAnswers() {
  vpc::Machine m{vpc::MachineConfig{}};
  m.MakeCurrent();
  return DetectCard() == 0;
}

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

Outcome Play(const std::vector<std::string>& args) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = hx::HalvexPlayMain(args);
  Outcome o{code, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  return o;
}

TEST(HalvexPlay, BadFilesNameTheLoadResult) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-bad");
  const fs::path& dir = scratch.path;
  WriteFile(dir / "text.s3m", std::vector<uint8_t>(2000, 'x'));
  std::vector<uint8_t> song = s3m::Write(TwoOrderSong());
  ASSERT_GT(song.size(), 500u);
  song.erase(song.end() - 500, song.end());  // the last sample cut short
  WriteFile(dir / "short.s3m", song);
  struct Case {
    fs::path file;
    const char* message;
  };
  for (const Case& c : {Case{dir / "missing.s3m", "cannot open"}, Case{dir / "text.s3m", "not a module of a known format"},
                        Case{dir / "short.s3m", "file too short"}}) {
    Outcome o = Play({"--info", c.file.string()});
    EXPECT_EQ(o.code, 1) << c.file;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
}

TEST(HalvexPlay, BadOptionsExitWithTwo) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"a.s3m", "b.s3m"}, {"--render"}, {"--seconds", "x", "a.s3m"}, {"--loops", "1.5", "a.s3m"},
           {"--info", "--rows", "a.s3m"}, {"--what", "a.s3m"}}) {
    Outcome o = Play(args);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err.rfind("halvex-play: ", 0), 0u) << o.err;
  }
}

TEST(HalvexPlay, InfoDescribesTheSongAndItsDuration) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-info");
  const fs::path& dir = scratch.path;
  WriteFile(dir / "song.s3m", s3m::Write(TwoOrderSong()));
  Outcome o = Play({"--info", (dir / "song.s3m").string()});
  ASSERT_EQ(o.code, 0) << o.err;
  std::istringstream lines(o.out);
  std::vector<std::string> keys;
  std::string line;
  double duration = -1;
  while (std::getline(lines, line)) {
    keys.push_back(line.substr(0, line.find(':')));
    if (line.rfind("duration: ", 0) == 0) duration = std::stod(line.substr(10));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "format", "orders", "patterns", "instruments", "channels",
                                            "used channels", "card memory", "module bytes", "duration"}));
  EXPECT_NE(o.out.find("name: two orders\n"), std::string::npos);
  EXPECT_NE(o.out.find("format: S3M\n"), std::string::npos);
  EXPECT_NE(o.out.find("orders: 2\n"), std::string::npos);
  // 128 rows of 120 ms; the first row comes one row's ticks after the start.
  EXPECT_NEAR(duration, 129 * 0.120, 0.01);
}

TEST(HalvexPlay, RowsListsEveryRowUntilTheSongWraps) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-rows");
  const fs::path& dir = scratch.path;
  WriteFile(dir / "song.s3m", s3m::Write(TwoOrderSong()));
  Outcome o = Play({"--rows", (dir / "song.s3m").string()});
  ASSERT_EQ(o.code, 0) << o.err;
  std::istringstream lines(o.out);
  std::vector<std::tuple<double, int, int>> rows;
  double t;
  int order, row;
  while (lines >> t >> order >> row) rows.emplace_back(t, order, row);
  ASSERT_EQ(rows.size(), 128u);
  EXPECT_NEAR(std::get<0>(rows[0]), 0.120, 0.002);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(std::get<1>(rows[i]), static_cast<int>(i / 64));
    EXPECT_EQ(std::get<2>(rows[i]), static_cast<int>(i % 64));
    if (i > 0) {
      EXPECT_NEAR(std::get<0>(rows[i]) - std::get<0>(rows[i - 1]), 0.120, 0.002);
    }
  }
}

TEST(HalvexPlay, RenderWritesTheSongOnce) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-render");
  const fs::path& dir = scratch.path;
  WriteFile(dir / "song.s3m", s3m::Write(TwoOrderSong()));
  Outcome o = Play({"--render", (dir / "out.wav").string(), (dir / "song.s3m").string()});
  ASSERT_EQ(o.code, 0) << o.err;
  SF_INFO info{};
  SNDFILE* wav = sf_open((dir / "out.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(wav, nullptr);
  EXPECT_EQ(info.samplerate, 44100);
  EXPECT_EQ(info.channels, 2);
  EXPECT_NEAR(static_cast<double>(info.frames) / 44100, 129 * 0.120, 0.03);
  sf_close(wav);
  o = Play({"--render", (dir / "two.wav").string(), "--seconds", "2", (dir / "song.s3m").string()});
  ASSERT_EQ(o.code, 0) << o.err;
  wav = sf_open((dir / "two.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(wav, nullptr);
  EXPECT_NEAR(static_cast<double>(info.frames) / 44100, 2.0, 0.05);
  sf_close(wav);
}

}  // namespace
