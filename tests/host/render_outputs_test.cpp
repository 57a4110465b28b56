// What a render writes and where: the format that OUT's extension (or
// --format) names, read back by a peer tool, and outputs that are not plain
// files: devices and FIFOs written as they are, links followed to the file
// they lead to, anything else refused.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/play_run.h"
#include "tests/host/scratch_dir.h"
#include "tools/s3m/s3m_writer.h"

namespace {

namespace fs = std::filesystem;
using hosttest::CardAnswers;
using hosttest::Outcome;
using hosttest::Play;
using hosttest::ScratchDir;

// One channel, one 64-row pattern with a note: a song that sounds.
std::vector<uint8_t> Song() {
  s3m::Module m(1);
  m.name = "outputs";
  m.orders = {0};
  m.instruments.push_back(hosttest::LoopedSquare());
  s3m::Pattern p;
  p.rows.resize(64);
  s3m::Cell c;
  c.channel = 0;
  c.note = s3m::Note(4, 0);
  c.instrument = 1;
  p.rows[0].push_back(c);
  m.patterns.push_back(p);
  return s3m::Write(m);
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A command's standard output.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

bool HavePeerTools() { return std::system("ffprobe -version >/dev/null 2>&1 && ffmpeg -version >/dev/null 2>&1") == 0; }

// A render to each format, read by the peer tool: the container and codec it
// sees, its rate, and the length it decodes to, sample for sample.
TEST(RenderFormats, EachFormatReadsBackInAPeerToolAtItsLength) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  if (!HavePeerTools()) GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
  ScratchDir scratch("render-formats");
  const fs::path& dir = scratch.path;
  hosttest::WriteFile(dir / "song.s3m", Song());
  struct Case {
    const char* out;
    const char* format;  // --format, or nullptr
    const char* container;
    const char* codec;
    int rate;
    const char* askedRate = nullptr;  // --rate, or nullptr
  };
  const Case cases[] = {
      {"a.wav", nullptr, "wav", "pcm_s16le", 44100},
      {"b.flac", nullptr, "flac", "flac", 44100},
      {"c.ogg", nullptr, "ogg", "vorbis", 44100},
      {"d.opus", nullptr, "ogg", "opus", 48000},
      {"e.mp3", nullptr, "mp3", "mp3", 44100},
      {"F.MP3", nullptr, "mp3", "mp3", 44100},
      {"noextension", nullptr, "wav", "pcm_s16le", 44100},
      {"g.audio", "ogg", "ogg", "vorbis", 44100},
      {"h.wav", "flac", "flac", "flac", 44100},  // --format wins over the name
      // Rates at the formats' limits: MP3's highest, FLAC's past 65535.
      {"i.mp3", nullptr, "mp3", "mp3", 48000, "48000"},
      {"j.flac", nullptr, "flac", "flac", 96000, "96000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const fs::path out = dir / c.out;
    std::vector<std::string> args = {"--render", out.string(), "--seconds", "2"};
    if (c.format) args.insert(args.end(), {"--format", c.format});
    if (c.askedRate) args.insert(args.end(), {"--rate", c.askedRate});
    args.push_back((dir / "song.s3m").string());
    Outcome o = Play(args);
    ASSERT_EQ(o.code, 0) << o.err;
    const std::string q = "'" + out.string() + "'";
    const std::string probe =
        Output("ffprobe -v error -show_entries format=format_name:stream=codec_name,sample_rate,channels -of "
               "default=noprint_wrappers=1 " + q);
    EXPECT_NE(probe.find("format_name=" + std::string(c.container)), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=" + std::string(c.codec) + "\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=" + std::to_string(c.rate) + "\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=2\n"), std::string::npos) << probe;
    const std::string bytes = Output("ffmpeg -v error -i " + q + " -f s16le -ac 2 - | wc -c");
    EXPECT_EQ(std::stoull(bytes), 2ull * c.rate * 4) << "two seconds of 16-bit stereo";
  }
}

// A rate the format cannot hold is refused in our words, before anything is
// written, rather than with the sound library's.
TEST(RenderFormats, AnUnknownExtensionOrFormatOrARateTheFormatCannotHoldIsRefused) {
  ScratchDir scratch("render-refused");
  const fs::path& dir = scratch.path;
  hosttest::WriteFile(dir / "song.s3m", Song());
  const std::string song = (dir / "song.s3m").string();
  const std::string out = (dir / "out.xyz").string();
  Outcome o = Play({"--render", out, song});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "halvex-play: " + out +
                       ": the extension names no sound format; OUT may end in .wav, .flac, .ogg, .opus, .mp3 (or "
                       "--format NAME chooses one)\n");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--render", (dir / "a.wav").string(), "--format", "aiff", song}, "--format takes one of wav, flac, ogg"},
      {{"--render", (dir / "a.opus").string(), "--rate", "44100", song},
       "halvex-play: --rate for Opus is 8000, 12000, 16000, 24000 or 48000 Hz (got 44100)\n"},
      {{"--render", (dir / "a.mp3").string(), "--rate", "96000", song},
       "halvex-play: --rate for MP3 is 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 Hz (got "
       "96000)\n"},
      {{"--render", (dir / "a.mp3").string(), "--rate", "40000", song}, "--rate for MP3 is 8000, 11025"},
      {{"--render", (dir / "a.flac").string(), "--rate", "96001", song},
       "--rate for FLAC is 8000 to 65535 Hz, and above that to 192000 in tens of hertz (got 96001)"},
      {{"--format", "flac", song}, "--format goes with --render"},
  };
  for (const Case& c : cases) {
    o = Play(c.args);
    EXPECT_EQ(o.code, 2) << c.message;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// ---------------------------------------------------------------- outputs that are not plain files

// A FIFO is written into as it is, without --force: its reader gets the
// whole stream and the FIFO stays a FIFO.
TEST(RenderOutputs, AFifoIsWrittenAsItIs) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("render-fifo");
  const fs::path& dir = scratch.path;
  hosttest::WriteFile(dir / "song.s3m", Song());
  const fs::path fifo = dir / "pipe.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = Slurp(fifo); });
  Outcome o = Play({"--render", fifo.string(), "--seconds", "1", (dir / "song.s3m").string()});
  reader.join();
  EXPECT_EQ(o.code, 0) << o.err;
  ASSERT_EQ(received.size(), 44u + 44100 * 4);
  EXPECT_EQ(received.compare(0, 4, "RIFF"), 0);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);  // no temporary file
}

// Devices likewise: /dev/null takes it all, /dev/full fails with the
// system's reason, and both stay the devices they are.
TEST(RenderOutputs, ADeviceIsWrittenAsItIsAndItsFailureReported) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("render-device");
  hosttest::WriteFile(scratch.path / "song.s3m", Song());
  const std::string song = (scratch.path / "song.s3m").string();
  for (const char* format : {"wav", "flac"}) {
    SCOPED_TRACE(format);
    Outcome o = Play({"--render", "/dev/null", "--format", format, "--seconds", "1", song});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    if (fs::is_character_file("/dev/full")) {
      o = Play({"--render", "/dev/full", "--format", format, "--seconds", "1", song});
      EXPECT_EQ(o.code, 1);
      // (The sound library words a failure of its first write its own way.)
      const std::string reason = format == std::string("wav") ? ": No space left on device" : ": ";
      EXPECT_NE(o.err.find("cannot write /dev/full" + reason), std::string::npos) << o.err;
      EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
  }
}

// A link is followed: with --force the file it leads to is replaced (the
// link stays a link), a link to nothing yet makes that file, and without
// --force a link to a file is refused like the file itself.
TEST(RenderOutputs, ALinkIsFollowedAndItsTargetReplacedWhole) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("render-link");
  const fs::path& dir = scratch.path;
  hosttest::WriteFile(dir / "song.s3m", Song());
  const std::string song = (dir / "song.s3m").string();
  fs::create_directories(dir / "store");
  hosttest::WriteFile(dir / "store" / "old.wav", {'o', 'l', 'd'});
  fs::create_symlink("store/old.wav", dir / "link.wav");
  fs::create_symlink("link.wav", dir / "chain.wav");  // a link to the link
  fs::create_symlink("store/new.wav", dir / "dangling.wav");

