// halvex-play as a listener meets it on a terminal: the order keys keep the
// time true, the subsong keys, Ctrl-Z and fg, and one line of its own when
// there is no audio device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/host/play_run.h"
#include "tests/host/scratch_dir.h"
#include "tests/host/terminal_run.h"
#include "tools/s3m/s3m_writer.h"

namespace {

namespace fs = std::filesystem;
using hosttest::CardAnswers;
using hosttest::ScratchDir;
using hosttest::TerminalRun;

constexpr uint8_t kEnd = 255;

// Four 64-row patterns at speed 6, tempo 125 (7.68 s each), a note at the
// start of each.
s3m::Module FourPatterns(std::vector<uint8_t> orders) {
  s3m::Module m(1);
  m.name = "orders";
  m.orders = std::move(orders);
  m.instruments.push_back(hosttest::LoopedSquare());
  for (int p = 0; p < 4; ++p) {
    s3m::Pattern pattern;
    pattern.rows.resize(64);
    s3m::Cell c;
    c.channel = 0;
    c.note = s3m::Note(4, 3 * p);
    c.instrument = 1;
    pattern.rows[0].push_back(c);
    m.patterns.push_back(pattern);
  }
  return m;
}

// Three presses of ">" go to order 3, which the song reaches 23 s in: the
// time and the progress bar say so, and a seek from there goes on from there.
TEST(PlayTerminal, TheOrderKeysKeepTheTimeTrue) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("terminal-orders");
  hosttest::WriteFile(scratch.path / "song.s3m", s3m::Write(FourPatterns({0, 1, 2, 3})));
  TerminalRun t({(scratch.path / "song.s3m").string()});
  ASSERT_TRUE(t.WaitFor(" 0:00 / 0:30")) << t.screen();
  t.Type(">>>");
  EXPECT_TRUE(t.WaitFor(" 0:23 / 0:30  [" + std::string(37, '#'), 5)) << t.After("\x1b[H");
  EXPECT_TRUE(t.WaitFor(" order 3/4 ", 5)) << t.After("\x1b[H");
  t.Type("<");
  EXPECT_TRUE(t.WaitFor(" 0:15 / 0:30", 5)) << t.After("\x1b[H");
  t.Type("\x1b[D");  // left arrow: 10 s back from there
  EXPECT_TRUE(t.WaitFor(" 0:05 / 0:30", 5)) << t.After("\x1b[H");
  EXPECT_TRUE(t.WaitFor(" order 0/4 ", 5)) << t.After("\x1b[H");
  t.Type("q");
  EXPECT_EQ(t.Wait(), 0);
}

// --start and --seconds: the time shown is the song's, and the length the
// song's time where playing stops, so that the bar runs from the start's
// place to its end.
TEST(PlayTerminal, StartAndSecondsShowTheSongsTime) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("terminal-start");
  hosttest::WriteFile(scratch.path / "song.s3m", s3m::Write(FourPatterns({0, 1, 2, 3})));
  TerminalRun t({"--start", "0:10", "--seconds", "1", (scratch.path / "song.s3m").string()});
  ASSERT_TRUE(t.WaitFor(" 0:10 / 0:11  [" + std::string(45, '#'))) << t.screen();
  EXPECT_TRUE(t.WaitFor(" order 1/4 ", 5)) << t.After("\x1b[H");
  EXPECT_EQ(t.Wait(), 0);
  EXPECT_NE(t.After("\x1b[?1049l").find(" 0:11 / 0:11  [" + std::string(50, '#') + "]"), std::string::npos)
      << t.After("\x1b[?1049l");
}

// With several subsongs the display says which is playing; } and { move
// between them, and each shows its own length.
TEST(PlayTerminal, TheSubsongKeysMoveBetweenThem) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("terminal-subsongs");
  hosttest::WriteFile(scratch.path / "song.s3m", s3m::Write(FourPatterns({0, 1, kEnd, 2, kEnd, 3})));
  TerminalRun t({(scratch.path / "song.s3m").string()});
  ASSERT_TRUE(t.WaitFor(" orders   (subsong 1 of 3)")) << t.screen();
  ASSERT_TRUE(t.WaitFor(" / 0:15")) << t.screen();
  t.Type("}");
  EXPECT_TRUE(t.WaitFor(" orders   (subsong 2 of 3)", 5)) << t.After("\x1b[H");
  EXPECT_TRUE(t.WaitFor(" 0:00 / 0:07", 5)) << t.After("\x1b[H");
  t.Type("}");
  EXPECT_TRUE(t.WaitFor(" orders   (subsong 3 of 3)", 5)) << t.After("\x1b[H");
  t.Type("}{");  // past the last: stays; then back one
  EXPECT_TRUE(t.WaitFor(" orders   (subsong 2 of 3)", 5)) << t.After("\x1b[H");
  t.Type("q");
  EXPECT_EQ(t.Wait(), 0);
}

