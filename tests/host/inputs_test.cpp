// halvex-play's inputs: a module from standard input, playlists expanded in
// their order with relative names against their folder, and a refusal that
// says what a file is and which formats are read.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cstdlib>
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
using hosttest::CardAnswers;
using hosttest::Outcome;
using hosttest::Play;
using hosttest::ScratchDir;

// A one-channel song holding one note; `name` is its title.
std::vector<uint8_t> Song(const char* name, int semitone) {
  s3m::Module m(1);
  m.name = name;
  m.orders = {0};
  m.instruments.push_back(hosttest::LoopedSquare());
  s3m::Pattern p;
  p.rows.resize(64);
  s3m::Cell c;
  c.channel = 0;
  c.note = s3m::Note(4, semitone);
  c.instrument = 1;
  p.rows[0].push_back(c);
  m.patterns.push_back(p);
  return s3m::Write(m);
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<int16_t> Samples(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<int16_t> s(static_cast<size_t>(info.frames * info.channels));
  sf_readf_short(f, s.data(), info.frames);
  sf_close(f);
  return s;
}

// Runs the program with standard input from `input`; its exit code, with
// standard output and error in files beside.
int RunWithInput(const fs::path& dir, const std::string& args, const std::string& input) {
  const std::string program = std::string(HX_BINARY_DIR) + "/host/halvex-play";
  fs::create_directories(dir / "tmp");
  const std::string command = "SDL_AUDIODRIVER=dummy TMPDIR='" + (dir / "tmp").string() + "' '" + program + "' " +
                              args + " < " + input + " > '" +
                              (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Inputs, AModuleFromStandardInput) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("inputs-stdin");
  const fs::path& dir = scratch.path;
  hosttest::WriteFile(dir / "song.s3m", Song("piped", 0));
  const std::string song = "'" + (dir / "song.s3m").string() + "'";
  EXPECT_EQ(RunWithInput(dir, "--info -", song), 0) << Slurp(dir / "err");
  EXPECT_NE(Slurp(dir / "out").find("name: piped\n"), std::string::npos) << Slurp(dir / "out");
  // Rendered from a pipe, it is the song rendered from its file.
  EXPECT_EQ(RunWithInput(dir, "--render '" + (dir / "piped.wav").string() + "' -", song), 0)
      << Slurp(dir / "err");
  ASSERT_EQ(Play({"--render", (dir / "file.wav").string(), (dir / "song.s3m").string()}).code, 0);
  const std::vector<int16_t> piped = Samples(dir / "piped.wav");
  EXPECT_GT(piped.size(), 44100u);
  EXPECT_TRUE(piped == Samples(dir / "file.wav"));
  // Nothing there, or a file that is no module.
  EXPECT_EQ(RunWithInput(dir, "--info -", "/dev/null"), 1);
  EXPECT_EQ(Slurp(dir / "err"), "halvex-play: standard input is empty\n");
  hosttest::WriteFile(dir / "noise.bin", std::vector<uint8_t>(3000, 0x5A));
  EXPECT_EQ(RunWithInput(dir, "--info -", "'" + (dir / "noise.bin").string() + "'"), 1);
  EXPECT_EQ(Slurp(dir / "err"),
            "halvex-play: -: not a module of a format the player reads (it reads MOD, S3M, XM, IT)\n");
  // The copy of standard input is gone afterwards.
  EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "a copy of standard input was left behind";
}

// The files of .m3u, .m3u8 and .pls lists, in their order, relative ones
// against the list's folder, lists within lists; what a list names that
// cannot be had is said and the rest still plays.
TEST(Inputs, PlaylistsGiveTheirFilesInTheirOrder) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("inputs-lists");
  const fs::path& dir = scratch.path;
  fs::create_directories(dir / "music" / "more");
  hosttest::WriteFile(dir / "music" / "a.s3m", Song("a", 0));
  hosttest::WriteFile(dir / "music" / "more" / "b.s3m", Song("b", 5));
  hosttest::WriteFile(dir / "music" / "c.s3m", Song("c", 9));
  // Each song's first half second, alone, to know them in a render.
  std::vector<std::vector<int16_t>> alone;
  for (const char* name : {"a.s3m", "more/b.s3m", "c.s3m"}) {
    ASSERT_EQ(Play({"--render", (dir / "one.wav").string(), "--force", "--seconds", "0.5",
                    (dir / "music" / name).string()})
                  .code,
              0);
    alone.push_back(Samples(dir / "one.wav"));
  }
  const std::string c = (dir / "music" / "c.s3m").string();
  { std::ofstream(dir / "music" / "list.m3u") << "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,b\r\nmore/b.s3m\r\n\r\n" << c << "\r\n"; }
  { std::ofstream(dir / "music" / "list.m3u8") << "a.s3m\nlist.m3u\n"; }
  { std::ofstream(dir / "music" / "list.pls") << "[playlist]\nNumberOfEntries=2\nFile2=a.s3m\nFile1=file://" << c << "\n"; }
  struct Case {
    const char* list;
    std::vector<int> songs;  // the order they play in: 0 a, 1 b, 2 c
  };
  const Case cases[] = {
      {"list.m3u", {1, 2}},
      {"list.m3u8", {0, 1, 2}},
      {"list.pls", {2, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.list);
    Outcome o = Play({"--render", (dir / "all.wav").string(), "--force", "--seconds", "0.5",
                      (dir / "music" / k.list).string()});
    ASSERT_EQ(o.code, 0) << o.err;
    const std::vector<int16_t> all = Samples(dir / "all.wav");
    ASSERT_EQ(all.size(), k.songs.size() * 22050 * 2);
    for (size_t i = 0; i < k.songs.size(); ++i)
      EXPECT_TRUE(std::equal(alone[k.songs[i]].begin(), alone[k.songs[i]].end(), all.begin() + i * 22050 * 2))
          << "song " << i;
  }
  // A missing entry and an address are said; the rest plays, and the exit
  // code says something failed.
  { std::ofstream(dir / "bad.m3u") << "music/a.s3m\nmusic/gone.s3m\nhttp://example.org/x.mod\n"; }
  Outcome o = Play({"--render", (dir / "bad.wav").string(), "--seconds", "0.5", (dir / "bad.m3u").string()});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("music/gone.s3m: No such file or directory"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("http://example.org/x.mod: only files can be played, not addresses"), std::string::npos)
      << o.err;
  EXPECT_EQ(Samples(dir / "bad.wav").size(), 22050u * 2);
  // A list of nothing, and one that names itself.
  { std::ofstream(dir / "empty.m3u") << "#EXTM3U\n"; }
  { std::ofstream(dir / "self.m3u") << "self.m3u\n"; }
  o = Play({"--info", (dir / "empty.m3u").string()});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("empty.m3u: the playlist names no file"), std::string::npos) << o.err;
  o = Play({"--info", (dir / "self.m3u").string()});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("playlists nested more than 8 deep"), std::string::npos) << o.err;
}