  Outcome o = Play({"--render", (dir / "chain.wav").string(), "--seconds", "1", song});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("exists; --force overwrites it"), std::string::npos) << o.err;
  EXPECT_EQ(Slurp(dir / "store" / "old.wav"), "old");

  o = Play({"--render", (dir / "chain.wav").string(), "--force", "--seconds", "1", song});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(fs::is_symlink(dir / "chain.wav"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
  EXPECT_EQ(fs::file_size(dir / "store" / "old.wav"), 44u + 44100 * 4);

  o = Play({"--render", (dir / "dangling.wav").string(), "--force", "--seconds", "1", song});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.wav"));
  EXPECT_EQ(fs::file_size(dir / "store" / "new.wav"), 44u + 44100 * 4);
  // No temporary file beside the links or the targets.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 5);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "store"), fs::directory_iterator()), 2);
}

// A directory or a socket is neither a file to replace nor a stream: it is
// refused and stays as it was.
TEST(RenderOutputs, ADirectoryOrASocketIsRefused) {
  ScratchDir scratch("render-other");
  const fs::path& dir = scratch.path;
  hosttest::WriteFile(dir / "song.s3m", Song());
  const std::string song = (dir / "song.s3m").string();
  fs::create_directories(dir / "folder.wav");
  const fs::path socketPath = dir / "socket.wav";
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.string().size(), sizeof addr.sun_path);
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  struct Case {
    fs::path out;
    std::string reason;
  };
  for (const Case& c : {Case{dir / "folder.wav", "Is a directory"},
                        Case{socketPath, "not a regular file, a device or a FIFO"}}) {
    Outcome o = Play({"--render", c.out.string(), "--force", "--seconds", "1", song});
    EXPECT_EQ(o.code, 1) << c.out;
    EXPECT_EQ(o.err, "halvex-play: cannot write " + c.out.string() + ": " + c.reason + "\n");
  }
  EXPECT_TRUE(fs::is_directory(dir / "folder.wav"));
  EXPECT_TRUE(fs::is_socket(socketPath));
  close(s);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- stereo width

// How far apart the two sides are: the side signal's level over the middle's.
double Width(const fs::path& wav) {
  std::string bytes = Slurp(wav);
  double side = 0, mid = 0;
  for (size_t i = 44; i + 4 <= bytes.size(); i += 4) {
    const double l = static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
    const double r =
        static_cast<int16_t>(static_cast<uint8_t>(bytes[i + 2]) | static_cast<uint8_t>(bytes[i + 3]) << 8);
    side += (l - r) * (l - r);
    mid += (l + r) * (l + r);
  }
  return mid > 0 ? std::sqrt(side / mid) : 0;
}

// --stereo widens the left and right channels from mono (0; the card has no
// exact centre, so a little is left) to as far apart as the card puts them.
TEST(RenderStereo, ThePercentageWidensLeftAndRightChannels) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("render-stereo");
  const fs::path& dir = scratch.path;
  s3m::Module m(2);  // channel 1 left, channel 2 right
  m.name = "sides";
  m.orders = {0};
  m.instruments.push_back(hosttest::LoopedSquare());
  s3m::Pattern p;
  p.rows.resize(64);
  for (int ch = 0; ch < 2; ++ch) {
    s3m::Cell c;
    c.channel = static_cast<uint8_t>(ch);
    c.note = s3m::Note(4, 7 * ch);
    c.instrument = 1;
    p.rows[0].push_back(c);
  }
  m.patterns.push_back(p);
  hosttest::WriteFile(dir / "sides.s3m", s3m::Write(m));
  std::vector<double> widths;
  for (const char* percent : {"0", "25", "50", "100"}) {
    const fs::path out = dir / (std::string("w") + percent + ".wav");
    Outcome o = Play({"--render", out.string(), "--seconds", "2", "--stereo", percent, (dir / "sides.s3m").string()});
    ASSERT_EQ(o.code, 0) << o.err;
    widths.push_back(Width(out));
  }
  ASSERT_EQ(Play({"--render", (dir / "built.wav").string(), "--seconds", "2", (dir / "sides.s3m").string()}).code, 0);
  EXPECT_LT(widths[0], 0.15);
  for (size_t i = 1; i < widths.size(); ++i) EXPECT_GT(widths[i], widths[i - 1] + 0.1) << i;
  EXPECT_GT(widths[3], 0.9);
  // The player's own width lies between a quarter and a half.
  const double built = Width(dir / "built.wav");
  EXPECT_GT(built, widths[1]);
  EXPECT_LT(built, widths[2]);
  for (const char* bad : {"101", "-5", "50.5"}) {
    Outcome o = Play({"--render", (dir / "x.wav").string(), "--stereo", bad, (dir / "sides.s3m").string()});
    EXPECT_EQ(o.code, 2) << bad;
  }
  EXPECT_EQ(Play({"--info", "--stereo", "50", (dir / "sides.s3m").string()}).code, 2);
}

}  // namespace
