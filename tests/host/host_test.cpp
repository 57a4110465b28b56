// The halvex host: its command line, the headless recorders, the window
// host under SDL's dummy drivers.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/host/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using hosttest::ScratchDir;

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
  ScratchDir scratch("scenes");
  const fs::path& dir = scratch.path;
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
  ScratchDir scratch("times");
  const fs::path& dir = scratch.path;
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
  ScratchDir scratch("blocked");
  const fs::path& dir = scratch.path;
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

// Peak level of a recorded sound track.
int Peak(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* wav = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(wav, nullptr) << path;
  if (!wav) return -1;
  std::vector<int16_t> block(4096 * 2);
  int peak = 0;
  for (sf_count_t n; (n = sf_readf_short(wav, block.data(), 4096)) > 0;)
    for (sf_count_t i = 0; i < n * 2; ++i) peak = std::max(peak, std::abs(static_cast<int>(block[i])));
  sf_close(wav);
  return peak;
}

TEST(HalvexHeadless, PlainRunPrintsTheStartUpAndTheClosingTextAndPlaysTheSong) {
  ScratchDir scratch("plain");
  const fs::path& dir = scratch.path;
  testing::internal::CaptureStdout();
  int code = hx::HalvexMain({"--headless", "--record", dir.string()});
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(code, 0);
  const std::string rule = "+" + std::string(65, '-') + "+\n";
  const std::string expected =
      "HALVEX" + std::string(60, ' ') + "LAUNCHER v0.19\n"
      "\n"
      " Initializing Halvex Ziviruvo .. \n"
      " Initializing Velquin routine .. \n"
      " Using GUS at IRQ 7 DMA 1 at Base 220h .. \n"
      " Resetting GUS using HX-Reset for Velquin .. \n"
      " Loading Module ... \n"
      " Initializing Grafix ... \n"
      " Coolness control activated ... \n"
      "\n\n" + std::string(26, ' ') + "at the age of plim!\n"
      "\n\n\n" + rule + "\n"
      " Korvelstandleute haben es in unserer Gesellschaft nicht einfach.\n"
      " Sie werden diskriminiert und allerorts fuer minderbemittelt angesehen.\n"
      " Lasst uns endlich etwas dagegen tun, dass gerade die friedlichen Menschen\n"
      " von der Oeffentlichkeit gefickt werden.\n"
      "    PRO PLIM - CONTRA HASS, DIE KRUEGE HOCH UND NOCH NE MASS.\n"
      "\n" + rule + "\n\n";
  EXPECT_EQ(out, expected);
  EXPECT_GT(Peak(dir / "audio.wav"), 1000);
}

TEST(HalvexHeadless, AUsersModuleReplacesTheBuiltInSong) {
  ScratchDir scratch("own-song");
  const fs::path& dir = scratch.path;
  fs::path dos = dir / "dos";
  fs::create_directories(dos);
  std::FILE* f = std::fopen((dos / "PLIM.S3M").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("not a module at all", f);
  std::fclose(f);
  testing::internal::CaptureStdout();
  int code = hx::HalvexMain({"--headless", "--dir", dos.string(), "--record", (dir / "rec").string()});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("at the age of plim!"), std::string::npos);
  // The file did not load: the show runs its course in silence.
  EXPECT_EQ(Peak(dir / "rec" / "audio.wav"), 0);
}

TEST(HalvexRecorders, Y4mHoldsEveryFrameScaledTo640By480) {
  ScratchDir scratch("y4m");
  const fs::path& dir = scratch.path;
  hx::VideoRecorder video;
  std::string error;
  ASSERT_TRUE(video.Open(dir.string(), false, error)) << error;
  EXPECT_EQ(fs::path(video.Path()).filename(), "video.y4m");
  vpc::Frame graphics;
  graphics.width = 320;
  graphics.height = 400;
  graphics.rgb.assign(320 * 400 * 3, 0);
  for (int x = 0; x < 160; ++x) graphics.rgb[x * 3] = 255;  // the top row's left half red
  vpc::Frame text;
  text.width = 720;
  text.height = 400;
  text.rgb.assign(720 * 400 * 3, 255);
  ASSERT_TRUE(video.Write(graphics));
  ASSERT_TRUE(video.Write(text));
  ASSERT_TRUE(video.Close(error)) << error;
  const std::string header = "YUV4MPEG2 W640 H480 F70086:1000 Ip A1:1 C444\n";
  const size_t frame = 6 + 640 * 480 * 3;
  EXPECT_EQ(fs::file_size(dir / "video.y4m"), header.size() + 2 * frame);
  std::FILE* f = std::fopen((dir / "video.y4m").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> bytes(header.size() + 2 * frame);
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(header.size())), header);
  const uint8_t* y = bytes.data() + header.size() + 6;
  EXPECT_EQ(y[0], 82);  // red
  EXPECT_EQ(y[319], 82);
  EXPECT_EQ(y[320], 16);  // black
  EXPECT_EQ(y[640], 82);  // the first source row covers two of 480
  EXPECT_EQ(y[1280], 16);
  EXPECT_EQ(y[frame], 235);  // white text screen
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