// A file no reader takes: the refusal says what it is where the kind is
// known, and which formats the player reads.
TEST(Inputs, TheRefusalNamesTheKindAndTheFormatsRead) {
  ScratchDir scratch("inputs-refusal");
  const fs::path& dir = scratch.path;
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  };
  std::string stm(1084, '\0');
  stm.replace(20, 8, "!Scream!");
  std::string wav("RIFF\x24\0\0\0WAVEfmt ", 16);
  wav.resize(1084, '\0');
  const Case cases[] = {
      {"noise.mod", std::string(2000, '\x5A'), "not a module of a format the player reads"},
      {"song.mtm", "MTM\x10" + std::string(2000, '\0'), "an MTM module, a format the player does not read"},
      {"song.med", "MMD1" + std::string(2000, '\0'), "a MED module, a format the player does not read"},
      {"song.stm", stm, "an STM module, a format the player does not read"},
      {"sound.wav", wav, "a WAV file, a format the player does not read"},
      {"list.txt", "#EXTM3U\nsong.s3m\n" + std::string(2000, '\n'), "a playlist, a format the player does not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(dir / c.name, std::ios::binary) << c.bytes; }
    Outcome o = Play({"--info", (dir / c.name).string()});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "halvex-play: " + (dir / c.name).string() + ": " + c.says + " (it reads MOD, S3M, XM, IT)\n");
  }
}

}  // namespace
