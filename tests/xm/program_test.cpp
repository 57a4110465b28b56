// The player program on XM files: --info with the file's counts and, under
// --samples, the names of instruments and samples.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/play/play.h"
#include "machine/machine.h"
#include "player/player.h"
#include "tests/host/scratch_dir.h"
#include "tools/xm/xm_writer.h"

namespace {

std::string Value(const std::string& out, const std::string& key) {
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
  }
  return "<none>";
}

TEST(XmProgram, InfoGivesTheFilesCountsAndNames) {
  {
    vpc::Machine m{vpc::MachineConfig{}};
    m.MakeCurrent();
    if (DetectCard() != 0) GTEST_SKIP() << "the machine's card does not answer the probe";
  }
  hosttest::ScratchDir scratch("xm-info");
  xm::Module m;
  m.name = "credits song";
  m.channels = 6;
  m.orders = {0, 1, 0};
  for (int rows : {64, 32, 16}) {
    xm::Pattern p;
    p.rows = rows;
    p.cells.resize(static_cast<size_t>(rows));
    p.cells[0].push_back(xm::Cell{5, xm::Note(4, 0), 1, 0, 0, 0});
    m.patterns.push_back(p);
  }
  xm::Instrument lead;
  lead.name = "lead by someone";
  lead.samples.push_back(xm::SquareSample());
  lead.samples[0].name = "square one";
  lead.samples.push_back(xm::SquareSample(100, true));
  lead.samples[1].name = "square two";
  m.instruments = {lead, xm::Instrument{}};
  const std::string file = (scratch.path / "credits.xm").string();
  const std::vector<uint8_t> bytes = xm::Write(m);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = hx::HalvexPlayMain({"--info", "--samples", file});
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(code, 0) << err;
  EXPECT_EQ(Value(out, "name"), "credits song");
  EXPECT_EQ(Value(out, "format"), "XM");
  EXPECT_EQ(Value(out, "orders"), "3");
  EXPECT_EQ(Value(out, "patterns"), "3");
  EXPECT_EQ(Value(out, "patterns played"), "2");
  EXPECT_EQ(Value(out, "instruments"), "2");
  EXPECT_EQ(Value(out, "channels"), "6");
  EXPECT_EQ(Value(out, "instrument 1"), "lead by someone");
  EXPECT_EQ(Value(out, "sample 1.1"), "square one");
  EXPECT_EQ(Value(out, "sample 1.2"), "square two");
  EXPECT_EQ(Value(out, "sample 2.1"), "<none>");
  // 64 + 32 + 64 rows of six ticks at 50 ticks a second.
  EXPECT_NEAR(std::stod(Value(out, "duration")), 160 * 6 / 50.0, 0.2);
}

}  // namespace
