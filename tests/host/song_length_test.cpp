// A song's length comes from its orders and rows, whether or not a note
// sounds; a song that does not end within the hour is cut there and says so.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/play_run.h"
#include "tests/host/scratch_dir.h"
#include "tools/s3m/s3m_writer.h"

namespace {

namespace fs = std::filesystem;
using hosttest::Outcome;
using hosttest::Play;

const fs::path kData = fs::path(HX_SOURCE_DIR) / "tests" / "data";

double Duration(const std::string& info) {
  const size_t at = info.find("duration: ");
  if (at == std::string::npos) return -2;
  const std::string value = info.substr(at + 10, info.find('\n', at) - at - 10);
  return value == "unknown" ? -1 : std::strtod(value.c_str(), nullptr);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A render to the standard output in a child process: the bytes written are
// counted, not kept.
struct CountedRender {
  int code = -1;
  uint64_t bytes = 0;
  std::string err;
};

CountedRender RenderToPipe(const std::string& file) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    _exit(hx::HalvexPlayMain({"--render", "-", file}));
  }
  close(outPipe[1]);
  close(errPipe[1]);
  CountedRender run;
  std::thread errors([&] {
    char buf[4096];
    for (ssize_t n; (n = read(errPipe[0], buf, sizeof buf)) > 0;) run.err.append(buf, static_cast<size_t>(n));
  });
  static char buf[1 << 16];
  for (ssize_t n; (n = read(outPipe[0], buf, sizeof buf)) > 0;) run.bytes += static_cast<uint64_t>(n);
  errors.join();
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// Silent songs: an S3M whose one pattern is empty, an XM whose pattern lies
// past the file's end. Both are one order of 64 rows at speed 6, tempo 125:
// 7.68 s of rows.
TEST(SongLength, SilentSongsHaveTheLengthOfTheirRows) {
  if (!hosttest::CardAnswers()) GTEST_SKIP() << "no card";
  hosttest::ScratchDir scratch("silent-songs");
  for (const char* name : {"no-notes.s3m", "no-notes.xm"}) {
    SCOPED_TRACE(name);
    const std::string file = (kData / name).string();
    const Outcome info = Play({"--info", file});
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("used channels: 0\n"), std::string::npos);
    const double duration = Duration(info.out);
    EXPECT_GE(duration, 7.68);
    EXPECT_LT(duration, 7.85);

    const Outcome rows = Play({"--rows", file});
    ASSERT_EQ(rows.code, 0) << rows.err;
    const std::vector<std::string> lines = Lines(rows.out);
    ASSERT_EQ(lines.size(), 64u);
    EXPECT_NE(lines.front().find(" 0 0"), std::string::npos);
    EXPECT_NE(lines.back().find(" 0 63"), std::string::npos);

    const fs::path out = scratch.path / (std::string(name) + ".wav");
    const Outcome render = Play({"--render", out.string(), file});
    EXPECT_EQ(render.code, 0) << render.err;
    EXPECT_EQ(render.err, "halvex-play: " + file + ": the song has no notes; its length is rendered as silence\n");
    SF_INFO sf{};
    SNDFILE* f = sf_open(out.c_str(), SFM_READ, &sf);
    ASSERT_NE(f, nullptr);
    std::vector<int16_t> samples(static_cast<size_t>(sf.frames * sf.channels));
    sf_readf_short(f, samples.data(), sf.frames);
    sf_close(f);
    EXPECT_NEAR(static_cast<double>(sf.frames) / sf.samplerate, duration, 0.05);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; }));
  }
}

