// The halvex host: its command line, the headless recorders, the window
// host under SDL's dummy drivers.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder under the build tree.
fs::path TempDir(const std::string& name) {
  fs::path dir = fs::path(HX_BINARY_DIR) / "host-test-output" / (name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(HalvexCommandLine, HostOptionsAndDosArgumentsAreSeparated) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> dos;
  };
  const std::vector<Case> cases = {
      {{"-I5", "-d3", "-B240"}, {"-I5", "-d3", "-B240"}},
      {{"/?"}, {"/?"}},
      {{"--", "-?"}, {"-?"}},
      {{"--headless", "-i5", "--gus", "240", "x", "--", "--gus"}, {"-i5", "x", "--gus"}},
      {{"-", "--exit"}, {"-"}},
  };
  for (const Case& c : cases) {
    hx::HalvexOptions o;
    std::string error;
    ASSERT_TRUE(hx::ParseHalvexOptions(c.args, o, error)) << error;
    EXPECT_EQ(o.dosArguments, c.dos);
  }
}

TEST(HalvexCommandLine, HostOptionValues) {
  hx::HalvexOptions o;
  std::string error;
  ASSERT_TRUE(hx::ParseHalvexOptions({"--gus", "260", "--no-lowpass", "--dir=/tmp", "--record", "r", "--stills",
                                      "1.5,20", "--video", "--exit"},
                                     o, error))
      << error;
  EXPECT_EQ(o.gusBase, 0x260);
  EXPECT_FALSE(o.lowPass);
  EXPECT_EQ(o.dir, "/tmp");
  EXPECT_EQ(o.record, "r");
  EXPECT_EQ(o.stillTimes, (std::vector<std::string>{"1.5", "20"}));
  EXPECT_TRUE(o.video && o.exitAtEnd);
  ASSERT_TRUE(hx::ParseHalvexOptions({"--gus", "none", "--record", "r", "--stills", "scenes"}, o, error));
  EXPECT_TRUE(o.gusNone && o.stillScenes);
  vpc::MachineConfig config = hx::HalvexMachineConfig(o, nullptr);
  EXPECT_TRUE(config.gusBases.empty());
}

TEST(HalvexCommandLine, BadHostOptionsExitWithTwoAndAMessage) {
  const std::vector<std::vector<std::string>> cases = {
      {"--gus", "300"},  {"--gus", "215"},      {"--gus", "1f0"},       {"--gus"},
      {"--gus", "2x0"},  {"--bogus"},           {"--headless=yes"},     {"--video"},
      {"--stills", "3"}, {"--record", "r", "--stills", "1,x"}, {"--record", "r", "--stills", "-1"},
      {"--dir", "/no/such/folder/anywhere"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    testing::internal::CaptureStderr();
    int code = hx::HalvexMain(args);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 2);
    EXPECT_EQ(err.rfind("halvex: ", 0), 0u) << err;
  }
}

TEST(HalvexCommandLine, HelpDocumentsEveryOption) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(hx::HalvexMain({"--help"}), 0);
  std::string out = testing::internal::GetCapturedStdout();
  for (const char* option : {"--gus PORT", "--gus none", "--headless", "--dir DIR", "--record DIR", "--video",
                             "--stills T1,T2", "--stills scenes", "--exit", "--no-lowpass", "--help", "-bxxx", "/?"})
    EXPECT_NE(out.find(option), std::string::npos) << option;
}

// Counts the distinct colours of a picture and whether any pixel is lit.
struct PictureFacts {
  int width = 0;
  int height = 0;
  size_t colours = 0;
  bool lit = false;
};

PictureFacts Facts(const fs::path& path) {
  PictureFacts f;
  std::vector<uint8_t> rgb;
  EXPECT_TRUE(hx::ReadPng(path.string(), f.width, f.height, rgb)) << path;
  std::set<uint32_t> seen;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    uint32_t c = static_cast<uint32_t>(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
    if (c) f.lit = true;
    if (seen.size() < 4096) seen.insert(c);
  }
  f.colours = seen.size();
  return f;
}

