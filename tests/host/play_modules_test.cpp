// halvex-play on what people have: MOD headers, names, modules that hold no
// song, renders that start with the playback, the exact mode's timing.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "player/player.h"
#include "tests/host/play_run.h"
#include "tests/host/scratch_dir.h"
#include "tools/mod/mod_writer.h"
#include "tools/s3m/s3m_writer.h"
#include "tools/xm/xm_writer.h"

namespace {

namespace fs = std::filesystem;
using hosttest::ScratchDir;
using hosttest::WriteFile;
using hosttest::CardAnswers;
using hosttest::Outcome;
using hosttest::Play;

std::string Value(const std::string& out, const std::string& key) {
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
  }
  return "<none>";
}

// An S3M of one 64-row pattern at speed 6, tempo `tempo`.
s3m::Module S3mSong(uint8_t tempo = 125) {
  s3m::Module m(2);
  m.name = "one pattern";
  m.orders = {0, 255};
  m.initialTempo = tempo;
  s3m::Instrument in;
  in.name = "square by someone";
  in.data.assign(1000, 0x40);
  m.instruments.push_back(in);
  s3m::Pattern p;
  p.rows.resize(64);
  s3m::Cell c;
  c.note = s3m::Note(4, 0);
  c.instrument = 1;
  p.rows[0].push_back(c);
  m.patterns.push_back(p);
  return m;
}

// A MOD with `patterns` stored patterns, the orders given, two samples.
mod::Module ModSong(const char* signature, int channels, std::vector<uint8_t> orders, int patterns) {
  mod::Module m;
  m.name = "mod song";
  m.signature = signature;
  m.channels = channels;
  m.orders = std::move(orders);
  m.patternCount = patterns;
  mod::Sample a;
  a.name = "lead by a. tracker";
  a.data.assign(400, 20);
  mod::Sample b;
  b.name = "bass";
  b.data.assign(300, -20);
  m.samples = {a, b};
  for (int p = 0; p < patterns; ++p) {
    mod::Pattern pattern;
    pattern.rows.resize(64);
    pattern.rows[0] = {{channels - 1, mod::Period(2, 0), 1, 0, 0}};
    m.patterns.push_back(pattern);
  }
  return m;
}

TEST(HalvexPlayModules, InfoReadsModHeadersAsTheySay) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-mod-info");
  struct Case {
    const char* signature;
    int channels;
    std::vector<uint8_t> orders;
    int patterns;  // stored, counted from every order slot
    const char* played;
  };
  const Case cases[] = {
      {"M.K.", 4, {0, 1, 0, 2}, 3, "3"}, {"M!K!", 4, {1}, 2, "2"},
      {"6CHN", 6, {0, 0, 1}, 2, "2"},    {"8CHN", 8, {2, 0}, 3, "3"},
      {"FLT8", 8, {0, 1}, 2, "2"},       {"CD81", 8, {0}, 1, "1"},
      {"12CH", 12, {0, 1}, 2, "2"},      {"32CH", 32, {0}, 1, "1"},
      {"", 4, {0, 1}, 2, "2"},  // 15 samples, no signature
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    fs::path file = scratch.path / "song.mod";
    WriteFile(file, mod::Write(ModSong(c.signature, c.channels, c.orders, c.patterns)));
    Outcome o = Play({"--info", "--samples", file.string()});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(Value(o.out, "format"), "MOD");
    EXPECT_EQ(Value(o.out, "name"), "mod song");
    EXPECT_EQ(Value(o.out, "orders"), std::to_string(c.orders.size()));
    EXPECT_EQ(Value(o.out, "patterns"), std::to_string(c.patterns));
    EXPECT_EQ(Value(o.out, "patterns played"), c.played);
    EXPECT_EQ(Value(o.out, "instruments"), *c.signature ? "31" : "15");
    EXPECT_EQ(Value(o.out, "channels"), std::to_string(c.channels));
    EXPECT_EQ(Value(o.out, "used channels"), std::to_string(c.channels));
    EXPECT_EQ(Value(o.out, "instrument 1"), "lead by a. tracker");
    EXPECT_EQ(Value(o.out, "sample 1.1"), "lead by a. tracker");
    EXPECT_EQ(Value(o.out, "sample 2.1"), "bass");
    EXPECT_EQ(Value(o.out, "instrument 3"), "");  // no data: a record without samples
    EXPECT_EQ(Value(o.out, "sample 3.1"), "<none>");
  }
}

