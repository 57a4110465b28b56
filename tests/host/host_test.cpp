// The halvex host: its command line, the headless recorders, the window
// host under SDL's dummy drivers.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/intro/halvex.h"
#include "host/intro/video.h"
#include "tests/host/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using hosttest::ScratchDir;

// An option's value goes with it, so 240 after --gus does not reach the program, while the lone x
// does. After "--" everything belongs to the program, even a word that is a host option, and a
// single "-" is passed on as well.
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
  // The port is read as hexadecimal, 260 giving 0x260. A value may follow its option as the next
  // word or after an equals sign, and the folder named has to exist, or the options are refused.
  ASSERT_TRUE(hx::ParseHalvexOptions(
      {"--gus", "260", "--no-lowpass", "--dir=/tmp", "--record", "r", "--stills", "1.5,20", "--video", "--exit"}, o,
      error))
      << error;
  EXPECT_EQ(o.gusBase, 0x260);
  EXPECT_FALSE(o.lowPass);
  EXPECT_EQ(o.dir, "/tmp");
  EXPECT_EQ(o.record, "r");
  EXPECT_EQ(o.stillTimes, (std::vector<std::string>{"1.5", "20"}));
  EXPECT_TRUE(o.video && o.exitAtEnd);
  // This second parse goes into the same options object, and only what its own words set is
  // checked afterwards.
  ASSERT_TRUE(hx::ParseHalvexOptions({"--gus", "none", "--record", "r", "--stills", "scenes"}, o, error));
  EXPECT_TRUE(o.gusNone && o.stillScenes);
  // Without a card the machine's list of bases must be empty, so that the player's search finds
  // none.
  vpc::MachineConfig config = hx::HalvexMachineConfig(o, nullptr);
  EXPECT_TRUE(config.gusBases.empty());
}

TEST(HalvexCommandLine, BadHostOptionsExitWithTwoAndAMessage) {
  // Some entries fail by value, some by form and some by what they lack: --video and --stills need
  // --record. Still times of 80.8 s and more are refused, while 30 s is taken in a test further
  // down. The last two pairs show that --help does not hide a wrong option on either side of it.
  const std::vector<std::vector<std::string>> cases = {
      {"--gus", "300"},
      {"--gus", "215"},
      {"--gus", "1f0"},
      {"--gus"},
      {"--gus", "2x0"},
      {"--bogus"},
      {"--headless=yes"},
      {"--video"},
      {"--stills", "3"},
      {"--record", "r", "--stills", "1,x"},
      {"--record", "r", "--stills", "-1"},
      {"--dir", "/no/such/folder/anywhere"},
      {"--record", "r", "--stills", "100"},
      {"--record", "r", "--stills", "500"},
      {"--record", "r", "--stills", "80.8"},
      {"--record", "r", "--stills", "0x10"},
      {"--record", "r", "--stills", "1e2"},
      {"--record", "r", "--stills", " 5"},
      {"--record", "r", "--stills", "5,"},
      {"--record", "r", "--stills", "+5"},
      {"--record", "r", "--stills", "inf"},
      {"--record", "r", "--stills", "3."},
      {"--still-size", "800x600"},
      {"--scaling", "bilinear"},
      {"--fullscreen=1"},
      {"--bogus", "--help"},
      {"--help", "--bogus"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    testing::internal::CaptureStderr();
    int code = hx::HalvexMain(args);
    std::string err = testing::internal::GetCapturedStderr();
    // Exit code 2 is for a command line that cannot be used; failures during a run give 1.
    EXPECT_EQ(code, 2);
    // Searching backwards from position 0 can only match at the very start, so this asks that the
    // message begins with the program's name.
    EXPECT_EQ(err.rfind("halvex: ", 0), 0u) << err;
  }
}

TEST(HalvexCommandLine, HelpDocumentsEveryOption) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(hx::HalvexMain({"--help"}), 0);
  std::string out = testing::internal::GetCapturedStdout();
  // Besides the options, the text has to name the program's own switches and the exit codes 130
  // and 143 of a run ended by a signal.
  for (const char* option : {"--gus PORT",
                             "--gus none",
                             "--headless",
                             "--dir DIR",
                             "--record DIR",
                             "--video",
                             "--stills T1,T2",
                             "--stills scenes",
                             "--still-size",
                             "--fullscreen",
                             "--scaling",
                             "--exit",
                             "--no-lowpass",
                             "--quiet",
                             "--version",
                             "--help",
                             "-bxxx",
                             "/?",
                             "130",
                             "143"})
    EXPECT_NE(out.find(option), std::string::npos) << option;
}

// Counts the distinct colours of a picture and whether any pixel is lit.
struct PictureFacts {
  int width = 0;
  int height = 0;
  // Counting stops at 4096, so a larger picture reports that number as a lower bound.
  size_t colours = 0;
  bool lit = false;
};

