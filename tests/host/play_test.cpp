// halvex-play: module facts, the row listing, rendering, bad files.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <utility>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "player/player.h"
#include "tests/host/play_run.h"
#include "tests/host/scratch_dir.h"
#include "tools/s3m/s3m_writer.h"

namespace {

namespace fs = std::filesystem;

using hosttest::ScratchDir;
using hosttest::WriteFile;
using hosttest::CardAnswers;
using hosttest::Outcome;
using hosttest::Play;

// Two orders of a 64-row pattern at speed 6, tempo 125: 120 ms a row.
s3m::Module TwoOrderSong() {
  s3m::Module m(2);
  m.name = "two orders";
  m.orders = {0, 0};
  m.instruments.push_back(hosttest::LoopedSquare());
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
  for (const Case& c :
       {Case{dir / "missing.s3m", "cannot open"}, Case{dir / "text.s3m", "not a module of a format the player reads"},
        Case{dir / "short.s3m", "file too short"}}) {
    Outcome o = Play({"--info", c.file.string()});
    EXPECT_EQ(o.code, 1) << c.file;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
}

TEST(HalvexPlay, BadOptionsExitWithTwo) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{},
                                                                                    {"-x", "a.s3m"},
                                                                                    {"--render"},
                                                                                    {"--seconds", "x", "a.s3m"},
                                                                                    {"--loops", "1.5", "a.s3m"},
                                                                                    {"--info", "--rows", "a.s3m"},
                                                                                    {"--what", "a.s3m"}}) {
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
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "format", "orders", "patterns", "patterns played", "instruments",
                                            "channels", "used channels", "mode", "card", "card memory", "card fit", "module bytes",
                                            "duration", "subsongs"}));
  EXPECT_NE(o.out.find("name: two orders\n"), std::string::npos);
  EXPECT_NE(o.out.find("format: S3M\n"), std::string::npos);
  EXPECT_NE(o.out.find("orders: 2\n"), std::string::npos);
  EXPECT_NE(o.out.find("mode: exact\ncard: later\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("card fit: 1024 of the later card's 16777216 bytes needed; nothing reduced\n"), std::string::npos)
      << o.out;
  // 128 rows of 120 ms, the first at once.
  EXPECT_NEAR(duration, 128 * 0.120, 0.01);
  // As built, the first row comes one row's ticks after the start, on the
  // first card.
  Outcome built = Play({"--info", "--as-built", (dir / "song.s3m").string()});
  ASSERT_EQ(built.code, 0) << built.err;
  EXPECT_NE(built.out.find("mode: as-built\ncard: first\n"), std::string::npos) << built.out;
  EXPECT_NE(built.out.find("card fit: 1024 of the first card's 1048576 bytes needed; nothing reduced\n"),
            std::string::npos)
      << built.out;
  EXPECT_NE(built.out.find("duration: 15.48"), std::string::npos) << built.out;
}

// A tick lasts a whole number of 44 100 Hz frames, as the trackers' mixers
// count it: 128 rows at speed 6 take 128 x 6 x 918 frames at tempo 120 (not
// 918.75, which would be 7.68 s a pass), 882 at 125. As built, the tempo
// keeps its whole ticks a second.
TEST(HalvexPlay, ExactTicksAreWholeOutputFrames) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("exact-ticks");
  for (const auto& [tempo, frames] : {std::pair{120, 918}, std::pair{125, 882}, std::pair{140, 787}}) {
    SCOPED_TRACE(tempo);
    s3m::Module m = TwoOrderSong();
    m.initialTempo = static_cast<uint8_t>(tempo);
    const fs::path file = scratch.path / "tempo.s3m";
    WriteFile(file, s3m::Write(m));
    Outcome o = Play({"--info", file.string()});
    ASSERT_EQ(o.code, 0) << o.err;
    const size_t at = o.out.find("duration: ");
    ASSERT_NE(at, std::string::npos) << o.out;
    EXPECT_NEAR(std::stod(o.out.substr(at + 10)), 128.0 * 6 * frames / 44100, 0.0015) << o.out;
  }
}

