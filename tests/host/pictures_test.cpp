// Stills: the sizes a viewer can choose, the scaling, the PNG file.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <vector>

#include "host/pictures.h"
#include "tests/host/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// A mode 13h frame as the card shows it: each pixel row on two scan lines;
// pixel (x, y) has red x, green y, blue 7.
vpc::Frame GraphicsFrame() {
  vpc::Frame f;
  f.width = 320;
  f.height = 400;
  f.rgb.resize(320 * 400 * 3);
  for (int s = 0; s < 400; ++s)
    for (int x = 0; x < 320; ++x) {
      uint8_t* p = &f.rgb[static_cast<size_t>(s * 320 + x) * 3];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(s / 2);
      p[2] = 7;
    }
  return f;
}

TEST(Stills, TheCardsFrameIsItsOwnPixels) {
  vpc::Frame f = GraphicsFrame();
  hx::Picture p;
  hx::MakeStill(f, hx::StillSize::kCard, p);
  ASSERT_EQ(p.width, 320);
  ASSERT_EQ(p.height, 200);
  for (int y : {0, 1, 100, 199})
    for (int x : {0, 1, 200, 319}) {
      const uint8_t* px = &p.rgb[static_cast<size_t>(y * 320 + x) * 3];
      EXPECT_EQ(px[0], static_cast<uint8_t>(x));
      EXPECT_EQ(px[1], y);
      EXPECT_EQ(px[2], 7);
    }
  vpc::Frame text;
  text.width = 720;
  text.height = 400;
  text.textMode = true;
  text.rgb.assign(720 * 400 * 3, 170);
  hx::MakeStill(text, hx::StillSize::kCard, p);
  EXPECT_EQ(p.width, 720);
  EXPECT_EQ(p.height, 400);
  EXPECT_EQ(p.rgb, text.rgb);
}

TEST(Stills, FourToThreeSizesAverageWhatEachPixelCovers) {
  // 320 x 400 to 640 x 480: columns double exactly; each target row covers
  // five sixths of a scan line.
  vpc::Frame f;
  f.width = 320;
  f.height = 400;
  f.rgb.assign(320 * 400 * 3, 0);
  for (int x = 0; x < 320; ++x) f.rgb[static_cast<size_t>(5 * 320 + x) * 3] = 240;  // scan line 5 red
  hx::Picture p;
  hx::MakeStill(f, hx::StillSize::k640x480, p);
  ASSERT_EQ(p.width, 640);
  ASSERT_EQ(p.height, 480);
  auto red = [&](int x, int y) { return p.rgb[static_cast<size_t>(y * 640 + x) * 3]; };
  // Row t covers scan lines t*5/6 to (t+1)*5/6: row 6 lies within line 5,
  // row 7 takes its last sixth, a fifth of the row.
  EXPECT_EQ(red(0, 5), 0);
  EXPECT_EQ(red(0, 6), 240);
  EXPECT_EQ(red(1, 6), 240);
  EXPECT_EQ(red(0, 7), 48);
  EXPECT_EQ(red(639, 7), 48);
  EXPECT_EQ(red(0, 8), 0);
  // A flat picture stays flat at every size.
  f.rgb.assign(320 * 400 * 3, 99);
  for (hx::StillSize size : {hx::StillSize::k640x480, hx::StillSize::k1280x960}) {
    hx::MakeStill(f, size, p);
    EXPECT_EQ(p.rgb, std::vector<uint8_t>(static_cast<size_t>(p.width) * p.height * 3, 99));
  }
  EXPECT_EQ(p.width, 1280);
  EXPECT_EQ(p.height, 960);
}

TEST(Stills, SizeNames) {
  hx::StillSize size = hx::StillSize::kCard;
  for (const char* name : {"320x200", "640x480", "1280x960"}) {
    ASSERT_TRUE(hx::ParseStillSize(name, size)) << name;
    EXPECT_STREQ(hx::StillSizeName(size), name);
  }
  for (const char* name : {"", "640X480", "800x600", "640x480 ", "card"}) EXPECT_FALSE(hx::ParseStillSize(name, size));
}

TEST(Stills, APngIsWrittenWholeOrNotAtAll) {
  hosttest::ScratchDir scratch("png");
  std::vector<uint8_t> rgb(4 * 3 * 3, 200);
  std::string error;
  fs::path good = scratch.path / "good.png";
  ASSERT_TRUE(hx::WritePng(good.string(), 4, 3, rgb.data(), error)) << error;
  int w = 0, h = 0;
  std::vector<uint8_t> back;
  ASSERT_TRUE(hx::ReadPng(good.string(), w, h, back));
  EXPECT_EQ(back, rgb);
  // Into a folder that does not exist, and onto a full device.
  EXPECT_FALSE(hx::WritePng((scratch.path / "no" / "x.png").string(), 4, 3, rgb.data(), error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  // A full disk, as a file-size limit shows it: the write fails, nothing is
  // left under either name.
  std::vector<uint8_t> noise(320 * 200 * 3);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool written = hx::WritePng((scratch.path / "full.png").string(), 320, 200, noise.data(), error);
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  EXPECT_NE(error.find("full.png: "), std::string::npos) << error;
  // Something that is not a plain file is never replaced.
  fs::create_directories(scratch.path / "folder.png");
  EXPECT_FALSE(hx::WritePng((scratch.path / "folder.png").string(), 4, 3, rgb.data(), error));
  EXPECT_TRUE(fs::is_directory(scratch.path / "folder.png"));
  fs::remove(scratch.path / "folder.png");
  for (const auto& entry : fs::directory_iterator(scratch.path)) EXPECT_EQ(entry.path().filename(), "good.png");
}

TEST(Stills, SingleColourFrames) {
  vpc::Frame f = GraphicsFrame();
  EXPECT_FALSE(hx::SingleColour(f));
  f.rgb.assign(f.rgb.size(), 3);
  EXPECT_TRUE(hx::SingleColour(f));
  f.rgb[f.rgb.size() - 1] = 4;
  EXPECT_FALSE(hx::SingleColour(f));
}

}  // namespace