PictureFacts Facts(const fs::path& path) {
  PictureFacts f;
  std::vector<uint8_t> rgb;
  // This has to be an EXPECT, because an ASSERT cannot be used in a function that returns a value.
  // After a failed read the facts do not describe a picture, and the test is already marked as
  // failed.
  EXPECT_TRUE(hx::ReadPng(path.string(), f.width, f.height, rgb)) << path;
  std::set<uint32_t> seen;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    // The three bytes are packed into one number, which is zero just for black; anything else
    // counts as lit.
    uint32_t c = static_cast<uint32_t>(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
    if (c) f.lit = true;
    if (seen.size() < 4096) seen.insert(c);
  }
  f.colours = seen.size();
  return f;
}

TEST(HalvexHeadless, EverySceneStillShowsSomething) {
  ScratchDir scratch("scenes");
  const fs::path& dir = scratch.path;
  testing::internal::CaptureStdout();
  int code = hx::HalvexMain({"--headless", "--record", dir.string(), "--stills", "scenes", "--still-size", "320x200"});
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(code, 0);
  EXPECT_NE(out.find("at the age of plim!"), std::string::npos);
  std::vector<uint8_t> previous;
  // There are 26 stills, numbered from 00 to 25 with two digits.
  for (int s = 0; s <= 25; ++s) {
    char name[32];
    std::snprintf(name, sizeof name, "scene-%02d.png", s);
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(dir / name));
    PictureFacts f = Facts(dir / name);
    // The card's own frame: 320 x 200, and the closing text screen 720 x 400.
    EXPECT_EQ(f.width, s == 25 ? 720 : 320);
    EXPECT_EQ(f.height, s == 25 ? 400 : 200);
    EXPECT_GT(f.colours, 1u) << "a frame of one colour";
    EXPECT_TRUE(f.lit);
    // Scenes that show a painted picture must have many colours. The others may be text or simple
    // shapes, for which the two colours asked above are enough.
    switch (s) {
      case 1:
      case 16:
      case 18:
      case 21:
      case 22:
      case 23:  // the pictures (23: the face stretching)
        EXPECT_GT(f.colours, 60u);
        break;
      default: break;
    }
  }
  // The flash of scene 20 shows its own caption, not the one before it.
  int w = 0, h = 0;
  std::vector<uint8_t> nineteen, twenty;
  ASSERT_TRUE(hx::ReadPng((dir / "scene-19.png").string(), w, h, nineteen));
  ASSERT_TRUE(hx::ReadPng((dir / "scene-20.png").string(), w, h, twenty));
  EXPECT_NE(nineteen, twenty);
  // Scene 20's caption at (30, 150): its rows are lit.
  auto rowLit = [&](const std::vector<uint8_t>& rgb, int y) {
    // Looks only at the red byte of each pixel. The row is found at y * 320, so the pictures must
    // be 320 wide, which the still size asked for above ensures.
    for (int x = 0; x < 320; ++x)
      if (rgb[static_cast<size_t>(y * 320 + x) * 3] > 128) return true;
    return false;
  };
  // Row 158 is eight rows below the caption's top at 150. That it is dark in scene 19 shows that
  // the light comes from the new caption.
  EXPECT_TRUE(rowLit(twenty, 158));
  EXPECT_FALSE(rowLit(nineteen, 158));
}

TEST(HalvexHeadless, StillsTakeTheSizeAsked) {
  ScratchDir scratch("sizes");
  const fs::path& dir = scratch.path;
  struct Case {
    const char* size;
    int width, height;
  };
  for (Case c : {Case{"640x480", 640, 480}, Case{"1280x960", 1280, 960}, Case{"320x200", 320, 200}}) {
    SCOPED_TRACE(c.size);
    fs::path sub = dir / c.size;
    testing::internal::CaptureStdout();
    // Everything after "--" goes to the program, where -? asks for its help and ends it.
    std::vector<std::string> args{"--record", sub.string(), "--stills", "1.5", "--", "-?"};
    // The size option is put at the front, since at the end it would stand behind "--" and go to
    // the program. The 640x480 case runs without the option.
    if (std::string(c.size) != "640x480") args.insert(args.begin(), {"--still-size", c.size});
    int code = hx::HalvexMain(args);
    testing::internal::GetCapturedStdout();
    // The help ends the program at once: the still at 1.5 s is never taken.
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(fs::exists(sub / "still-1.5.png"));
  }
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = hx::HalvexMain({"--record", dir.string(), "--stills", "0,12", "--still-size", "1280x960"});
  testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0) << err;
  PictureFacts text = Facts(dir / "still-0.png");  // the start-up's text screen
  EXPECT_EQ(text.width, 1280);
  EXPECT_EQ(text.height, 960);
  PictureFacts logo = Facts(dir / "still-12.png");
  EXPECT_EQ(logo.width, 1280);
  EXPECT_TRUE(logo.lit);
  // Files are written under a temporary name with .part in it; none may be left once the run is
  // over.
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

TEST(HalvexHeadless, AStillNotTakenIsAFailure) {
  ScratchDir scratch("missed");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The help ends the program long before 30 s, so of the two stills the first is taken and the
  // second cannot be.
  int code = hx::HalvexMain({"--record", scratch.path.string(), "--stills", "0,30", "--", "-?"});
  testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("halvex: no still at 30 s"), std::string::npos) << err;
  // The still that was reached is kept although the run as a whole reports a failure.
  EXPECT_TRUE(fs::exists(scratch.path / "still-0.png"));
}