// More sample data than the first card holds, and a 16-bit sample longer
// than one of its banks: the later card (the default) holds them as they
// are; the first one only with some stored smaller, which the standard
// error says once for the file and --info's card fit counts.
TEST(HalvexPlay, TheCardOptionPicksTheCardAndReductionsAreSaid) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-card");
  s3m::Module m = TwoOrderSong();
  m.instruments.clear();
  for (int i = 0; i < 16; ++i) {
    s3m::Instrument ins;
    ins.data.assign(0xFFFF, static_cast<uint8_t>(0x80 + i));
    m.instruments.push_back(ins);
  }
  s3m::Instrument wide;
  wide.sixteenBit = true;
  wide.data.assign(300000, 0x40);
  m.instruments.push_back(wide);
  const fs::path file = scratch.path / "big.s3m";
  WriteFile(file, s3m::Write(m));

  Outcome later = Play({"--info", file.string()});
  ASSERT_EQ(later.code, 0) << later.err;
  EXPECT_EQ(later.err, "");
  EXPECT_NE(later.out.find("of the later card's 16777216 bytes needed; nothing reduced\n"), std::string::npos)
      << later.out;

  for (const std::vector<std::string>& first : {std::vector<std::string>{"--card", "first"},
                                                 std::vector<std::string>{"--as-built"}}) {
    std::vector<std::string> args = first;
    args.insert(args.end(), {"--info", file.string()});
    Outcome o = Play(args);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find("of the first card's 1048576 bytes needed; 1 sample stored as 8-bit, "), std::string::npos)
        << o.out;
    EXPECT_NE(o.err.find("big.s3m: the samples need "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(" bytes of the first card's 1048576: 1 sample stored as 8-bit"), std::string::npos) << o.err;
  }
  // Said once for a file however often it plays.
  Outcome twice = Play({"--card", "first", "--render", (scratch.path / "out.wav").string(), "--seconds", "1",
                        file.string(), file.string()});
  ASSERT_EQ(twice.code, 0) << twice.err;
  size_t said = 0;
  for (size_t at = twice.err.find("the samples need"); at != std::string::npos;
       at = twice.err.find("the samples need", at + 1))
    ++said;
  EXPECT_EQ(said, 1u) << twice.err;

  Outcome bad = Play({"--card", "second", "--info", file.string()});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("--card takes first or later (got \"second\")"), std::string::npos) << bad.err;
}

std::vector<int16_t> RenderedSamples(const fs::path& wav) {
  SF_INFO info{};
  SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
  std::vector<int16_t> samples(static_cast<size_t>(info.frames * info.channels));
  if (f != nullptr) {
    sf_readf_short(f, samples.data(), info.frames);
    sf_close(f);
  }
  return samples;
}