TEST(HalvexHeadless, SceneStillsShowWhatEachSceneLeaves) {
  fs::path dir = TempDir("scenes");
  testing::internal::CaptureStdout();
  int code = hx::HalvexMain({"--headless", "--gus", "none", "--record", dir.string(), "--stills", "scenes"});
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(code, 0);
  EXPECT_NE(out.find("HALVEX"), std::string::npos);
  EXPECT_NE(out.find("at the age of plim!"), std::string::npos);
  for (int s = 0; s <= 25; ++s) {
    char name[32];
    std::snprintf(name, sizeof name, "scene-%02d.png", s);
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(dir / name));
    PictureFacts f = Facts(dir / name);
    if (s == 25) {
      // The closing text.
      EXPECT_EQ(f.width, 720);
      EXPECT_EQ(f.height, 400);
      EXPECT_TRUE(f.lit);
      continue;
    }
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 400);
    switch (s) {
      case 12:  // after the stretch: mode set and cleared
      case 15:  // faded out and cleared
      case 23:  // stretched out, mode set
        EXPECT_FALSE(f.lit);
        break;
      case 1:   // the logo picture
      case 16:  // the soldier
      case 18:  // the graffiti
      case 21:  // the poster
      case 22:  // the face
        EXPECT_GT(f.colours, 8u);
        break;
      case 20:  // the flashing caption has faded out again
        break;
      default:  // the logo blocks, or a caption that stays
        EXPECT_TRUE(f.lit);
        break;
    }
  }
  // No card: the sound track is silence as long as the run.
  SF_INFO info{};
  SNDFILE* wav = sf_open((dir / "audio.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(wav, nullptr);
  EXPECT_EQ(info.samplerate, 44100);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
  EXPECT_GT(info.frames, 80 * 44100);
  EXPECT_LT(info.frames, 81 * 44100);
  sf_close(wav);
}

TEST(HalvexHeadless, StillsAtTimesAndAVideo) {
  fs::path dir = TempDir("times");
  testing::internal::CaptureStdout();
  int code = hx::HalvexMain(
      {"--headless", "--gus", "none", "--record", dir.string(), "--stills", "30,0,90", "--video", "--", "-?"});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  // The help ends the program at once: only the still at 0 s exists.
  EXPECT_TRUE(fs::exists(dir / "still-0.png"));
  EXPECT_FALSE(fs::exists(dir / "still-30.png"));
  PictureFacts f = Facts(dir / "still-0.png");
  EXPECT_EQ(f.width, 720);
  EXPECT_TRUE(fs::exists(dir / "video.mp4") || fs::exists(dir / "video.y4m"));
}

TEST(HalvexHeadless, UnwritableRecordFolderIsAnError) {
  fs::path dir = TempDir("blocked");
  fs::path file = dir / "file";
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  int code = hx::HalvexMain({"--headless", "--record", (file / "sub").string()});
  testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("halvex: "), std::string::npos);
}

class HalvexWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  void TearDown() override {
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_AUDIODRIVER");
  }
};

TEST_F(HalvexWindow, RunsTheWholeShowAndLeavesWithExit) {
  hx::HalvexOptions o;
  std::string error;
  ASSERT_TRUE(hx::ParseHalvexOptions({"--exit"}, o, error));
  o.unpaced = true;
  testing::internal::CaptureStdout();
  int code = hx::RunWindow(o);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("at the age of plim!"), std::string::npos);
}

TEST_F(HalvexWindow, ClosingTheWindowStopsTheProgram) {
  hx::HalvexOptions o;
  std::string error;
  ASSERT_TRUE(hx::ParseHalvexOptions({}, o, error));
  o.unpaced = true;
  o.closeAtFrame = 200;  // during the opening scene
  testing::internal::CaptureStdout();
  int code = hx::RunWindow(o);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("Coolness control activated"), std::string::npos);
  EXPECT_EQ(out.find("at the age of plim!"), std::string::npos);
}

}  // namespace
