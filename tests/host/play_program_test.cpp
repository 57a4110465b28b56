// halvex-play as people use it: the command line, safe outputs, the sound
// file's formats, playlists, start and length, seeking, the live display's
// text, and signals under a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/common/sound_file.h"
#include "host/play/live_display.h"
#include "host/play/play.h"
#include "host/play/play_options.h"
#include "libhalvex/halvex.h"
#include "libhalvex/notation.h"
#include "libhalvex/row_watcher.h"
#include "machine/machine.h"
#include "player/player.h"
#include "tests/host/play_run.h"
#include "tests/host/scratch_dir.h"
#include "tests/host/terminal_run.h"
#include "tools/s3m/s3m_writer.h"

namespace {

namespace fs = std::filesystem;
using hosttest::ScratchDir;
using hosttest::CardAnswers;
using hosttest::Outcome;
using hosttest::Play;
using hx::kFormatMod;
using hx::kFormatS3m;
using hx::kFormatXm;
using hx::kFormatIt;

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Three channels, two orders of one 64-row pattern at speed 6, tempo 125
// (120 ms a row, 15.48 s to the wrap): a note with instrument, volume and a
// set-speed command on row 0, a key-off on row 1, notes on channels 2 and 3.
s3m::Module FixtureSong(const char* name = "fixture") {
  s3m::Module m(3);
  m.name = name;
  m.orders = {0, 0};
  m.instruments.push_back(hosttest::LoopedSquare());
  s3m::Pattern p;
  p.rows.resize(64);
  s3m::Cell c;
  c.channel = 0;
  c.note = s3m::Note(4, 0);
  c.instrument = 1;
  c.volume = 32;
  c.command = s3m::Cmd('A');
  c.info = 6;
  p.rows[0].push_back(c);
  s3m::Cell off;
  off.channel = 0;
  off.note = s3m::kKeyOff;
  p.rows[1].push_back(off);
  for (int ch = 1; ch < 3; ++ch) {
    s3m::Cell n;
    n.channel = ch;
    n.note = s3m::Note(5, 4 * ch);
    n.instrument = 1;
    p.rows[2].push_back(n);
  }
  m.patterns.push_back(p);
  return m;
}

// Runs halvex-play in a child process, its standard output into a pipe (or
// a file), with a limit on the size of files it writes (0: none).
struct ChildRun {
  int code = -1;
  std::string out;
  std::string err;
};

ChildRun PlayInChild(const std::vector<std::string>& args, rlim_t fileLimit = 0) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    if (fileLimit > 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit r{fileLimit, fileLimit};
      setrlimit(RLIMIT_FSIZE, &r);
    }
    _exit(hx::HalvexPlayMain(args));
  }
  close(outPipe[1]);
  close(errPipe[1]);
  ChildRun run;
  auto drain = [](int fd, std::string& into) {
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) into.append(buf, static_cast<size_t>(n));
    close(fd);
  };
  std::thread errors(drain, errPipe[0], std::ref(run.err));
  drain(outPipe[0], run.out);
  errors.join();
  int status = 0;
  waitpid(pid, &status, 0);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::vector<int16_t> ReadSound(const fs::path& path, SF_INFO& info) {
  info = SF_INFO{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<int16_t> samples(static_cast<size_t>(info.frames * info.channels));
  sf_readf_short(f, samples.data(), info.frames);
  sf_close(f);
  return samples;
}

// Everything in a folder, hidden files too.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------- command line

TEST(PlayCommandLine, BadOptionsAndNumbersExitWithTwoNamingTheFault) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{}, "no module file given"},
      {{"-x", "a.s3m"}, "unknown option -x"},
      {{"--bogus", "--help"}, "unknown option --bogus"},
      {{"--help", "--bogus"}, "unknown option --bogus"},
      {{"--seconds", "0x10", "a.s3m"}, "--seconds takes"},
      {{"--seconds", " 5", "a.s3m"}, "--seconds takes"},
      {{"--seconds", "5 ", "a.s3m"}, "--seconds takes"},
      {{"--seconds", "-5", "a.s3m"}, "--seconds takes"},
      {{"--seconds", "1e2", "a.s3m"}, "--seconds takes"},
      {{"--seconds", "0", "a.s3m"}, "--seconds takes"},
      {{"--loops", "1e2", "a.s3m"}, "--loops takes"},
      {{"--loops", "1.5", "a.s3m"}, "--loops takes"},
      {{"--loops", "255", "a.s3m"}, "--loops takes"},
      {{"--start", "1:5", "a.s3m"}, "--start takes"},
      {{"--start", "1:60", "a.s3m"}, "--start takes"},
      {{"--start", "x", "a.s3m"}, "--start takes"},
      {{"--rate", "48000.5", "--render", "o.wav", "a.s3m"}, "--rate takes"},
      {{"--rate", "1000", "--render", "o.wav", "a.s3m"}, "--rate takes"},
      {{"--rate", "48000", "a.s3m"}, "--rate goes with --render"},
      {{"--render"}, "--render needs a value"},
      {{"--render", "o.wav", "--loops", "forever", "a.s3m"}, "--loops forever goes with playing"},
      {{"--info", "--rows", "a.s3m"}, "exclude each other"},
      {{"--json", "a.s3m"}, "--json goes with --info or --rows"},
      {{"--render", "o.wav", "--jobs", "2", "a.s3m"}, "--jobs goes with --info or --rows"},
      {{"--info", "--jobs", "0", "a.s3m"}, "--jobs takes"},
      {{"--info", "--jobs", "1.5", "a.s3m"}, "--jobs takes"},
      {{"--rows", "--seconds", "3", "a.s3m"}, "--seconds goes with playing or --render"},
      {{"--info", "--gain", "-6", "a.s3m"}, "--gain goes with playing or --render"},
      {{"--quiet=yes", "a.s3m"}, "--quiet takes no value"},
  };
  for (const Case& c : cases) {
    Outcome o = Play(c.args);
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    EXPECT_EQ(o.code, 2) << joined;
    EXPECT_EQ(o.err.rfind("halvex-play: ", 0), 0u) << joined << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << joined << o.err;
    EXPECT_EQ(o.out, "") << joined;
  }
}