double RmsOf(const std::vector<int16_t>& x) {
  double sum = 0;
  for (int16_t v : x) sum += static_cast<double>(v) * v;
  return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// The output has the song's level with headroom; --gain moves it by its
// decibels; a song far louder than full scale is limited softly, never
// reaching it, in either mode.
TEST(HalvexPlay, OutputLevelGainAndSoftLimit) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-level");
  // Every channel of eight strikes the loud square at once, at full volume.
  s3m::Module loud(8);
  loud.name = "loud";
  loud.orders = {0};
  s3m::Instrument square = hosttest::LoopedSquare();
  for (auto& b : square.data) b = b == 0xC0 ? 0xFF : 0x00;
  loud.instruments.push_back(square);
  s3m::Pattern p;
  p.rows.resize(64);
  for (int ch = 0; ch < 8; ++ch) {
    s3m::Cell c;
    c.channel = ch;
    c.note = s3m::Note(4, 0);
    c.instrument = 1;
    c.volume = 64;
    p.rows[0].push_back(c);
  }
  loud.patterns.push_back(p);
  const fs::path file = scratch.path / "loud.s3m";
  WriteFile(file, s3m::Write(loud));
  for (const char* mode : {"--exact", "--as-built"}) {
    SCOPED_TRACE(mode);
    const fs::path out = scratch.path / "loud.wav";
    ASSERT_EQ(Play({mode, "--render", out.string(), "--force", "--seconds", "2", file.string()}).code, 0);
    const std::vector<int16_t> samples = RenderedSamples(out);
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(std::count_if(samples.begin(), samples.end(), [](int16_t v) { return v >= 32767 || v <= -32768; }), 0);
    EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 26000) << "loud, limited short of full scale";
  }

  const fs::path song = scratch.path / "song.s3m";
  WriteFile(song, s3m::Write(TwoOrderSong()));
  std::vector<double> levels;
  for (const char* gain : {"0", "-6", "+3.5"}) {
    const fs::path out = scratch.path / "song.wav";
    Outcome o = Play({"--gain", gain, "--render", out.string(), "--force", "--seconds", "2", song.string()});
    ASSERT_EQ(o.code, 0) << o.err;
    levels.push_back(RmsOf(RenderedSamples(out)));
  }
  EXPECT_NEAR(20 * std::log10(levels[1] / levels[0]), -6.0, 0.05);
  EXPECT_NEAR(20 * std::log10(levels[2] / levels[0]), 3.5, 0.05);
  for (const char* bad : {"21", "-41", "x", "--6", "3dB"}) {
    Outcome o = Play({"--gain", bad, "--info", song.string()});
    EXPECT_EQ(o.code, 2) << bad;
    EXPECT_NE(o.err.find("--gain takes decibels from -40 to 20"), std::string::npos) << o.err;
  }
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
  EXPECT_NEAR(std::get<0>(rows[0]), 0.0, 0.002) << "the first row at once";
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
  EXPECT_NEAR(static_cast<double>(info.frames) / 44100, 128 * 0.120, 0.03);
  sf_close(wav);
  o = Play({"--render", (dir / "two.wav").string(), "--seconds", "2", (dir / "song.s3m").string()});
  ASSERT_EQ(o.code, 0) << o.err;
  wav = sf_open((dir / "two.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(wav, nullptr);
  EXPECT_NEAR(static_cast<double>(info.frames) / 44100, 2.0, 0.05);
  sf_close(wav);
}

}  // namespace

