// The player program on IT files: --info with the header's counts, the
// message, and what the card cannot do; refusals in the program's words.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/play/play.h"
#include "machine/machine.h"
#include "player/player.h"
#include "tests/host/scratch_dir.h"
#include "tests/it/it_fixture.h"
#include "tools/it/it_writer.h"

namespace {

std::vector<std::string> Values(const std::string& out, const std::string& key) {
  std::istringstream lines(out);
  std::string line;
  std::vector<std::string> found;
  while (std::getline(lines, line)) {
    if (line.rfind(key + ": ", 0) == 0) found.push_back(line.substr(key.size() + 2));
  }
  return found;
}

std::string Value(const std::string& out, const std::string& key) {
  const std::vector<std::string> v = Values(out, key);
  return v.empty() ? "<none>" : v[0];
}

struct Result {
  int code;
  std::string out, err;
};

Result RunPlay(const std::vector<std::string>& args) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = hx::HalvexPlayMain(args);
  Result r{code, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  return r;
}

bool CardAnswers() {
  vpc::Machine m{vpc::MachineConfig{}};
  m.MakeCurrent();
  return DetectCard() == 0;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(ItProgram, InfoGivesTheHeadersCountsTheMessageAndWhatTheCardLacks) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  hosttest::ScratchDir scratch("it-info");
  it::Module m = ittest::Song({{0, ittest::At(4, it::Note(5, 0), 1, it::kNoVolume, 'Z', 0x20)},
                               {1, ittest::At(9, it::Note(5, 0), 2, it::kNoVolume, 'Z', 0x70)}},
                              {ittest::Instrument(), ittest::Instrument()});
  m.name = "credits song";
  m.instruments[1].filterCutoff = 40;
  m.samples.push_back(it::SquareSample(500, true));
  m.orders = {0, 0};
  m.message = "first line\rsecond line";
  const std::string file = (scratch.path / "credits.it").string();
  WriteFile(file, it::Write(m));

  const Result r = RunPlay({"--info", file});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Value(r.out, "name"), "credits song");
  EXPECT_EQ(Value(r.out, "format"), "IT");
  EXPECT_EQ(Value(r.out, "orders"), "2");
  EXPECT_EQ(Value(r.out, "patterns"), "1");
  EXPECT_EQ(Value(r.out, "instruments"), "2");
  EXPECT_EQ(Value(r.out, "samples"), "2");
  EXPECT_EQ(Value(r.out, "channels"), "2");
  EXPECT_EQ(Values(r.out, "message"), (std::vector<std::string>{"first line", "second line"}));
  EXPECT_EQ(Value(r.out, "filters"), "1 instruments and 2 pattern commands ask for a resonant filter, which the card lacks");
  EXPECT_EQ(Value(r.out, "MIDI macros"), "0 pattern commands send MIDI messages, which are ignored");
  // Two 64-row patterns of six ticks at 50 ticks a second.
  EXPECT_NEAR(std::stod(Value(r.out, "duration")), 128 * 6 / 50.0, 0.2);
}

TEST(ItProgram, DamagedAndContainedModulesAreRefusedInWords) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  hosttest::ScratchDir scratch("it-refused");
  it::Module m = ittest::Song({{0, ittest::At(0, it::Note(5, 0), 1)}}, {ittest::Instrument()});
  m.samples[0].compression = it::Compression::kBlocks;
  std::vector<uint8_t> damaged = it::Write(m);
  const uint32_t at = it::LayoutOf(m).sampleData[0];
  damaged[at] = 1;  // a block of one byte: its data run out
  damaged[at + 1] = 0;
  WriteFile((scratch.path / "damaged.it").string(), damaged);
  std::vector<uint8_t> contained(64, 0x55);
  const std::vector<uint8_t> module = it::Write(m);
  contained.insert(contained.end(), module.begin(), module.end());
  WriteFile((scratch.path / "contained.umx").string(), contained);

  Result r = RunPlay({"--info", (scratch.path / "damaged.it").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("a compressed sample is damaged"), std::string::npos) << r.err;
  r = RunPlay({"--info", (scratch.path / "contained.umx").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("an IT module inside a container of another kind"), std::string::npos) << r.err;
}

}  // namespace