TEST(PlayCommandLine, HelpVersionAndGoodValues) {
  for (const char* h : {"--help", "-h"}) {
    Outcome o = Play({h, "--seconds", "3"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out.rfind("usage: halvex-play", 0), 0u);
    EXPECT_NE(o.out.find("leaves no file"), std::string::npos);  // what an interrupted render leaves
  }
  for (const char* v : {"--version", "-V"}) {
    Outcome o = Play({v});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out.rfind("halvex-play ", 0), 0u) << o.out;
  }
  hx::PlayOptions o;
  std::string error;
  ASSERT_TRUE(hx::ParsePlayOptions(
      {"--start", "1:30", "--seconds=2.5", "--loops", "forever", "--shuffle", "a", "--", "--b"}, o, error))
      << error;
  EXPECT_DOUBLE_EQ(o.start, 90);
  EXPECT_DOUBLE_EQ(o.seconds, 2.5);
  EXPECT_EQ(o.loops, hx::kLoopsForever);
  EXPECT_TRUE(o.shuffle);
  EXPECT_EQ(o.files, (std::vector<std::string>{"a", "--b"}));
  struct Time {
    const char* text;
    double seconds;
  };
  for (const Time& t :
       {Time{"0", 0}, Time{"90", 90}, Time{"12.5", 12.5}, Time{"1:02.5", 62.5}, Time{"1:00:00", 3600}}) {
    double s = -1;
    EXPECT_TRUE(hx::ParseTime(t.text, s)) << t.text;
    EXPECT_DOUBLE_EQ(s, t.seconds) << t.text;
  }
  EXPECT_EQ(hx::FormatTime(83.9), "1:23");
  EXPECT_EQ(hx::FormatTime(245), "4:05");
  EXPECT_EQ(hx::FormatTime(3725), "1:02:05");
  // The hour itself, and the moment before it.
  EXPECT_EQ(hx::FormatTime(3599.9), "59:59");
  EXPECT_EQ(hx::FormatTime(3600), "1:00:00");
}

// Every option --help lists, with its short form, is described in the
// manual page too.
TEST(PlayCommandLine, TheManualPageDescribesEveryOptionOfTheHelp) {
  std::ifstream in(fs::path(HX_SOURCE_DIR) / "man" / "halvex-play.1");
  const std::string manual((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(manual.empty());
  auto roff = [](const std::string& option) {
    std::string out;
    for (char c : option) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
  };
  std::istringstream help(hx::PlayUsage());
  int options = 0;
  for (std::string line; std::getline(help, line);) {
    if (line.rfind("  -", 0) != 0) continue;
    std::istringstream words(line);
    for (std::string word; words >> word && word[0] == '-';) {
      if (word.back() == ',') word.pop_back();
      ++options;
      EXPECT_NE(manual.find(roff(word)), std::string::npos) << word << " is not in the manual page";
    }
  }
  EXPECT_GT(options, 20);
}

TEST(PlayCommandLine, UnplayableFilesGiveTheSystemsReason) {
  ScratchDir scratch("play-reasons");
  const fs::path& dir = scratch.path;
  fs::create_directories(dir / "folder.s3m");
  ASSERT_EQ(mkfifo((dir / "pipe.s3m").c_str(), 0600), 0);
  struct Case {
    fs::path file;
    const char* message;
  };
  for (const Case& c : {Case{dir / "missing.s3m", ": No such file or directory"},
                        Case{dir / "folder.s3m", ": Is a directory"}, Case{dir / "pipe.s3m", ": not a regular file"}}) {
    Outcome o = Play({"--info", c.file.string()});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "halvex-play: cannot open " + c.file.string() + c.message + "\n");
  }
  // Past DOS's 32-bit file sizes (a sparse file): refused before any read.
  std::error_code ec;
  { std::ofstream(dir / "huge.s3m", std::ios::binary); }
  fs::resize_file(dir / "huge.s3m", (uint64_t{1} << 32) + 1, ec);
  if (!ec) {
    Outcome o = Play({"--info", (dir / "huge.s3m").string()});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "halvex-play: " + (dir / "huge.s3m").string() + ": too large for DOS (at most 4 GiB - 1 bytes)\n");
  }
}

// ---------------------------------------------------------------- safe outputs

