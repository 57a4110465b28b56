// halvex-play --info and --rows over many files in one process.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/play_run.h"
#include "tests/host/scratch_dir.h"
#include "tools/mod/mod_writer.h"
#include "tools/s3m/s3m_writer.h"

namespace {

namespace fs = std::filesystem;
using hosttest::CardAnswers;
using hosttest::Outcome;
using hosttest::Play;
using hosttest::ScratchDir;
using hosttest::WriteFile;

// Songs of 1 to `count` patterns, so that each lasts its own time.
std::vector<std::string> Songs(const fs::path& dir, int count) {
  std::vector<std::string> files;
  for (int n = 1; n <= count; ++n) {
    s3m::Module m(2);
    m.name = "song " + std::to_string(n);
    s3m::Instrument in = hosttest::LoopedSquare();
    m.instruments.push_back(in);
    s3m::Pattern p;
    p.rows.resize(64);
    s3m::Cell c;
    c.note = s3m::Note(4, n % 12);
    c.instrument = 1;
    p.rows[0].push_back(c);
    m.patterns.push_back(p);
    m.orders.assign(static_cast<size_t>(n), 0);
    m.orders.push_back(255);
    const fs::path file = dir / ("song" + std::to_string(n) + ".s3m");
    WriteFile(file, s3m::Write(m));
    files.push_back(file.string());
  }
  return files;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(PlayMany, InfoGivesABlockPerFileInOrderAndGoesOnPastFailures) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-many");
  std::vector<std::string> files = Songs(scratch.path, 5);
  WriteFile(scratch.path / "bad.s3m", {'n', 'o', 't', ' ', 'a', ' ', 's', 'o', 'n', 'g'});
  files.insert(files.begin() + 2, (scratch.path / "bad.s3m").string());
  files.insert(files.begin() + 4, (scratch.path / "missing.s3m").string());
  std::vector<std::string> args{"--info"};
  args.insert(args.end(), files.begin(), files.end());
  const Outcome one = Play(args);
  EXPECT_EQ(one.code, 1);
  EXPECT_NE(one.err.find("bad.s3m: not a module of a format the player reads"), std::string::npos) << one.err;
  EXPECT_NE(one.err.find("cannot open " + files[4]), std::string::npos) << one.err;
  // Each block headed by its file, in the order given; the songs' lengths
  // grow with their patterns.
  const std::vector<std::string> lines = Lines(one.out);
  std::vector<std::string> heads;
  std::vector<double> durations;
  for (const std::string& l : lines) {
    if (l.rfind("file: ", 0) == 0) heads.push_back(l.substr(6));
    if (l.rfind("duration: ", 0) == 0) durations.push_back(std::stod(l.substr(10)));
  }
  EXPECT_EQ(heads, files);
  ASSERT_EQ(durations.size(), 5u);
  for (size_t i = 1; i < durations.size(); ++i) EXPECT_NEAR(durations[i] - durations[i - 1], 7.68, 0.01) << i;
  // On several threads: the same, byte for byte.
  std::vector<std::string> jobs{"--info", "--jobs", "4"};
  jobs.insert(jobs.end(), files.begin(), files.end());
  const Outcome four = Play(jobs);
  EXPECT_EQ(four.code, 1);
  EXPECT_EQ(four.out, one.out);
  EXPECT_EQ(four.err, one.err);
}

TEST(PlayMany, JsonIsAnObjectAFileWithTheErrorForAFailure) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-json");
  std::vector<std::string> files = Songs(scratch.path, 2);
  WriteFile(scratch.path / "quote\"d.s3m", {'x'});
  files.push_back((scratch.path / "quote\"d.s3m").string());
  std::vector<std::string> args{"--info", "--json", "--samples", "--jobs", "2"};
  args.insert(args.end(), files.begin(), files.end());
  const Outcome o = Play(args);
  EXPECT_EQ(o.code, 1);
  const std::vector<std::string> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 3u) << o.out;
  EXPECT_EQ(lines[0].rfind("{\"file\":\"" + files[0] + "\",\"name\":\"song 1\",\"format\":\"S3M\",", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find("\"duration\":7."), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"instrument_names\":[{\"name\":"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("quote\\\"d.s3m\",\"error\":\""), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("not a module of a format the player reads (it reads MOD, S3M, XM, IT)\"}"), std::string::npos) << lines[2];
  // Rows too: one object a file, each row [seconds, order, row].
  std::vector<std::string> rows{"--rows", "--json", files[0], files[1]};
  const Outcome r = Play(rows);
  EXPECT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> rowLines = Lines(r.out);
  ASSERT_EQ(rowLines.size(), 2u);
  EXPECT_EQ(rowLines[0].rfind("{\"file\":\"" + files[0] + "\",\"rows\":[[0.", 0), 0u) << rowLines[0].substr(0, 200);
  EXPECT_NE(rowLines[0].find(",0,0],[0."), std::string::npos) << rowLines[0].substr(0, 200);
  EXPECT_EQ(rowLines[0].substr(rowLines[0].size() - 8), ",0,63]]}") << rowLines[0];
  EXPECT_EQ(rowLines[1].substr(rowLines[1].size() - 3), "]]}");
}

}  // namespace