// Four orders of 64 rows of 255 ticks at tempo 33 take 4945 s: past the hour.
TEST(SongLength, ASongPastTheHourIsCutThereAndSaysSo) {
  if (!hosttest::CardAnswers()) GTEST_SKIP() << "no card";
  hosttest::ScratchDir scratch("endless-song");
  s3m::Module m(1);
  m.name = "slow";
  m.orders = {0, 0, 0, 0};
  m.initialSpeed = 255;
  m.initialTempo = 33;
  m.instruments.push_back(hosttest::LoopedSquare());
  s3m::Pattern p;
  p.rows.resize(64);
  s3m::Cell c;
  c.channel = 0;
  c.note = s3m::Note(4, 0);
  c.instrument = 1;
  p.rows[0].push_back(c);
  m.patterns.push_back(p);
  const fs::path file = scratch.path / "slow.s3m";
  hosttest::WriteFile(file, s3m::Write(m));

  const std::string said = "halvex-play: " + file.string() + ": the song does not end within an hour; ";
  const Outcome info = Play({"--info", file.string()});
  EXPECT_EQ(info.code, 0);
  EXPECT_EQ(Duration(info.out), -1);
  EXPECT_EQ(info.err, said + "its duration is unknown\n");

  const Outcome rows = Play({"--rows", file.string()});
  EXPECT_EQ(rows.code, 0);
  EXPECT_EQ(rows.err, said + "its first hour's rows are listed\n");
  const std::vector<std::string> lines = Lines(rows.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_LT(std::strtod(lines.back().c_str(), nullptr), 3600.0);
  EXPECT_GT(std::strtod(lines.back().c_str(), nullptr), 3600.0 - 20.0);  // a row lasts 19.3 s

  // An hour of 16-bit stereo at 44 100 Hz after the header, and no more.
  const CountedRender render = RenderToPipe(file.string());
  EXPECT_EQ(render.code, 0);
  EXPECT_EQ(render.err, said + "its first hour is rendered\n");
  EXPECT_GE(render.bytes, 3600ull * 44100 * 4);
  EXPECT_LT(render.bytes, 3600ull * 44100 * 4 + 4096);
}

// A render lasts the duration --info gives (which it prints to the
// millisecond), whether the song ends by wrapping or by a jump back, at the
// card's rate and at another.
TEST(SongLength, ARenderLastsTheDurationInfoGives) {
  if (!hosttest::CardAnswers()) GTEST_SKIP() << "no card";
  hosttest::ScratchDir scratch("render-length");
  s3m::Module m(2);
  m.orders = {0, 0, 0};
  m.initialSpeed = 5;
  m.instruments.push_back(hosttest::LoopedSquare());
  s3m::Pattern p;
  p.rows.resize(64);
  for (int r = 0; r < 64; r += 8) {
    s3m::Cell c;
    c.channel = r / 8 % 2;
    c.note = s3m::Note(4, r / 8);
    c.instrument = 1;
    p.rows[static_cast<size_t>(r)].push_back(c);
  }
  m.patterns.push_back(p);
  s3m::Module jumped = m;
  s3m::Cell jump;
  jump.channel = 1;
  jump.command = s3m::Cmd('B');
  jump.info = 0;
  jumped.patterns[0].rows[43].push_back(jump);
  hosttest::WriteFile(scratch.path / "wraps.s3m", s3m::Write(m));
  hosttest::WriteFile(scratch.path / "jumps.s3m", s3m::Write(jumped));
  for (const char* song : {"wraps.s3m", "jumps.s3m"})
    for (int rate : {44100, 48000}) {
      SCOPED_TRACE(std::string(song) + " at " + std::to_string(rate));
      const std::string file = (scratch.path / song).string();
      const Outcome info = Play({"--info", file});
      ASSERT_EQ(info.code, 0) << info.err;
      const double duration = Duration(info.out);
      const fs::path out = scratch.path / "out.wav";
      const Outcome render = Play({"--render", out.string(), "--force", "--rate", std::to_string(rate), file});
      ASSERT_EQ(render.code, 0) << render.err;
      SF_INFO sf{};
      SNDFILE* f = sf_open(out.c_str(), SFM_READ, &sf);
      ASSERT_NE(f, nullptr);
      sf_close(f);
      EXPECT_NEAR(static_cast<double>(sf.frames), duration * rate, 0.0005 * rate + 1);
    }
}

}  // namespace