TEST(PlayRender, NeverDestroysAnInputOrAnExistingFile) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-safe");
  const fs::path& dir = scratch.path;
  const std::vector<uint8_t> song = s3m::Write(FixtureSong());
  const std::vector<uint8_t> keep = {'R', 'I', 'F', 'F', 1, 2, 3, 4};
  const std::vector<uint8_t> random(3000, 0x5A);
  WriteBytes(dir / "mysong.s3m", song);
  WriteBytes(dir / "out.wav", keep);
  WriteBytes(dir / "keep.wav", keep);
  WriteBytes(dir / "random.bin", random);
  const std::vector<std::string> before = Listing(dir);
  const std::string d = dir.string() + "/";
  const std::vector<std::vector<std::string>> attempts = {
      {"--render", d + "mysong.s3m", d + "out.wav"},             // the names swapped
      {"--render", d + "mysong.s3m", "--force", d + "out.wav"},  // and forced
      {"--render", d + "keep.wav", d + "random.bin"},
      {"--render", d + "keep.wav", "--force", d + "random.bin"},  // a refused input
      {"--render", d + "mysong.s3m", "--force", d + "mysong.s3m"},
      {"--render", d + "./mysong.s3m", "--force", d + "mysong.s3m"},
  };
  for (const auto& args : attempts) {
    Outcome o = Play(args);
    // An OUT named like a module names no sound format: refused at once.
    const bool moduleName = args[1].size() > 4 && args[1].compare(args[1].size() - 4, 4, ".s3m") == 0;
    EXPECT_EQ(o.code, moduleName ? 2 : 1) << args[1] << " " << args.back();
    EXPECT_FALSE(o.err.empty());
    EXPECT_EQ(ReadBytes(dir / "mysong.s3m"), song);
    EXPECT_EQ(ReadBytes(dir / "out.wav"), keep);
    EXPECT_EQ(ReadBytes(dir / "keep.wav"), keep);
    EXPECT_EQ(Listing(dir), before);  // no temporary file left either
  }
  Outcome o = Play({"--render", d + "keep.wav", d + "mysong.s3m"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "halvex-play: " + d + "keep.wav exists; --force overwrites it\n");
  o = Play({"--render", d + "keep.wav", "--force", d + "mysong.s3m"});
  EXPECT_EQ(o.code, 0) << o.err;
  SF_INFO info;
  EXPECT_GT(ReadSound(dir / "keep.wav", info).size(), 100000u);
  EXPECT_EQ(Listing(dir), before);
  o = Play({"--render", d + "nowhere/out.wav", d + "mysong.s3m"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "halvex-play: cannot write " + d + "nowhere/out.wav: No such file or directory\n");
}

TEST(PlayRender, AFullDiskFailsWithTheReasonAndLeavesNothing) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-full");
  const fs::path& dir = scratch.path;
  WriteBytes(dir / "song.s3m", s3m::Write(FixtureSong()));
  // A limit on the size of files the program may write stands in for a disk
  // that fills up; where the machine allows it, a 1 MB file system as well.
  fs::create_directories(dir / "small");
  const bool mounted = mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=1m") == 0;
  struct Case {
    std::string out;
    rlim_t limit;
    const char* reason;
  };
  std::vector<Case> cases = {{(dir / "big.wav").string(), 512 * 1024, "File too large"},
                             {(dir / "big.flac").string(), 64 * 1024, "File too large"}};
  if (mounted) {
    cases.push_back({(dir / "small" / "big.wav").string(), 0, "No space left on device"});
    cases.push_back({(dir / "small" / "big.flac").string(), 0, "No space left on device"});
  }
  for (const Case& c : cases) {
    ChildRun run = PlayInChild({"--render", c.out, (dir / "song.s3m").string()}, c.limit);
    EXPECT_EQ(run.code, 1) << c.out;
    EXPECT_NE(run.err.find("cannot write " + c.out + ": " + c.reason), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(c.out));
    EXPECT_EQ(Listing(fs::path(c.out).parent_path()).size(), mounted && c.limit == 0 ? 0u : 2u) << c.out;
  }
  if (mounted) umount((dir / "small").c_str());
}

TEST(PlayRender, AnInterruptedRenderLeavesNoFile) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-interrupted");
  const fs::path& dir = scratch.path;
  WriteBytes(dir / "song.s3m", s3m::Write(FixtureSong()));
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const fs::path out = dir / "long.wav";
    pid_t pid = fork();
    if (pid == 0) {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      _exit(hx::HalvexPlayMain({"--render", out.string(), "--seconds", "100000", (dir / "song.s3m").string()}));
    }
    // Wait until the render is under way (its temporary file exists).
    for (int i = 0; i < 500 && Listing(dir).size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << signal;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"song.s3m"}) << signal;
  }
}

// ---------------------------------------------------------------- the sound file