// Ctrl-Z gives the shell its terminal back (its modes, the main screen)
// before the program stops; continuing brings the raw keys and the display
// back, and the keys work again.
TEST(PlayTerminal, CtrlZStopsWithTheTerminalRestoredAndFgBringsTheDisplayBack) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("terminal-stop");
  hosttest::WriteFile(scratch.path / "song.s3m", s3m::Write(FourPatterns({0, 1, 2, 3})));
  TerminalRun t({(scratch.path / "song.s3m").string()});
  ASSERT_TRUE(t.WaitFor(" / 0:30")) << t.screen();
  EXPECT_EQ(t.LocalModes() & (ICANON | ECHO), 0u);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    t.Signal(SIGTSTP);
    ASSERT_TRUE(t.WaitStopped()) << t.screen();
    EXPECT_EQ(t.LocalModes() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    EXPECT_GT(t.screen().rfind("\x1b[?1049l"), t.screen().rfind("\x1b[?1049h")) << "the main screen back";
    t.Signal(SIGCONT);
    EXPECT_TRUE(t.WaitFor("\x1b[?1049h", 5)) << t.screen();
    EXPECT_TRUE(t.WaitFor(" / 0:30", 5)) << t.screen();
    EXPECT_EQ(t.LocalModes() & (ICANON | ECHO), 0u);
  }
  t.Type("\x1b[C");  // the keys still work
  EXPECT_TRUE(t.WaitFor(" 0:1", 5)) << t.After("\x1b[H");
  t.Type("q");
  EXPECT_EQ(t.Wait(), 0);
  EXPECT_EQ(t.LocalModes() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

// Without an audio device the program says so in one line of its own, and
// nothing with --quiet: the audio system's own complaints are not shown.
TEST(PlayTerminal, NoAudioDeviceIsOneLineOfOurOwn) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("terminal-no-audio");
  const fs::path& dir = scratch.path;
  hosttest::WriteFile(dir / "song.s3m", s3m::Write(FourPatterns({0})));
  { std::ofstream(dir / "empty.conf") << ""; }  // an audio configuration without a device
  const std::string program = std::string(HX_BINARY_DIR) + "/host/halvex-play";
  for (const char* quiet : {"", "-q"}) {
    SCOPED_TRACE(quiet);
    const std::string command = "SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH='" + (dir / "empty.conf").string() + "' '" +
                                program + "' " + quiet + " --seconds 0.2 '" + (dir / "song.s3m").string() +
                                "' </dev/null >/dev/null 2>'" + (dir / "err").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(dir / "err");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (*quiet) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_EQ(lines.size(), 1u) << lines.front() << "\n" << lines.back();
      EXPECT_EQ(lines[0].rfind("halvex-play: no audio device (", 0), 0u) << lines[0];
      EXPECT_NE(lines[0].find("); playing silent"), std::string::npos) << lines[0];
    }
  }
}

}  // namespace

namespace {

// --info --message gives the credits MOD, S3M and XM songs keep in their
// instruments' names; the i key shows them while the song plays.
TEST(PlayMessage, InstrumentNamesAsTheMessageInInfoAndOnTheDisplay) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("terminal-message");
  s3m::Module m = FourPatterns({0});
  m.instruments.push_back(hosttest::LoopedSquare());
  m.instruments.push_back(hosttest::LoopedSquare());
  m.instruments[0].name = "music by nobody   ";
  m.instruments[1].name = "";
  m.instruments[2].name = "hello to the crew";
  hosttest::WriteFile(scratch.path / "song.s3m", s3m::Write(m));
  const std::string song = (scratch.path / "song.s3m").string();
  hosttest::Outcome o = hosttest::Play({"--info", "--message", song});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("message: music by nobody\nmessage: \nmessage: hello to the crew\n"), std::string::npos)
      << o.out;
  o = hosttest::Play({"--info", song});
  EXPECT_EQ(o.out.find("message:"), std::string::npos) << "only when asked, for a song without its own";
  EXPECT_EQ(hosttest::Play({"--render", (scratch.path / "x.wav").string(), "--message", song}).code, 2);

  TerminalRun t({song});
  ASSERT_TRUE(t.WaitFor(" / 0:0")) << t.screen();
  t.Type("i");
  EXPECT_TRUE(t.WaitFor(" message (i: the pattern again)", 5)) << t.After("\x1b[H");
  EXPECT_TRUE(t.WaitFor(" hello to the crew", 5)) << t.After("\x1b[H");
  t.Type("q");
  EXPECT_EQ(t.Wait(), 0);
}

}  // namespace

namespace {

// Pause is heard at once: what the device still held is let go, so the
// sound stops within the device's own buffer, not a queue's length later.
TEST(PlayTerminal, PauseSilencesAtOnce) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("terminal-pause");
  // A note held on every channel all the time.
  s3m::Module m = FourPatterns({0, 0, 0, 0});
  hosttest::WriteFile(scratch.path / "song.s3m", s3m::Write(m));
  const fs::path sound = scratch.path / "played.raw";
  TerminalRun t({(scratch.path / "song.s3m").string()}, 100, 30, sound.string());
  ASSERT_TRUE(t.WaitFor(" 0:01 / ")) << t.screen();
  t.Type(" ");
  ASSERT_TRUE(t.WaitFor("[paused]", 5)) << t.After("\x1b[H");
  std::error_code ec;
  const uintmax_t atPause = fs::file_size(sound, ec);
  ASSERT_FALSE(ec) << "SDL's disk audio driver wrote nothing";
  usleep(600000);
  t.Type("q");
  EXPECT_EQ(t.Wait(), 0);
  std::ifstream in(sound, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last frame that sounds (16-bit stereo, 4 bytes a frame).
  size_t lastSound = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    if (bytes[i] != 0 || bytes[i + 1] != 0) lastSound = i / 4;
  ASSERT_GT(lastSound, 44100u / 2) << "the song sounded before the pause";
  const double after = (static_cast<double>(lastSound) - static_cast<double>(atPause / 4)) / 44100;
  EXPECT_LT(after, 0.05) << "sound went on " << after << " s after the pause";
}

}  // namespace
