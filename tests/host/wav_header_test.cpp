// Every field of a rendered WAV file's header, read as a reader of the
// format reads it, at two rates and to a file and a pipe's worth of bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/host/play_run.h"
#include "tests/host/scratch_dir.h"
#include "tools/s3m/s3m_writer.h"

namespace {

namespace fs = std::filesystem;

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
std::string Tag(const std::vector<uint8_t>& b, size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

TEST(WavHeader, EveryFieldAsAReaderSeesIt) {
  if (!hosttest::CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  hosttest::ScratchDir scratch("wav-header");
  s3m::Module m(1);
  m.orders = {0};
  m.instruments.push_back(hosttest::LoopedSquare());
  s3m::Pattern p;
  p.rows.resize(64);
  p.rows[0].push_back({0, s3m::Note(4, 0), 1, 255, 0, 0});
  m.patterns.push_back(p);
  const fs::path song = scratch.path / "song.s3m";
  hosttest::WriteFile(song, s3m::Write(m));
  for (uint32_t rate : {22050u, 44100u, 192000u}) {
    SCOPED_TRACE(rate);
    const fs::path out = scratch.path / ("out-" + std::to_string(rate) + ".wav");
    const hosttest::Outcome o =
        hosttest::Play({"--render", out.string(), "--rate", std::to_string(rate), "--seconds", "1.5", song.string()});
    ASSERT_EQ(o.code, 0) << o.err;
    std::ifstream in(out, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(b.size(), 44u);
    const uint32_t frames = static_cast<uint32_t>(1.5 * rate + 0.5);
    EXPECT_EQ(Tag(b, 0), "RIFF");
    EXPECT_EQ(U32(b, 4), b.size() - 8);  // the RIFF chunk: all that follows
    EXPECT_EQ(Tag(b, 8), "WAVE");
    EXPECT_EQ(Tag(b, 12), "fmt ");
    EXPECT_EQ(U32(b, 16), 16u);  // PCM format block
    EXPECT_EQ(U16(b, 20), 1);    // PCM
    EXPECT_EQ(U16(b, 22), 2);    // channels
    EXPECT_EQ(U32(b, 24), rate);
    EXPECT_EQ(U32(b, 28), rate * 4);  // bytes a second
    EXPECT_EQ(U16(b, 32), 4);         // bytes a frame
    EXPECT_EQ(U16(b, 34), 16);        // bits a sample
    EXPECT_EQ(Tag(b, 36), "data");
    EXPECT_EQ(U32(b, 40), frames * 4);
    EXPECT_EQ(b.size(), 44u + frames * 4);
  }
}

}  // namespace