// A stand-in for ffmpeg on the PATH: the pictures arrive as raw frames in the
// encoder's pixel format on its standard input; it keeps the last frame only
// (and the sound's last bytes for the sound track). The join with the sound
// copies the pictures.
struct FakeFfmpeg {
  // The old PATH is saved before it is changed, as an empty text if there was none, and the
  // destructor puts it back for the tests that follow.
  explicit FakeFfmpeg(const fs::path& dir)
      : bin(dir / "bin"), savedPath(std::getenv("PATH") ? std::getenv("PATH") : "") {
    fs::create_directories(bin);
    std::FILE* f = std::fopen((bin / "ffmpeg").c_str(), "w");
    // The loop over the arguments leaves the last one, the output file, in a variable. When the
    // input is the pipe, the last 96000 bytes are kept, one frame of 320 x 200 at one and a half
    // bytes a pixel. Otherwise the words up to -i are dropped and the file named after it, the
    // pictures, is copied to the output.
    std::fputs(
        "#!/bin/sh\n"
        "for last; do :; done\n"
        "case \"$*\" in\n"
        "  *pipe:0*) tail -c 96000 > \"$last\" ;;\n"
        "  *) while [ \"$1\" != -i ]; do shift; done; cp \"$2\" \"$last\" ;;\n"
        "esac\n",
        f);
    std::fclose(f);
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    // The folder goes in front of the old PATH, so this script is found before an installed
    // encoder while sh, tail and cp are still found behind it.
    setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
  }
  ~FakeFfmpeg() { setenv("PATH", savedPath.c_str(), 1); }
  fs::path bin;
  std::string savedPath;
};