TEST(SoundFile, PassesFourGibibytesAsRf64ReadableAtItsFullLength) {
  ScratchDir scratch("sound-rf64");
  const fs::path& dir = scratch.path;
  // Silence is left as holes in the file, so this costs little disk.
  const uint64_t silent = (uint64_t{1} << 30) + 4096;  // 4 GiB + 16 KiB of sound
  const int16_t tail[8] = {1, -1, 2, -2, 3, -3, 4, -4};
  hx::SoundFileOptions huge;
  huge.mayBeHuge = true;
  hx::WavRecorder wav;
  std::string error;
  ASSERT_TRUE(wav.Open((dir / "long.wav").string(), huge, error)) << error;
  ASSERT_TRUE(wav.WriteSilence(static_cast<size_t>(silent)));
  ASSERT_TRUE(wav.Write(tail, 4));
  if (!wav.Finish(error)) GTEST_SKIP() << "no room for a sparse 4 GiB file: " << error;
  const uint64_t frames = silent + 4;
  EXPECT_EQ(fs::file_size(dir / "long.wav"), 80 + frames * 4);
  std::vector<uint8_t> head(12);
  {
    std::ifstream in(dir / "long.wav", std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), 12);
  }
  EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "RF64");
  SF_INFO info{};
  SNDFILE* f = sf_open((dir / "long.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(static_cast<uint64_t>(info.frames), frames);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
  sf_seek(f, static_cast<sf_count_t>(silent - 1), SEEK_SET);
  int16_t got[10] = {};
  EXPECT_EQ(sf_readf_short(f, got, 5), 5);
  sf_close(f);
  EXPECT_EQ(std::vector<int16_t>(got, got + 10), (std::vector<int16_t>{0, 0, 1, -1, 2, -2, 3, -3, 4, -4}));
  fs::remove(dir / "long.wav");

  // Below 4 GiB the same header is a WAV with room kept (a JUNK chunk);
  // without room a WAV refuses to pass 4 GiB, and leaves nothing.
  ASSERT_TRUE(wav.Open((dir / "short.wav").string(), huge, error)) << error;
  ASSERT_TRUE(wav.Write(tail, 4));
  ASSERT_TRUE(wav.Finish(error)) << error;
  std::vector<int16_t> back = ReadSound(dir / "short.wav", info);
  EXPECT_EQ((info.format & SF_FORMAT_TYPEMASK), SF_FORMAT_WAV);
  EXPECT_EQ(back, std::vector<int16_t>(tail, tail + 8));
  ASSERT_TRUE(wav.Open((dir / "plain.wav").string(), error)) << error;
  EXPECT_FALSE(wav.WriteSilence(static_cast<size_t>(silent)));
  EXPECT_FALSE(wav.Finish(error));
  EXPECT_NE(error.find("too long for a WAV file"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir / "plain.wav"));
}

TEST(SoundFile, HeadersAndOtherRatesAndFlac) {
  // The plain header is the 44-byte WAV header with its sizes.
  std::vector<uint8_t> h = hx::WavRecorder::WavHeader(400, 44100, false, false);
  ASSERT_EQ(h.size(), 44u);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
  EXPECT_EQ(h[4] | h[5] << 8, 436);
  EXPECT_EQ(h[40] | h[41] << 8, 400);
  std::vector<uint8_t> stream = hx::WavRecorder::WavHeader(0, 48000, true, true);
  ASSERT_EQ(stream.size(), 44u);
  EXPECT_EQ(stream[4] & stream[5] & stream[6] & stream[7], 0xFF);  // length unknown
  EXPECT_EQ(stream[24] | stream[25] << 8 | stream[26] << 16, 48000);

  ScratchDir scratch("sound-formats");
  const fs::path& dir = scratch.path;
  std::vector<int16_t> tone(44100 * 2);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i / 2) % 100 < 50 ? 8000 : -8000);
  struct Case {
    const char* name;
    int rate;
    int format;
  };
  for (const Case& c : {Case{"a.flac", 44100, SF_FORMAT_FLAC}, Case{"b.wav", 48000, SF_FORMAT_WAV},
                        Case{"c.flac", 22050, SF_FORMAT_FLAC}}) {
    hx::SoundFileOptions options;
    ASSERT_TRUE(hx::SoundFormatFor(c.name, options.format));
    options.rate = c.rate;
    hx::WavRecorder out;
    std::string error;
    ASSERT_TRUE(out.Open((dir / c.name).string(), options, error)) << error;
    ASSERT_TRUE(out.Write(tone.data(), tone.size() / 2));
    ASSERT_TRUE(out.Finish(error)) << error;
    SF_INFO info;
    std::vector<int16_t> back = ReadSound(dir / c.name, info);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.format) << c.name;
    EXPECT_EQ(info.samplerate, c.rate) << c.name;
    EXPECT_EQ(info.frames, c.rate) << c.name;  // one second, exactly
    if (c.rate == 44100) {
      EXPECT_EQ(back, tone) << c.name;
    }
  }
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"a.flac", "b.wav", "c.flac"}));
}

// ---------------------------------------------------------------- songs, lists, start

TEST(PlayRender, StartAndSecondsCutExactlyFromOneContinuousRender) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-start");
  const fs::path& dir = scratch.path;
  const std::string song = (dir / "song.s3m").string();
  WriteBytes(dir / "song.s3m", s3m::Write(FixtureSong()));
  Outcome o = Play({"--render", (dir / "whole.wav").string(), "--seconds", "40", song});
  ASSERT_EQ(o.code, 0) << o.err;
  o = Play({"--render", (dir / "part.wav").string(), "--start", "0:30", "--seconds", "10", song});
  ASSERT_EQ(o.code, 0) << o.err;
  SF_INFO info;
  std::vector<int16_t> whole = ReadSound(dir / "whole.wav", info);
  EXPECT_EQ(info.frames, 40 * 44100);
  std::vector<int16_t> part = ReadSound(dir / "part.wav", info);
  EXPECT_EQ(info.frames, 441000);
  ASSERT_EQ(whole.size(), 40u * 44100 * 2);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + 30 * 44100 * 2));
  o = Play({"--render", (dir / "rate.wav").string(), "--rate", "48000", "--seconds", "10", song});
  ASSERT_EQ(o.code, 0) << o.err;
  ReadSound(dir / "rate.wav", info);
  EXPECT_EQ(info.frames, 480000);
}