TEST(HalvexPlayModules, ModulesWithoutASongAreRefusedAndLeaveNoFile) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-refuse");
  s3m::Module endsOnly = S3mSong();
  endsOnly.orders = {255, 255};
  s3m::Module noChannels = S3mSong();
  for (uint8_t& b : noChannels.channelSettings) b = 0xFF;
  xm::Module silentXm;
  silentXm.channels = 0;
  silentXm.orders = {0};
  silentXm.patterns.resize(1);
  std::vector<uint8_t> xm = xm::Write(silentXm);
  mod::Module zeroChannels = ModSong("M.K.", 4, {0}, 1);
  std::vector<uint8_t> zeroChn = mod::Write(zeroChannels);
  std::memcpy(zeroChn.data() + 1080, "0CHN", 4);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"ends.s3m", s3m::Write(endsOnly), "the order list holds no pattern"},
      {"quiet.s3m", s3m::Write(noChannels), "no channel is enabled"},
      {"song.xm", xm, "XM module, no song to play: no channel is enabled"},
      {"zero.mod", zeroChn, "not a module of a format the player reads (it reads MOD, S3M, XM, IT)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = scratch.path / c.name;
    WriteFile(file, c.bytes);
    Outcome info = Play({"--info", file.string()});
    EXPECT_EQ(info.code, 1);
    EXPECT_EQ(info.out, "");
    EXPECT_NE(info.err.find(file.string()), std::string::npos) << info.err;
    EXPECT_NE(info.err.find(c.reason), std::string::npos) << info.err;
    fs::path wav = scratch.path / "out.wav";
    Outcome render = Play({"--render", wav.string(), file.string()});
    EXPECT_EQ(render.code, 1);
    EXPECT_FALSE(fs::exists(wav));
  }
}

TEST(HalvexPlayModules, RenderStartsWithThePlayback) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-render-start");
  // Large samples make a long load; none of it may reach the sound.
  s3m::Module m = S3mSong();
  for (int i = 0; i < 8; ++i) {
    s3m::Instrument big;
    big.data.assign(60000, static_cast<uint8_t>(0x80 + i));
    m.instruments.push_back(big);
  }
  fs::path file = scratch.path / "big.s3m";
  WriteFile(file, s3m::Write(m));
  fs::path wav = scratch.path / "out.wav";
  Outcome o = Play({"--render", wav.string(), "--seconds", "2", file.string()});
  ASSERT_EQ(o.code, 0) << o.err;
  SF_INFO info{};
  SNDFILE* f = sf_open(wav.string().c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  sf_close(f);
  EXPECT_NEAR(static_cast<double>(info.frames), 2.0 * 44100, 44100 * 0.005);
}

TEST(HalvexPlayModules, ExactModeTimesTheTempoWithItsFraction) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-exact");
  // Tempo 128: 51.2 ticks a second; the player as built counts 51.
  fs::path file = scratch.path / "t128.s3m";
  WriteFile(file, s3m::Write(S3mSong(128)));
  const double rows = 64, ticks = rows * 6;
  Outcome plain = Play({"--info", "--as-built", file.string()});
  Outcome exact = Play({"--info", file.string()});
  Outcome named = Play({"--info", "--exact", file.string()});
  ASSERT_EQ(plain.code, 0) << plain.err;
  ASSERT_EQ(exact.code, 0) << exact.err;
  // As built, one row's ticks pass before the first row; exactly, none.
  const double plainSeconds = std::stod(Value(plain.out, "duration"));
  const double exactSeconds = std::stod(Value(exact.out, "duration"));
  EXPECT_NEAR(plainSeconds, (ticks + 6) / 51.0, 0.01);
  EXPECT_NEAR(exactSeconds, ticks / 51.2, ticks / 51.2 * 0.002);
  EXPECT_EQ(named.out, exact.out) << "--exact is the default";
}

}  // namespace