TEST(HalvexHeadless, TheVideoEndsOnTheClosingScreen) {
  ScratchDir scratch("video-end");
  const fs::path& dir = scratch.path;
  FakeFfmpeg ffmpeg(dir);
  fs::path rec = dir / "rec";
  testing::internal::CaptureStdout();
  int code = hx::HalvexMain({"--record", rec.string(), "--video", "--stills", "scenes", "--still-size", "320x200"});
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(code, 0);
  // The last frame of the video is the closing text, as the last scene left it.
  std::FILE* f = std::fopen((rec / "video.mp4").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // One full byte per pixel for the brightness and two colour planes at a quarter of the size: 320
  // x 200 x 3 / 2 = 96000, the number the script keeps. The check after it notices if the stream's
  // size and the script no longer agree.
  std::vector<uint8_t> last(hx::VideoRecorder::kStreamWidth * hx::VideoRecorder::kStreamHeight * 3 / 2);
  ASSERT_EQ(last.size(), 96000u);
  ASSERT_EQ(std::fread(last.data(), 1, last.size(), f), last.size());
  std::fclose(f);
  vpc::Frame closing;
  ASSERT_TRUE(hx::ReadPng((rec / "scene-25.png").string(), closing.width, closing.height, closing.rgb));
  ASSERT_EQ(closing.width, 720);
  std::vector<uint8_t> expected;
  // The still of the closing screen goes through the same conversion as the video's frames, so the
  // two can be compared byte for byte.
  hx::VideoRecorder::StreamFrame(closing, expected);
  EXPECT_TRUE(last == expected);
  // The uncompressed file is the way out when there is no encoder; with one on the PATH it must
  // not appear.
  EXPECT_FALSE(fs::exists(rec / "video.y4m"));
}

// With the real encoder: the MP4 holds every frame at the card's rate in
// 4:3, and its sound track lasts as long as its pictures (the closing
// screen's hold in silence).
TEST(HalvexHeadless, TheVideosFramesAndSoundAreInStep) {
  // Both tools are tried, since the test needs the encoder for the video and the probe to read it
  // back.
  if (std::system("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg is not installed";
  ScratchDir scratch("video-step");
  const fs::path rec = scratch.path / "rec";
  testing::internal::CaptureStdout();
  // With -? the program ends after its help text, which keeps the recording down to little more
  // than the hold of its last screen.
  const int code = hx::HalvexMain({"--record", rec.string(), "--video", "--", "-?"});
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(code, 0);
  const std::string probe = rec.string() + "/probe.txt";
  ASSERT_EQ(std::system(("ffprobe -v error -count_frames -show_entries "
                         "stream=codec_type,width,height,display_aspect_ratio,nb_read_frames,duration -of "
                         "default=noprint_wrappers=1 '" + (rec / "video.mp4").string() + "' > '" + probe + "'")
                            .c_str()),
            0);
  std::ifstream in(probe);
  // The probe prints key=value lines, stream after stream. A codec_type line chooses the map that
  // the lines after it go into; lines before the first such line are dropped.
  std::map<std::string, std::string> video, audio;
  std::map<std::string, std::string>* stream = nullptr;
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_type") stream = value == "video" ? &video : &audio;
    else if (stream) (*stream)[key] = value;
  }
  ASSERT_FALSE(video.empty());
  ASSERT_FALSE(audio.empty()) << "a sound track";
  EXPECT_EQ(video["width"], "320");
  EXPECT_EQ(video["height"], "200");
  EXPECT_EQ(video["display_aspect_ratio"], "4:3");
  const double frames = std::stod(video["nb_read_frames"]);
  // The hold alone accounts for this many frames at roughly 70 a second, so fewer would mean that
  // it was cut short.
  EXPECT_GE(frames, hx::kClosingHoldSeconds * 70);
  // The card shows 70.086 frames a second, the rate the uncompressed recording also writes in its
  // header as 70086:1000.
  const double seconds = frames / 70.086;
  // The length may be off by one frame, about 14 ms. The sound gets a further 1024 / 44100 s,
  // about 23 ms.
  EXPECT_NEAR(std::stod(video["duration"]), seconds, 1.0 / 70);
  // The sound to within one of its blocks (1024 samples).
  EXPECT_NEAR(std::stod(audio["duration"]), seconds, 1024.0 / 44100 + 1.0 / 70);
  for (const auto& entry : fs::directory_iterator(rec))
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

TEST(HalvexHeadless, Y4mWithoutFfmpegIsCompleteUnderItsNameOrAbsent) {
  ScratchDir scratch("y4m-name");
  const fs::path& dir = scratch.path;
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  // With a PATH that leads nowhere the encoder cannot be found. The old value is put back right
  // after the run, before the checks.
  setenv("PATH", "/nonexistent", 1);
  testing::internal::CaptureStdout();
  int code = hx::HalvexMain({"--record", dir.string(), "--video", "--", "-?"});
  testing::internal::GetCapturedStdout();
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(code, 0);
  // The help text and then the hold of the last screen.
  const size_t header = std::string("YUV4MPEG2 W640 H480 F70086:1000 Ip A1:1 C444\n").size();
  // Each frame is the word FRAME and a line end, 6 bytes, and three full planes of 640 x 480:
  // 921606 bytes in all.
  const size_t frame = 6 + 640 * 480 * 3;
  uintmax_t size = fs::file_size(dir / "video.y4m");
  // A remainder would mean a frame that was only partly written.
  EXPECT_EQ((size - header) % frame, 0u);
  EXPECT_GE((size - header) / frame, static_cast<uintmax_t>(hx::kClosingHoldSeconds * 70));
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

TEST(HalvexHeadless, UnwritableRecordFolderIsAnError) {
  ScratchDir scratch("blocked");
  const fs::path& dir = scratch.path;
  // An ordinary file stands where the record folder's parent should be, so the folder cannot be
  // made whatever rights the user running the test has.
  fs::path file = dir / "file";
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  int code = hx::HalvexMain({"--headless", "--record", (file / "sub").string()});
  testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  // The options are well formed and the failure comes with the run, hence 1 and not 2.
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("halvex: "), std::string::npos);
}

// Peak level of a recorded sound track.
int Peak(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* wav = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(wav, nullptr) << path;
  // The result of -1 lies below any real peak, so checks for silence and for sound both fail on a
  // file that cannot be read.
  if (!wav) return -1;
  // Room for 4096 frames of two samples each. The library counts in frames, which is why the loop
  // below goes over n * 2 values; it widens each to int first, as the size of -32768 does not fit
  // in 16 bits.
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
  // 65 dashes between two plus signs, so the rule is 67 characters wide.
  const std::string rule = "+" + std::string(65, '-') + "+\n";
  // The title line fills the screen's width: 6 letters, 60 spaces and 14 characters make 80
  // columns. The text is compared whole, so blank lines and the spaces before line ends count too.
  const std::string expected = "HALVEX" + std::string(60, ' ') +
                               "LAUNCHER v0.19\n"
                               "\n"
                               " Initializing Halvex Ziviruvo .. \n"
                               " Initializing Velquin routine .. \n"
                               " Using GUS at IRQ 7 DMA 1 at Base 220h .. \n"
                               " Resetting GUS using HX-Reset for Velquin .. \n"
                               " Loading Module ... \n"
                               " Initializing Grafix ... \n"
                               " Coolness control activated ... \n"
                               "\n\n" +
                               std::string(26, ' ') +
                               "at the age of plim!\n"
                               "\n\n\n" +
                               rule +
                               "\n"
                               " Korvelstandleute haben es in unserer Gesellschaft nicht einfach.\n"
                               " Sie werden diskriminiert und allerorts fuer minderbemittelt angesehen.\n"
                               " Lasst uns endlich etwas dagegen tun, dass gerade die friedlichen Menschen\n"
                               " von der Oeffentlichkeit gefickt werden.\n"
                               "    PRO PLIM - CONTRA HASS, DIE KRUEGE HOCH UND NOCH NE MASS.\n"
                               "\n" +
                               rule + "\n\n";
  EXPECT_EQ(out, expected);
  // Full scale is 32768, so a peak above 1000 means that music was really heard and not just a
  // click or rounding noise.
  EXPECT_GT(Peak(dir / "audio.wav"), 1000);
}

TEST(HalvexHeadless, AUsersModuleThatDoesNotLoadIsReported) {
  ScratchDir scratch("own-song");
  const fs::path& dir = scratch.path;
  std::vector<uint8_t> song;
  {
    std::FILE* f = std::fopen(HX_SOURCE_DIR "/assets/plim.s3m", "rb");
    ASSERT_NE(f, nullptr);
    // Makes room for up to 1 MiB, then cuts the buffer to the bytes actually read.
    song.resize(1 << 20);
    song.resize(std::fread(song.data(), 1, song.size(), f));
    std::fclose(f);
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* said;  // empty: nothing said
  };
  const std::string junk = "not a module at all";
  // The name is spelt in three ways, and each must be found as the song's. The bytes differ as
  // well: no module at all, the first half of the real song, and all of it.
  const std::vector<Case> cases = {
      {"PLIM.S3M", std::vector<uint8_t>(junk.begin(), junk.end()), "is not a module the player can load"},
      {"plim.s3m", std::vector<uint8_t>(song.begin(), song.begin() + static_cast<long>(song.size() / 2)),
       "is a damaged S3M module"},
      {"Plim.S3m", song, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own folder for the program and another for the recording, so neither a
    // song nor a sound track is carried over.
    fs::path dos = dir / c.name / "dos";
    fs::create_directories(dos);
    std::FILE* f = std::fopen((dos / c.name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    std::fclose(f);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = hx::HalvexMain({"--dir", dos.string(), "--record", (dir / c.name / "rec").string()});
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    // A song that does not load is no failure of the run: the show goes on to its closing text in
    // silence and the exit code stays 0.
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("at the age of plim!"), std::string::npos);
    // Looks at the first character, which ends the text when nothing is expected.
    if (*c.said) {
      EXPECT_NE(err.find("halvex: " + (dos / c.name).string() + " " + c.said), std::string::npos) << err;
      EXPECT_NE(err.find("; the intro runs without music\n"), std::string::npos) << err;
      // A peak of exactly 0 asks for complete silence, not just a quiet track.
      EXPECT_EQ(Peak(dir / c.name / "rec" / "audio.wav"), 0);
    } else {
      EXPECT_EQ(err, "");
      EXPECT_GT(Peak(dir / c.name / "rec" / "audio.wav"), 1000);
    }
  }
}

TEST(HalvexHeadless, SettingsWhereNoCardIsAreReported) {
  struct Case {
    std::vector<std::string> args;
    const char* said;  // empty: nothing said
  };
  const std::vector<Case> cases = {
      {{"-I5", "-d3", "-B240"},
       "the program drives a sound card at base 240h, but the PC's card is at 220h: no "
       "music. Fit the card there with --gus 240"},
      {{"--gus", "240", "-I5", "-d3", "-B240"}, ""},
      {{"-i9"}, "the program names interrupt line 9 for the sound card, which the card cannot use"},
      {{"-d2"}, "the program names DMA channel 2 for the sound card, which the card cannot use"},
      {{"-i0", "-d0"}, ""},
      {{"--gus", "none", "-B240"}, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    // --quiet stops the program's own text but not the host's warnings, which go to standard
    // error.
    std::vector<std::string> args{"--headless", "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = hx::HalvexMain(args);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "");  // --quiet
    if (*c.said) {
      EXPECT_NE(err.find(std::string("halvex: ") + c.said), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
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
  // Only the red byte of the first 160 pixels is set; the rest of the picture stays black.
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
  // Skips the header and the first frame's 6-byte marker, so index 0 is the top left brightness
  // value.
  const uint8_t* y = bytes.data() + header.size() + 6;
  // Brightness runs from 16 for black to 235 for white here, and pure red comes to 82.
  EXPECT_EQ(y[0], 82);  // red
  // Across, 320 becomes 640, so source pixels 0 to 159 fill 0 to 319 and the black begins at 320.
  EXPECT_EQ(y[319], 82);
  EXPECT_EQ(y[320], 16);  // black
  // Down, 400 rows become 480. Output row 1 falls at 0.83 and still shows source row 0, while row
  // 2 falls at 1.67 and shows row 1, which is black.
  EXPECT_EQ(y[640], 82);  // the first source row covers two of 480
  EXPECT_EQ(y[1280], 16);
  // One frame's length includes one marker, so adding it to y lands on the same pixel of the next
  // frame.
  EXPECT_EQ(y[frame], 235);  // white text screen
}

class HalvexWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // SDL reads these variables when it starts, so they have to be set before the window is
    // opened. Its dummy drivers need neither a display nor a sound device.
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
  // This is set on the options directly and not through a word on the command line.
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
  // Two things are checked from this: the start-up text is already out and the closing text never
  // comes, so the program stopped midway and still counts as a success.
  o.closeAtFrame = 200;  // during the opening scene
  testing::internal::CaptureStdout();
  int code = hx::RunWindow(o);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("Coolness control activated"), std::string::npos);
  EXPECT_EQ(out.find("at the age of plim!"), std::string::npos);
}

}  // namespace

namespace {

// Runs the halvex program itself, stops it with a signal once its start-up
// is over, and returns its exit status.
int RunAndStop(const std::vector<std::string>& args, int signal) {
  std::vector<std::string> all{HX_BINARY_DIR "/host/halvex"};
  all.insert(all.end(), args.begin(), args.end());
  // The pointers lead into the strings of the list above, which must not change until the program
  // is started. A null pointer ends the list, as the call requires.
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's writing end, and it closes the reading end,
  // which only this side needs.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // This side has to give up its own writing end. While it stayed open, the last reading loop
  // would never come to an end of file.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return -1;
  }
  // The text is gathered over all reads because the words waited for may arrive split in two. If
  // the program ends early, read returns 0 and the loop stops as well.
  std::string text;
  char buffer[4096];
  for (ssize_t n;
       text.find("Coolness control activated") == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  kill(pid, signal);
  // Reads on and throws the text away, so that the program cannot get stuck on a full pipe while
  // it finishes its files. The loop ends when the program has closed its output.
  while (read(out[0], buffer, sizeof buffer) > 0) {
  }
  close(out[0]);
  int status = 0;
  // Gives the raw status, which the caller has to take apart, and leaves no ended process behind.
  waitpid(pid, &status, 0);
  return status;
}

TEST(HalvexHeadless, ASignalEndsARecordingWithValidFiles) {
  struct Case {
    int signal;
    int code;
  };
  // The codes follow the shell's custom of 128 plus the signal's number: 2 for SIGINT, 15 for
  // SIGTERM.
  for (Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
    SCOPED_TRACE(c.signal);
    ScratchDir scratch("signal");
    const fs::path& dir = scratch.path;
    int status = RunAndStop({"--record", dir.string(), "--stills", "scenes"}, c.signal);
    // The program must have left by itself. Had the signal killed it outright, this would be false
    // and the files could not have been finished.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    // The sound track up to the stop, its header true to its length.
    SF_INFO info{};
    SNDFILE* wav = sf_open((dir / "audio.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(wav, nullptr);
    sf_close(wav);
    EXPECT_GT(info.frames, 0);
    // Less than 80 seconds of sound shows that the recording was cut off by the signal and did not
    // run its course.
    EXPECT_LT(info.frames, 80 * 44100);
    // A header of 44 bytes and 4 bytes per frame, two channels of 16 bits. A header that was not
    // brought up to date at the stop would give another number of frames.
    EXPECT_EQ(fs::file_size(dir / "audio.wav"), 44 + static_cast<uintmax_t>(info.frames) * 4);
    // Every still there is whole; no file under a temporary name.
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find(".part"), std::string::npos) << name;
      if (entry.path().extension() == ".png") {
        EXPECT_GT(Facts(entry.path()).width, 0) << name;
      }
    }
  }
}

}  // namespace

namespace {

void PushKey(SDL_Keycode key) {
  // The event starts out as all zeros with only type and key filled in. It goes into SDL's queue
  // and takes effect when the window's loop next reads its events.
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = key;
  SDL_PushEvent(&e);
}

TEST(HalvexWindowGeometry, FourByThreeAndWholeMultiples) {
  struct Case {
    int w, h;
    hx::PictureRect place;
    int wholeW, wholeH;  // 320 x 400 in whole multiples
  };
  // In 1920 x 1080 the height decides: 1080 x 4 / 3 = 1440 wide, with (1920 - 1440) / 2 = 240 left
  // at each side. Whole multiples are taken for width and height separately: 1440 / 320 gives 4
  // and 1080 / 400 gives 2, so 1280 x 800. Less than one whole multiple counts as one.
  const std::vector<Case> cases = {
      {960, 720, {0, 0, 960, 720}, 960, 400},    {1920, 1080, {240, 0, 1440, 1080}, 1280, 800},
      {1280, 960, {0, 0, 1280, 960}, 1280, 800}, {1000, 1000, {0, 125, 1000, 750}, 960, 400},
      {200, 150, {0, 0, 200, 150}, 320, 400},  // smaller than the picture: the picture itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    hx::PictureRect r = hx::FourByThree(c.w, c.h);
    EXPECT_EQ(r.x, c.place.x);
    EXPECT_EQ(r.y, c.place.y);
    EXPECT_EQ(r.width, c.place.width);
    EXPECT_EQ(r.height, c.place.height);
    hx::PictureRect whole = hx::WholeMultiples(320, 400, r);
    EXPECT_EQ(whole.width, c.wholeW);
    EXPECT_EQ(whole.height, c.wholeH);
    EXPECT_EQ(whole.width % 320, 0);
    EXPECT_EQ(whole.height % 400, 0);
  }
}

TEST_F(HalvexWindow, PauseHoldsTheClockAndAFullStopGoesOneFrame) {
  hx::HalvexOptions o;
  std::string error;
  ASSERT_TRUE(hx::ParseHalvexOptions({"--quiet"}, o, error));
  o.unpaced = true;
  // The probe is called again and again by the window, so what it has seen and how far it has come
  // are kept here between calls.
  struct Seen {
    int phase = 0;
    int turns = 0;
    uint64_t pausedFrame = 0;
    int64_t pausedNanos = 0;
    bool held = true;
    uint64_t steppedFrame = 0;
    bool pausedAfterStep = false;
    uint64_t resumedFrame = 0;
  } seen;
  o.windowProbe = [&](const hx::WindowProbe& p) {
    switch (seen.phase) {
      case 0:  // running: pause at frame 300
        if (p.frame == 300) {
          PushKey(SDLK_p);
          seen.phase = 1;
        }
        break;
      case 1:  // paused: the clock stands for a while
        // The key is only queued in the phase before, so turns that come before the pause shows
        // are passed over.
        if (!p.paused) break;
        // The first paused turn sets the frame and time which the following ones must repeat;
        // after 20 such turns the full stop key is sent.
        if (seen.turns == 0) {
          seen.pausedFrame = p.frame;
          seen.pausedNanos = p.nanos;
        } else if (p.frame != seen.pausedFrame || p.nanos != seen.pausedNanos) {
          seen.held = false;
        }
        if (++seen.turns == 20) {
          PushKey(SDLK_PERIOD);
          seen.phase = 2;
        }
        break;
      case 2:  // one frame on, paused again
        if (p.frame != seen.pausedFrame) {
          seen.steppedFrame = p.frame;
          seen.pausedAfterStep = p.paused;
          PushKey(SDLK_p);
          seen.phase = 3;
        }
        break;
      case 3:  // running again
        // More than ten frames past the step can only come from running on, not from one more
        // single step.
        if (!p.paused && p.frame > seen.steppedFrame + 10) {
          seen.resumedFrame = p.frame;
          PushKey(SDLK_ESCAPE);
          seen.phase = 4;
        }
        break;
      default: break;
    }
  };
  int code = hx::RunWindow(o);
  EXPECT_EQ(code, 0);
  // Reaching the last phase shows that no step was skipped, so the values checked below were
  // really filled in.
  EXPECT_EQ(seen.phase, 4);
  EXPECT_EQ(seen.pausedFrame, 300u);  // the key is read in the same turn
  EXPECT_TRUE(seen.held);
  EXPECT_EQ(seen.steppedFrame, seen.pausedFrame + 1);
  EXPECT_TRUE(seen.pausedAfterStep);
  EXPECT_GT(seen.resumedFrame, seen.steppedFrame);
}

TEST_F(HalvexWindow, FullScreenHidesThePointerAndScreenshotsTakeTheStillSize) {
  ScratchDir scratch("window-shots");
  fs::path before = fs::current_path();
  // Screenshots are written into the current folder, so the test moves into its scratch folder and
  // goes back as soon as the window has closed.
  fs::current_path(scratch.path);
  hx::HalvexOptions o;
  std::string error;
  ASSERT_TRUE(hx::ParseHalvexOptions({"--fullscreen", "--quiet", "--still-size", "320x200"}, o, error));
  o.unpaced = true;
  std::vector<hx::WindowProbe> seen;
  o.windowProbe = [&](const hx::WindowProbe& p) {
    // The number of probes already kept serves as the stage, so each is taken once even if a frame
    // is seen in several turns.
    if (p.frame == 2 && seen.empty()) {
      seen.push_back(p);
    } else if (p.frame == 900 && seen.size() == 1) {  // the logo is up
      seen.push_back(p);
      // F12 takes the picture and F11 leaves full screen. Both are only queued here, so their
      // effect is looked at two frames later.
      PushKey(SDLK_F12);
      PushKey(SDLK_F11);
    } else if (p.frame == 902 && seen.size() == 2) {
      seen.push_back(p);
      PushKey(SDLK_ESCAPE);
    }
  };
  int code = hx::RunWindow(o);
  fs::current_path(before);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].fullScreen);
  EXPECT_FALSE(seen[0].cursorShown);
  EXPECT_FALSE(seen[2].fullScreen);
  EXPECT_TRUE(seen[2].cursorShown);
  PictureFacts shot = Facts(scratch.path / "halvex-0001.png");
  EXPECT_EQ(shot.width, 320);
  EXPECT_EQ(shot.height, 200);
  EXPECT_TRUE(shot.lit);
}

}  // namespace

namespace {

// The window draws each picture that changed, none twice: over the opening
// (its held pictures and its fades) no changed frame is dropped, and the
// frames that repeat the one before cost no drawing.
TEST_F(HalvexWindow, DrawsEveryChangedFrameAndNoRepeats) {
  hx::HalvexOptions o;
  std::string error;
  ASSERT_TRUE(hx::ParseHalvexOptions({"--quiet"}, o, error));
  o.unpaced = true;
  o.closeAtFrame = 1500;
  hx::WindowProbe last;
  bool eachChangeDrawn = true;
  o.windowProbe = [&](const hx::WindowProbe& p) {
    // After a turn's drawing, the picture drawn is the latest: every change
    // so far has been drawn (and one first picture).
    if (!p.paused && p.presented < p.changed) eachChangeDrawn = false;
    // The last probe is kept for the totals checked after the window has closed.
    last = p;
  };
  EXPECT_EQ(hx::RunWindow(o), 0);
  EXPECT_GE(last.frame, 1500u);
  EXPECT_TRUE(eachChangeDrawn);
  // Without a fair number of changes the other checks would prove little.
  EXPECT_GT(last.changed, 20u);
  // Allows two drawings more than there were changes, the first picture among them.
  EXPECT_LE(last.presented, last.changed + 2);
  EXPECT_LT(last.presented, last.frame / 2) << "most frames repeat the one before: nothing to draw";
}

TEST_F(HalvexWindow, SigtermEndsTheWindowWithItsExitCode) {
  hx::HalvexOptions o;
  std::string error;
  ASSERT_TRUE(hx::ParseHalvexOptions({"--quiet"}, o, error));
  o.unpaced = true;
  uint64_t lastFrame = 0;
  o.windowProbe = [&](const hx::WindowProbe& p) {
    // Sent once only: on later turns at the same frame lastFrame is already 100. The signal goes
    // to the test's own process, so it is the window's handler that keeps the test alive.
    if (p.frame == 100 && lastFrame < 100) std::raise(SIGTERM);
    lastFrame = p.frame;
  };
  EXPECT_EQ(hx::RunWindow(o), 143);
  // The loop has to notice the signal within ten frames.
  EXPECT_LT(lastFrame, 110u);
}

// The display and sound libraries complain about a missing runtime folder
// while SDL tries them; none of that reaches the terminal.
TEST(HalvexProgram, NoWordAboutTheRuntimeFolder) {
  ScratchDir scratch("runtime-dir");
  // The variables are taken out of the program's surroundings, so SDL finds no runtime folder and
  // no display and tries its real drivers. Standard error alone is kept in a file.
  std::string command = "env -u XDG_RUNTIME_DIR -u SDL_VIDEODRIVER -u SDL_AUDIODRIVER -u DISPLAY -u WAYLAND_DISPLAY " +
                        std::string(HX_BINARY_DIR) + "/host/halvex --exit /? > /dev/null 2> " +
                        (scratch.path / "err").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::FILE* f = std::fopen((scratch.path / "err").c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string err(4096, '\0');
  err.resize(std::fread(err.data(), 1, err.size(), f));
  std::fclose(f);
  EXPECT_EQ(err.find("XDG_RUNTIME_DIR"), std::string::npos) << err;
  // Silencing the libraries must not swallow the host's own message.
  EXPECT_NE(err.find("halvex: no display"), std::string::npos) << err;
}

TEST(HalvexProgram, VersionAndQuiet) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(hx::HalvexMain({"--version"}), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("halvex ", 0), 0u) << out;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Help asked for by the program's own switch counts as its output, so --quiet hides it, and the
  // exit code is 0 when no still is missed.
  EXPECT_EQ(hx::HalvexMain({"--headless", "--quiet", "--", "-?"}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace

namespace {

// The share of three-pixel groups, across the picture's rows, whose pixels
// are all the same: the 320 columns shown in a 960-wide window.
double WholeColumnGroups(const std::vector<uint32_t>& pixels, int width, const hx::WindowProbe& p) {
  // Groups are counted from the picture's left edge, because 960 / 320 = 3 window pixels belong to
  // one source column only from there. Every seventh row is enough for a share, and without any
  // group the answer is 0.
  size_t groups = 0, whole = 0;
  for (int y = p.y; y < p.y + p.height; y += 7)
    for (int x = p.x; x + 2 < p.x + p.width; x += 3) {
      const uint32_t* row = &pixels[static_cast<size_t>(y) * static_cast<size_t>(width)];
      ++groups;
      whole += row[x] == row[x + 1] && row[x + 1] == row[x + 2];
    }
  return groups ? static_cast<double>(whole) / static_cast<double>(groups) : 0.0;
}

TEST_F(HalvexWindow, SharpScalingKeepsWholePixelsLinearBlendsThem) {
  std::map<std::string, double> share;
  for (const char* mode : {"sharp", "linear"}) {
    hx::HalvexOptions o;
    std::string error;
    ASSERT_TRUE(hx::ParseHalvexOptions({"--quiet", "--scaling", mode}, o, error));
    o.unpaced = true;
    o.windowProbe = [&](const hx::WindowProbe& p) {
      // One look per mode is enough, at a frame whose picture has edges to blend.
      if (p.frame != 1000 || share.count(mode)) return;  // the logo picture is up
      // The window's own pixels, as the program drew them.
      SDL_Window* window = SDL_GetWindowFromID(1);
      SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
      if (!surface || surface->format->BytesPerPixel != 4) return;
      const int w = surface->w, h = surface->h;
      std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
      // Copied row by row, since a surface's rows may be longer in memory than its width needs.
      for (int y = 0; y < h; ++y)
        std::memcpy(&pixels[static_cast<size_t>(y) * static_cast<size_t>(w)],
                    static_cast<const uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(y) * surface->pitch,
                    static_cast<size_t>(w) * 4);
      EXPECT_EQ(p.width, 960);
      EXPECT_EQ(p.height, 720);
      share[mode] = WholeColumnGroups(pixels, w, p);
      PushKey(SDLK_ESCAPE);
    };
    EXPECT_EQ(hx::RunWindow(o), 0);
  }
  // If a run never got to its pixels, its mode is missing here and the test fails before the
  // shares are compared.
  ASSERT_EQ(share.size(), 2u);
  // Sharp scaling must leave every group whole, so exactly 1 is asked. Blending changes the pixels
  // at colour edges, while flat areas stay equal, so the linear share only has to drop below 0.95.
  EXPECT_EQ(share["sharp"], 1.0);
  EXPECT_LT(share["linear"], 0.95);
}

}  // namespace