TEST(PlayRender, APlaylistToStandardOutputWritesEverySongInTurn) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-list");
  const fs::path& dir = scratch.path;
  s3m::Module second = FixtureSong("second");
  second.orders = {0};
  WriteBytes(dir / "a.s3m", s3m::Write(FixtureSong("first")));
  WriteBytes(dir / "b.s3m", s3m::Write(second));
  WriteBytes(dir / "bad.s3m", std::vector<uint8_t>(2000, 'x'));
  const std::string a = (dir / "a.s3m").string(), b = (dir / "b.s3m").string();
  ASSERT_EQ(Play({"--render", (dir / "a.wav").string(), a}).code, 0);
  ASSERT_EQ(Play({"--render", (dir / "b.wav").string(), b}).code, 0);
  const std::vector<uint8_t> wa = ReadBytes(dir / "a.wav"), wb = ReadBytes(dir / "b.wav");
  ASSERT_GT(wa.size(), 44u);
  ASSERT_GT(wb.size(), 44u);
  // Through a pipe: a header of unknown length, then both songs' sound.
  ChildRun run = PlayInChild({a, "--render", "-", (dir / "bad.s3m").string(), b});
  EXPECT_EQ(run.code, 1);  // one of them failed
  EXPECT_NE(run.err.find("bad.s3m: not a module of a format the player reads"), std::string::npos) << run.err;
  ASSERT_EQ(run.out.size(), wa.size() + wb.size() - 44);
  const std::vector<uint8_t> got(run.out.begin(), run.out.end());
  EXPECT_EQ(got[40], 0xFF);
  EXPECT_TRUE(std::equal(wa.begin() + 44, wa.end(), got.begin() + 44));
  EXPECT_TRUE(std::equal(wb.begin() + 44, wb.end(), got.begin() + static_cast<long>(wa.size())));
  // Into a file: one WAV holding both.
  Outcome o = Play({"--render", (dir / "both.wav").string(), a, b});
  EXPECT_EQ(o.code, 0) << o.err;
  SF_INFO info;
  EXPECT_EQ(ReadSound(dir / "both.wav", info).size() * 2, wa.size() + wb.size() - 88);
}

// Standard output into a file: opened afresh (`>`) the header gets the real
// sizes at the end; opened for appending (`>>`) every write lands at the end,
// so the header stays the stream's and nothing is added after the sound.
TEST(PlayRender, StandardOutputIntoAFileKeepsAReadableHeader) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-stdout-file");
  const fs::path& dir = scratch.path;
  s3m::Module song = FixtureSong("short");
  song.orders = {0};
  WriteBytes(dir / "a.s3m", s3m::Write(song));
  const std::string a = (dir / "a.s3m").string();
  ASSERT_EQ(Play({"--render", (dir / "a.wav").string(), a}).code, 0);
  const std::vector<uint8_t> expected = ReadBytes(dir / "a.wav");
  ASSERT_GT(expected.size(), 44u);
  for (int extra : {O_TRUNC, O_APPEND}) {
    SCOPED_TRACE(extra == O_APPEND ? ">>" : ">");
    const fs::path out = dir / "out.wav";
    fs::remove(out);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | extra, 0644);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(99);
      _exit(hx::HalvexPlayMain({"--quiet", "--render", "-", a}));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::vector<uint8_t> got = ReadBytes(out);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin() + 44, expected.end(), got.begin() + 44));
    if (extra == O_TRUNC) {
      EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 44, got.begin()));
    } else {
      EXPECT_EQ(got[40], 0xFF);  // a stream's data size
    }
  }
}

// ---------------------------------------------------------------- seeking and the display

struct SongRig {
  explicit SongRig(const fs::path& file)
      : machine([&] {
          vpc::MachineConfig c;
          c.dosDirectory = file.parent_path().string();
          return c;
        }()) {
    name = file.filename().string();
  }
  // Runs `body` with the song loaded and playing.
  void Run(const std::function<void()>& body) {
    machine.Run([&] {
      ASSERT_EQ(DetectCard(), 0);
      SetCardIrq(7);
      SetCardDma(1);
      SetCardBase(GetCardBase());
      uint8_t dosName[256];
      dosName[0] = static_cast<uint8_t>(name.size());
      std::memcpy(dosName + 1, name.data(), name.size());
      ASSERT_EQ(LoadModule(dosName, 0, 1), kLoadOk);
      StartPlayback(0xFF, 0x24, 1);
      body();
      FreeModule();
    });
  }
  vpc::Machine machine;
  std::string name;
};

TEST(PlaySeek, OnAndBackLandOnTheRowOfThatTime) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-seek");
  WriteBytes(scratch.path / "song.s3m", s3m::Write(FixtureSong()));
  SongRig rig(scratch.path / "song.s3m");
  rig.Run([] {
    bool silent = false;
    // The first row starts one row's ticks in (120 ms); row n at (n + 1) x 120 ms.
    struct Step {
      double to;
      int order, row;
    };
    for (const Step& s : {Step{5.0, 0, 40}, Step{9.0, 1, 10}, Step{2.0, 0, 15}, Step{0.5, 0, 3}}) {
      EXPECT_TRUE(hx::SeekSong(s.to, false, silent)) << s.to;
      EXPECT_FALSE(silent);
      EXPECT_NEAR(hx::PlayedSeconds(), s.to, 0.011) << s.to;
      EXPECT_EQ(GetCurrentOrder(), s.order) << s.to;
      EXPECT_EQ(GetCurrentRow(), s.row) << s.to;
    }
    EXPECT_FALSE(hx::SeekSong(60.0, false, silent));  // past the wrap
  });
}