namespace {

// A one-channel song whose pattern p holds the effects given as
// (pattern, row, command letter, parameter); a note on row 0 of pattern 0.
struct Fx {
  int pattern;
  int row;
  char command;
  uint8_t info;
};

s3m::Module StructureSong(std::vector<uint8_t> orders, int patterns, const std::vector<Fx>& effects) {
  s3m::Module m = TwoOrderSong();
  m.name = "structure";
  m.orders = std::move(orders);
  m.patterns.resize(static_cast<size_t>(patterns), m.patterns[0]);
  for (int p = 1; p < patterns; ++p) m.patterns[static_cast<size_t>(p)].rows[0].clear();
  for (const Fx& f : effects) {
    s3m::Cell c;
    c.channel = 0;
    c.command = s3m::Cmd(f.command);
    c.info = f.info;
    auto& cells = m.patterns[static_cast<size_t>(f.pattern)].rows[static_cast<size_t>(f.row)];
    if (!cells.empty()) {
      cells[0].command = c.command;
      cells[0].info = c.info;
    } else {
      cells.push_back(c);
    }
  }
  return m;
}

// (order, row) for rows `from` to `to` of one order.
std::vector<std::pair<int, int>> Span(int order, int from, int to) {
  std::vector<std::pair<int, int>> out;
  for (int r = from; r <= to; ++r) out.emplace_back(order, r);
  return out;
}

std::vector<std::pair<int, int>> Join(std::initializer_list<std::vector<std::pair<int, int>>> parts) {
  std::vector<std::pair<int, int>> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct StructureCase {
  const char* what;
  s3m::Module song;
  std::vector<std::pair<int, int>> rows;  // the places played, in order
  // Seconds of each row played (speed x 2.5 / tempo), in the same order,
  // given as a function of the index; the last one ends the song.
  double (*rowSeconds)(size_t index);
  bool stops;  // ends by a set-speed 0: the last row never ends
};

double At120ms(size_t) { return 0.120; }

TEST(HalvexPlay, RowsAndDurationFollowSpeedTempoBreaksJumpsLoopsAndDelays) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  const std::vector<StructureCase> cases = {
      {"speed 3, then tempo 100 from row 32", StructureSong({0}, 1, {{0, 0, 'A', 3}, {0, 32, 'T', 100}}),
       Span(0, 0, 63), [](size_t i) { return i < 32 ? 0.060 : 0.075; }, false},
      {"a break to row 5 of the next order", StructureSong({0, 1}, 2, {{0, 10, 'C', 0x05}}),
       Join({Span(0, 0, 10), Span(1, 5, 63)}), At120ms, false},
      {"a jump over an order", StructureSong({0, 1, 1}, 2, {{0, 3, 'B', 2}}), Join({Span(0, 0, 3), Span(2, 0, 63)}),
       At120ms, false},
      {"a jump back ends the pass", StructureSong({0, 1}, 2, {{1, 5, 'B', 0}}), Join({Span(0, 0, 63), Span(1, 0, 5)}),
       At120ms, false},
      {"a break on the last order wraps", StructureSong({0}, 1, {{0, 7, 'C', 0}}), Span(0, 0, 7), At120ms, false},
      {"rows 2 to 4 looped twice more", StructureSong({0}, 1, {{0, 2, 'S', 0xB0}, {0, 4, 'S', 0xB2}}),
       Join({Span(0, 0, 4), Span(0, 2, 4), Span(0, 2, 4), Span(0, 5, 63)}), At120ms, false},
      {"row 1 delayed by two rows", StructureSong({0}, 1, {{0, 1, 'S', 0xE2}}),
       Join({Span(0, 0, 1), Span(0, 1, 1), Span(0, 1, 63)}), At120ms, false},
      {"speed 0 stops on row 3", StructureSong({0}, 1, {{0, 3, 'A', 0}}), Span(0, 0, 3), At120ms, true},
  };
  ScratchDir scratch("play-structure");
  for (const StructureCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = scratch.path / "song.s3m";
    WriteFile(file, s3m::Write(c.song));

    Outcome o = Play({"--rows", file.string()});
    ASSERT_EQ(o.code, 0) << o.err;
    std::istringstream lines(o.out);
    std::vector<std::pair<int, int>> places;
    std::vector<double> times;
    double t;
    int order, row;
    while (lines >> t >> order >> row) {
      places.emplace_back(order, row);
      times.push_back(t);
    }
    EXPECT_EQ(places, c.rows);
    if (places != c.rows) continue;
    // The first row starts at once.
    EXPECT_NEAR(times[0], 0.0, 0.002);
    for (size_t i = 1; i < times.size(); ++i) {
      EXPECT_NEAR(times[i] - times[i - 1], c.rowSeconds(i - 1), 0.002) << "row " << i;
    }

    o = Play({"--info", file.string()});
    ASSERT_EQ(o.code, 0) << o.err;
    const size_t at = o.out.find("duration: ");
    ASSERT_NE(at, std::string::npos) << o.out;
    const double duration = std::stod(o.out.substr(at + 10));
    const double end = c.stops ? times.back() : times.back() + c.rowSeconds(times.size() - 1);
    EXPECT_NEAR(duration, end, 0.002);
  }
}

}  // namespace