// A seek to where the song is (its time read just before, with an interrupt
// or two let in since) goes nowhere: the song is not started again and run
// up to there.
TEST(PlaySeek, ToTheCurrentTimeStaysPut) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-seek-here");
  WriteBytes(scratch.path / "song.s3m", s3m::Write(FixtureSong()));
  SongRig rig(scratch.path / "song.s3m");
  rig.Run([&] {
    bool silent = false;
    ASSERT_TRUE(hx::SeekSong(5.0, false, silent));
    for (int step = 0; step < 3; ++step) {
      const double here = hx::PlayedSeconds();
      BiosWait(0, 300 * step);  // up to one interrupt on
      const vpc::Nanos before = rig.machine.Now();
      EXPECT_TRUE(hx::SeekSong(here, false, silent));
      EXPECT_LT(rig.machine.Now() - before, 100'000'000) << "run again from the top, step " << step;
      EXPECT_NEAR(hx::PlayedSeconds(), here, 0.002);
      EXPECT_EQ(GetCurrentRow(), 40);
    }
  });
}

TEST(PlayDisplay, PatternInTrackerNotationAndTheTimeLine) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-display");
  WriteBytes(scratch.path / "song.s3m", s3m::Write(FixtureSong()));
  halvex_module* module = nullptr;
  ASSERT_EQ(halvex_open_file((scratch.path / "song.s3m").c_str(), nullptr, &module, nullptr), HALVEX_OK);
  std::unique_ptr<halvex_module, decltype(&halvex_close)> owner(module, &halvex_close);
  {
    ASSERT_EQ(halvex_seek_seconds(module, 0.4), HALVEX_OK);  // on row 3
    halvex_position place;
    ASSERT_EQ(halvex_get_position(module, &place), HALVEX_OK);
    hx::SongView view(module);
    hx::DisplaySnapshot s = view.Take(place, 8);
    s.level.fill(0);  // the meters move with the sound; the rest is fixed
    s.total = 15.48;
    s.elapsed = 83.2;
    s.cursor = 1;
    s.solo = 2;
    s.voices = 3;
    std::vector<std::string> lines = hx::DisplayLines(s, 80, 24);
    ASSERT_GE(lines.size(), 9u);
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    SCOPED_TRACE(all);
    EXPECT_EQ(lines[0], " fixture");
    EXPECT_EQ(lines[1], " 1:23 / 0:15  [" + std::string(50, '#') + "]");
    EXPECT_EQ(lines[2], " order 0/2  pattern 0  row 3  speed 6  tempo 125  volume 64  voices 3/32");
    EXPECT_EQ(lines[3], "      1           |> 2           |  3 S         |");
    EXPECT_EQ(lines[4], "  0 C-4 01 v32 A06|... .. ... ...|... .. ... ...|");
    EXPECT_EQ(lines[5], "  1 ^^  .. ... ...|... .. ... ...|... .. ... ...|");
    EXPECT_EQ(lines[6], "  2 ... .. ... ...|E-5 01 ... ...|G#5 01 ... ...|");
    EXPECT_EQ(lines[7].substr(0, 4), "> 3 ");
    for (const std::string& l : lines) EXPECT_LE(l.size(), 79u) << l;
    EXPECT_LE(lines.size(), 23u);

    // A narrow, short terminal: two channels around the chosen one, the
    // current row kept in view, the title still on top.
    std::vector<std::string> narrow = hx::DisplayLines(s, 40, 8);
    EXPECT_EQ(narrow[0], " fixture");
    EXPECT_LE(narrow.size(), 7u);
    EXPECT_NE(narrow[2].find("channels 1-2 of 3"), std::string::npos) << narrow[2];
    // The place wraps between its fields.
    EXPECT_EQ(narrow[3], " pattern 0  row 3  speed 6  tempo 125");
    EXPECT_EQ(narrow[4], " volume 64  voices 3/32");
    EXPECT_EQ(narrow[5], "      1           |> 2           |");
    bool current = false;
    for (const std::string& l : narrow) {
      EXPECT_LE(l.size(), 39u) << l;
      current = current || l.rfind("> 3 ", 0) == 0;
    }
    EXPECT_TRUE(current);
  }
}

TEST(PlayDisplay, EffectsInTheLettersOfTheSongsFormat) {
  struct Case {
    uint8_t code, parameter, format;
    const char* text;
  };
  const Case cases[] = {
      {0x0F, 0x06, kFormatS3m, "A06"}, {0x0E, 0x96, kFormatS3m, "T96"}, {0x0D, 32, kFormatS3m, "C32"},
      {0x0A, 0x04, kFormatS3m, "D04"}, {0x1A, 0x03, kFormatS3m, "D3F"}, {0x1B, 0x03, kFormatS3m, "DF3"},
      {0x11, 0x05, kFormatS3m, "FF5"}, {0x21, 0x05, kFormatS3m, "FE5"}, {0x12, 0x02, kFormatS3m, "EF2"},
      {0x16, 0x82, kFormatS3m, "SB2"}, {0x1D, 0x03, kFormatS3m, "SD3"}, {0x08, 0xFF, kFormatS3m, "X80"},
      {0x08, 0x7F, kFormatS3m, "X40"}, {0x00, 0x37, kFormatS3m, "J37"}, {0x7F, 0x00, kFormatS3m, "..."},
      {0x0F, 0x06, kFormatMod, "F06"}, {0x0D, 32, kFormatMod, "D32"},   {0x1A, 0x03, kFormatMod, "EA3"},
      {0x0C, 0x40, kFormatXm, "C40"},  {0x25, 0x12, kFormatXm, "H12"},  {0x21, 0x04, kFormatXm, "X14"},
      {0x27, 0x03, kFormatXm, "K03"},
      // IT: S3M's letters and its own, its global volume and panning at the file's scale.
      {0x0F, 0x06, kFormatIt, "A06"},  {0x0A, 0x04, kFormatIt, "D04"},  {0x23, 0x40, kFormatIt, "V80"},
      {0x08, 0xFF, kFormatIt, "XFF"},  {0x25, 0x02, kFormatIt, "W02"},  {0x28, 0x30, kFormatIt, "M30"},
      {0x29, 0x10, kFormatIt, "N10"},  {0x2A, 0x03, kFormatIt, "S73"},  {0x2B, 0x02, kFormatIt, "S62"},
      {0x2C, 0x12, kFormatIt, "T12"},  {0x2D, 0x01, kFormatIt, "P01"},  {0x2F, 0x01, kFormatIt, "SA1"},
      {0x30, 0x44, kFormatIt, "Y44"},  {0x31, 0x02, kFormatIt, "S52"},
  };
  for (const Case& c : cases) EXPECT_EQ(hx::EffectText(c.code, c.parameter, c.format), c.text) << int(c.code);
  EXPECT_EQ(hx::NoteText(0x4B), "B-4");
  EXPECT_EQ(hx::NoteText(0xFE), "^^ ");
  EXPECT_EQ(hx::NoteText(0xFF), "...");
  EXPECT_EQ(hx::NoteText(0x40, kFormatIt), "C-5") << "IT's middle C";
  EXPECT_EQ(hx::InstrumentText(0, kFormatS3m), "01");
  EXPECT_EQ(hx::InstrumentText(98, kFormatS3m), "99");
  EXPECT_EQ(hx::InstrumentText(0x7F, kFormatXm), "80");
  EXPECT_EQ(hx::VolumeText(64, kFormatS3m), "v64");
  EXPECT_EQ(hx::VolumeText(0xFF, kFormatS3m), "...");
  EXPECT_EQ(hx::VolumeText(0x83, kFormatIt), "A3 ");
  EXPECT_EQ(hx::VolumeText(0x52, kFormatIt), "D2 ");
  EXPECT_EQ(hx::VolumeText(0xA4, kFormatIt), "H4 ");
  EXPECT_EQ(hx::VolumeText(0xE1, kFormatIt), "G1 ");
  EXPECT_EQ(hx::VolumeText(0xBF, kFormatIt), "p64");
}

// ---------------------------------------------------------------- signals under a terminal

TEST(PlaySignals, PlayModeEndsWithinASecondWithTheTerminalRestored) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  const std::string program = std::string(HX_BINARY_DIR) + "/host/halvex-play";
  ASSERT_TRUE(fs::exists(program)) << program;
  ScratchDir scratch("play-signals");
  WriteBytes(scratch.path / "song.s3m", s3m::Write(FixtureSong()));
  const std::string song = (scratch.path / "song.s3m").string();
  for (int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
    int master = -1;
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      execl(program.c_str(), program.c_str(), song.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Read until the display shows the time line; the program has then set
    // up its terminal.
    std::string screen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (screen.find(" / 0:15") == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{master, POLLIN, 100};
      if (poll(&p, 1, 100) > 0) {
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        screen.append(buf, static_cast<size_t>(n));
      }
    }
    ASSERT_NE(screen.find(" / 0:15"), std::string::npos) << signal << screen;
    termios raw{};
    tcgetattr(master, &raw);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u) << signal;  // keys without echo while it plays
    const auto sent = std::chrono::steady_clock::now();
    kill(pid, signal);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - sent < std::chrono::seconds(5)) {
      char buf[4096];
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) (void)!read(master, buf, sizeof buf);
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    ASSERT_EQ(done, pid) << signal;
    EXPECT_LT(took, 1.0) << signal;
    ASSERT_TRUE(WIFEXITED(status)) << signal;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    termios after{};
    tcgetattr(master, &after);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO)) << signal;
    close(master);
  }
}

// The program on a pseudo-terminal of 100 x 30, read as it writes.
using Terminal = hosttest::TerminalRun;

// Ctrl-C twice in a row: whether the program stops by itself or the second
// signal ends it at once, the terminal gets its modes and its screen back.
TEST(PlaySignals, TwoSignalsInARowLeaveTheTerminalRestored) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-signals-twice");
  WriteBytes(scratch.path / "song.s3m", s3m::Write(FixtureSong()));
  for (int signal : {SIGINT, SIGTERM}) {
    Terminal t({(scratch.path / "song.s3m").string()});
    ASSERT_TRUE(t.WaitFor(" / 0:15")) << t.screen();
    t.Signal(signal);
    t.Signal(signal);
    const int code = t.Wait();
    EXPECT_EQ(code, 128 + signal);
    termios after{};
    tcgetattr(t.master(), &after);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO)) << signal;
    const std::string& screen = t.screen();
    ASSERT_NE(screen.rfind("\x1b[?1049h"), std::string::npos);
    EXPECT_GT(screen.rfind("\x1b[?25h\x1b[?1049l"), screen.rfind("\x1b[?1049h")) << signal;
  }
}

TEST(PlayKeys, SeekNextFileAndQuitOnATerminal) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-keys");
  const fs::path& dir = scratch.path;
  WriteBytes(dir / "a.s3m", s3m::Write(FixtureSong("first")));
  WriteBytes(dir / "b.s3m", s3m::Write(FixtureSong("second")));
  Terminal t({(dir / "a.s3m").string(), (dir / "missing.s3m").string(), (dir / "b.s3m").string()});
  ASSERT_TRUE(t.WaitFor(" first")) << t.screen();
  ASSERT_TRUE(t.WaitFor("1/3 ")) << t.screen();
  ASSERT_TRUE(t.WaitFor(" 0:00 / 0:15")) << t.screen();
  t.Type("\x1b[C");  // right arrow: 10 s on
  EXPECT_TRUE(t.WaitFor(" 0:10 / 0:15", 5)) << t.screen();
  t.Type("\x1b[D");  // left arrow: back to the start
  EXPECT_TRUE(t.WaitFor(" 0:00 / 0:15", 5)) << t.screen();
  t.Type("\x1b[C");
  EXPECT_TRUE(t.WaitFor(" 0:10 / 0:15", 5)) << t.screen();
  t.Type("p");  // on the first file: that file again, from its start
  EXPECT_TRUE(t.WaitFor(" first", 5)) << t.screen();
  EXPECT_TRUE(t.WaitFor(" 0:00 / 0:15", 5)) << t.screen();
  t.Type("n");  // the next file is missing: reported and skipped
  EXPECT_TRUE(t.WaitFor("missing.s3m: No such file or directory", 5)) << t.screen();
  EXPECT_TRUE(t.WaitFor(" second", 10)) << t.screen();
  EXPECT_TRUE(t.WaitFor("3/3 ", 5)) << t.screen();
  t.Type("q");
  EXPECT_EQ(t.Wait(), 1);  // one file failed
  termios after{};
  tcgetattr(t.master(), &after);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

TEST(PlayKeys, AtTheSongsEndTheDisplayShowsItsLastRowNotTheWrap) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-end");
  // One order whose pattern breaks after row 9: 1.2 s, then the wrap.
  s3m::Module m = FixtureSong("short");
  m.orders = {0};
  s3m::Cell brk;
  brk.channel = 2;
  brk.command = s3m::Cmd('C');
  m.patterns[0].rows[9].push_back(brk);
  WriteBytes(scratch.path / "short.s3m", s3m::Write(m));
  Terminal t({(scratch.path / "short.s3m").string()});
  EXPECT_EQ(t.Wait(), 0);
  // After the display has gone, its last place stays on the terminal.
  const std::string& screen = t.screen();
  const size_t left = screen.rfind("\x1b[?1049l");
  ASSERT_NE(left, std::string::npos) << screen;
  const std::string summary = screen.substr(left);
  EXPECT_NE(summary.find(" short\r\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find(" 0:01 / 0:01  [###"), std::string::npos) << summary;
  EXPECT_NE(summary.find(" order 0/1  pattern 0  row 9 "), std::string::npos) << summary;
  // A render plays that last row too: it lasts as long as --info says.
  Outcome info = Play({"--info", (scratch.path / "short.s3m").string()});
  const size_t at = info.out.find("duration: ");
  ASSERT_NE(at, std::string::npos) << info.out;
  const double duration = std::stod(info.out.substr(at + 10));
  EXPECT_NEAR(duration, 10 * 0.120, 0.002);
  ASSERT_EQ(Play({"--render", (scratch.path / "short.wav").string(), (scratch.path / "short.s3m").string()}).code, 0);
  SF_INFO sound;
  ReadSound(scratch.path / "short.wav", sound);
  EXPECT_NEAR(static_cast<double>(sound.frames) / 44100, duration, 0.002);
}

TEST(PlayRender, ShowsProgressOnATerminalOnly) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-progress");
  const fs::path& dir = scratch.path;
  WriteBytes(dir / "song.s3m", s3m::Write(FixtureSong()));
  Terminal t({"--render", (dir / "out.wav").string(), "--seconds", "900", (dir / "song.s3m").string()});
  EXPECT_TRUE(t.WaitFor(" rendering song.s3m ")) << t.screen();
  EXPECT_TRUE(t.WaitFor("% ")) << t.screen();
  EXPECT_TRUE(t.WaitFor(" left")) << t.screen();
  EXPECT_EQ(t.Wait(), 0);
  // Not on a terminal: nothing on the standard error.
  ChildRun run =
      PlayInChild({"--render", (dir / "quiet.wav").string(), "--seconds", "300", (dir / "song.s3m").string()});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  // Sound is not written onto a terminal.
  Terminal screen({"--render", "-", (dir / "song.s3m").string()});
  EXPECT_TRUE(screen.WaitFor("will not write sound to a terminal")) << screen.screen();
  EXPECT_EQ(screen.Wait(), 1);
}

}  // namespace
