// The library through its C interface, as a program that links the shared
// library sees it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "libhalvex/halvex.h"
#include "libhalvex/halvex.hpp"
#include "tests/lib/songs.h"
#include "tools/it/it_writer.h"

namespace {

namespace fs = std::filesystem;
using libtest::ReadAll;
using libtest::RenderAlone;
using libtest::Settings;

struct Opened {
  halvex_module* m = nullptr;
  int error = HALVEX_OK;
  int format = -1;
  explicit Opened(const std::vector<uint8_t>& bytes, const halvex_settings* s = nullptr) {
    error = halvex_open_memory(bytes.data(), bytes.size(), s, &m, &format);
  }
  ~Opened() { halvex_close(m); }
};

TEST(Library, VersionAndOnlyTheInterfaceIsVisible) {
  EXPECT_EQ(halvex_version(), static_cast<uint32_t>(HALVEX_VERSION_MAJOR << 16 | HALVEX_VERSION_MINOR << 8 |
                                                    HALVEX_VERSION_PATCH));
  EXPECT_STREQ(halvex_version_string(), "1.0.0");
  void* self = dlopen(nullptr, RTLD_NOW);
  ASSERT_NE(self, nullptr);
  EXPECT_NE(dlsym(self, "halvex_open_memory"), nullptr);
  // The player's and the machine's own symbols stay inside the library.
  for (const char* hidden : {"StartPlayback", "LoadModule", "player", "_ZN3vpc7MachineC1ENS_13MachineConfigE"})
    EXPECT_EQ(dlsym(self, hidden), nullptr) << hidden;
  dlclose(self);
}

TEST(Library, FactsOfEachFormat) {
  const struct {
    std::vector<uint8_t> bytes;
    int format;
    const char* title;
    const char* tracker;
    int orders, patterns, instruments;
    const char* instrument;
  } cases[] = {
      {libtest::S3mSong(), HALVEX_FORMAT_S3M, "library s3m", "tracker 1320h", 3, 2, 1, "square lead"},
      {libtest::ModSong(), HALVEX_FORMAT_MOD, "library mod", "M.K.", 2, 2, 31, "saw"},
      {libtest::XmSong(), HALVEX_FORMAT_XM, "library xm", "test writer", 2, 1, 1, "sine-ish"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Opened o(c.bytes);
    ASSERT_EQ(o.error, HALVEX_OK) << halvex_error_message(o.error);
    EXPECT_EQ(o.format, c.format);
    EXPECT_EQ(halvex_format(o.m), c.format);
    EXPECT_STREQ(halvex_title(o.m), c.title);
    EXPECT_STREQ(halvex_tracker(o.m), c.tracker);
    EXPECT_STREQ(halvex_message(o.m), "");
    EXPECT_EQ(halvex_order_count(o.m), c.orders);
    EXPECT_EQ(halvex_pattern_count(o.m), c.patterns);
    EXPECT_EQ(halvex_instrument_count(o.m), c.instruments);
    EXPECT_STREQ(halvex_instrument_name(o.m, 0), c.instrument);
    EXPECT_STREQ(halvex_instrument_name(o.m, 999), "");
    EXPECT_EQ(halvex_channel_count(o.m), 4);
    EXPECT_GT(halvex_card_memory(o.m), 0u);
    EXPECT_EQ(halvex_module_bytes(o.m), c.bytes.size());
    EXPECT_EQ(halvex_subsong_count(o.m), 1);
    const double duration = halvex_duration(o.m);
    EXPECT_GT(duration, 1.0);
    EXPECT_EQ(halvex_subsong_duration(o.m, 0), duration);
    // The duration comes without sound; the sound read afterwards lasts as long.
    const std::vector<int16_t> all = ReadAll(o.m);
    EXPECT_NEAR(static_cast<double>(all.size() / 2) / 44100.0, duration, 0.05);
  }
}

// A song's sound lasts its duration to the frame, however it ends: the order
// list wrapping, a break on its last order (the row that holds it still
// plays), a jump back, a subsong leaving its orders, two passes; as the
// trackers play and as the player was built.
TEST(Library, TheSoundLastsTheDurationToTheFrame) {
  s3m::Module broken = libtest::S3mModule();
  s3m::Cell brk;
  brk.channel = 3;
  brk.command = s3m::Cmd('C');
  broken.patterns[0].rows[21].push_back(brk);  // the last order (2) plays pattern 0
  s3m::Module jumped = libtest::S3mModule();
  s3m::Cell jump;
  jump.channel = 2;
  jump.command = s3m::Cmd('B');
  jump.info = 0;
  jumped.patterns[1].rows[37].push_back(jump);
  s3m::Module twoParts = libtest::S3mModule();
  twoParts.orders = {0, 255, 1, 0};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int arithmetic;
    int loops;
    int subsong;
  };
  const Case cases[] = {
      {"the orders wrap", libtest::S3mSong(), HALVEX_ARITHMETIC_EXACT, 1, 0},
      {"as built", libtest::S3mSong(), HALVEX_ARITHMETIC_AS_BUILT, 1, 0},
      {"a break on the last order", s3m::Write(broken), HALVEX_ARITHMETIC_EXACT, 1, 0},
      {"a jump back", s3m::Write(jumped), HALVEX_ARITHMETIC_EXACT, 1, 0},
      {"two passes", s3m::Write(jumped), HALVEX_ARITHMETIC_AS_BUILT, 2, 0},
      {"the second subsong", s3m::Write(twoParts), HALVEX_ARITHMETIC_EXACT, 1, 1},
      {"MOD", libtest::ModSong(), HALVEX_ARITHMETIC_EXACT, 1, 0},
      {"XM", libtest::XmSong(), HALVEX_ARITHMETIC_EXACT, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    halvex_settings settings = Settings(c.arithmetic);
    settings.loops = c.loops;
    settings.subsong = c.subsong;
    Opened o(c.bytes, &settings);
    ASSERT_EQ(o.error, HALVEX_OK) << halvex_error_message(o.error);
    const double duration = halvex_duration(o.m);
    ASSERT_GT(duration, 1.0);
    const std::vector<int16_t> all = ReadAll(o.m, 1000);
    EXPECT_EQ(all.size() / 2, static_cast<size_t>(std::llround(duration * 44100))) << duration << " s";
  }
}

// An arpeggio shows its nibbles as the file writes them, whichever way the
// reader stores them for the player.
TEST(Library, AnArpeggioShowsAsTheFileWritesIt) {
  mod::Module m = libtest::ModModule();
  m.patterns[0].rows.resize(64);
  m.patterns[0].rows[5] = {mod::Cell{0, mod::Period(2, 0), 1, 0x0, 0x37}};
  Opened o(mod::Write(m));
  ASSERT_EQ(o.error, HALVEX_OK);
  halvex_cell cell;
  ASSERT_EQ(halvex_pattern_cell(o.m, 0, 5, 0, &cell), HALVEX_OK);
  EXPECT_STREQ(cell.effect, "037");
  s3m::Module t = libtest::S3mModule();
  s3m::Cell j;
  j.channel = 3;
  j.command = s3m::Cmd('J');
  j.info = 0x37;
  t.patterns[0].rows[5].push_back(j);
  Opened s(s3m::Write(t));
  ASSERT_EQ(s.error, HALVEX_OK);
  ASSERT_EQ(halvex_pattern_cell(s.m, 0, 5, 3, &cell), HALVEX_OK);
  EXPECT_STREQ(cell.effect, "J37");
}

TEST(Library, PatternCellsInTheFormatsNotation) {
  Opened s3m(libtest::S3mSong());
  ASSERT_EQ(s3m.error, HALVEX_OK);
  EXPECT_EQ(halvex_pattern_rows(s3m.m, 0), 64);
  EXPECT_EQ(halvex_pattern_rows(s3m.m, 7), 0);
  halvex_cell cell;
  ASSERT_EQ(halvex_pattern_cell(s3m.m, 0, 0, 0, &cell), HALVEX_OK);
  EXPECT_STREQ(cell.note, "C-4");
  EXPECT_STREQ(cell.instrument, "01");
  EXPECT_STREQ(cell.volume, "v32");
  EXPECT_STREQ(cell.effect, "...");
  ASSERT_EQ(halvex_pattern_cell(s3m.m, 0, 2, 1, &cell), HALVEX_OK);
  EXPECT_STREQ(cell.note, "...");
  EXPECT_STREQ(cell.effect, "D04");
  EXPECT_EQ(halvex_pattern_cell(s3m.m, 0, 64, 0, &cell), HALVEX_ERROR_RANGE);
  EXPECT_EQ(halvex_pattern_cell(s3m.m, 0, 0, 64, &cell), HALVEX_ERROR_RANGE);
  ASSERT_EQ(halvex_pattern_cell(s3m.m, 0, 0, 40, &cell), HALVEX_OK) << "a channel the song lacks is empty";
  EXPECT_STREQ(cell.note, "...");
  EXPECT_EQ(halvex_pattern_cell(s3m.m, 0, 0, 0, nullptr), HALVEX_ERROR_ARGUMENT);
}

// Every refusal has its own code and its own message.
TEST(Library, EveryRefusalHasItsCodeAndMessage) {
  std::vector<uint8_t> s3m = libtest::S3mSong();
  std::vector<uint8_t> cut(s3m.begin(), s3m.begin() + static_cast<long>(s3m.size() - 500));
  s3m::Module noOrders = libtest::S3mModule();
  noOrders.orders = {255, 255};
  s3m::Module noChannels = libtest::S3mModule();
  for (uint8_t& b : noChannels.channelSettings) b = 0xFF;
  xm::Module noPatterns;
  noPatterns.orders = {0};
  xm::Module silentXm;
  silentXm.channels = 0;
  silentXm.orders = {0};
  silentXm.patterns.resize(1);
  std::vector<uint8_t> zeroChannelMod = libtest::ModSong();
  std::memcpy(zeroChannelMod.data() + 1080, "0CHN", 4);
  const std::string text = "just some text, not a module";
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int error;
    int format;
  } cases[] = {
      {"empty", {}, HALVEX_ERROR_UNKNOWN_FORMAT, HALVEX_FORMAT_NONE},
      {"text", std::vector<uint8_t>(text.begin(), text.end()), HALVEX_ERROR_UNKNOWN_FORMAT, HALVEX_FORMAT_NONE},
      {"cut in its samples", cut, HALVEX_ERROR_TRUNCATED, HALVEX_FORMAT_S3M},
      {"no orders", s3m::Write(noOrders), HALVEX_ERROR_NO_ORDERS, HALVEX_FORMAT_S3M},
      {"no patterns", xm::Write(noPatterns), HALVEX_ERROR_NO_PATTERNS, HALVEX_FORMAT_XM},
      {"no channels", s3m::Write(noChannels), HALVEX_ERROR_NO_CHANNELS, HALVEX_FORMAT_S3M},
      {"xm without channels", xm::Write(silentXm), HALVEX_ERROR_NO_CHANNELS, HALVEX_FORMAT_XM},
      {"mod of no channels", zeroChannelMod, HALVEX_ERROR_UNKNOWN_FORMAT, HALVEX_FORMAT_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o(c.bytes);
    EXPECT_EQ(o.error, c.error) << halvex_error_message(o.error);
    EXPECT_EQ(o.m, nullptr);
    EXPECT_EQ(o.format, c.format);
  }
  // Files and arguments.
  const fs::path dir = fs::temp_directory_path() / ("halvex-lib-" + std::to_string(getpid()));
  fs::create_directories(dir);
  halvex_module* m = reinterpret_cast<halvex_module*>(1);
  EXPECT_EQ(halvex_open_file((dir / "missing.s3m").c_str(), nullptr, &m, nullptr), HALVEX_ERROR_CANNOT_OPEN);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(halvex_open_file(dir.c_str(), nullptr, &m, nullptr), HALVEX_ERROR_NOT_A_FILE);
  EXPECT_EQ(halvex_open_file("/dev/null", nullptr, &m, nullptr), HALVEX_ERROR_NOT_A_FILE);
  EXPECT_EQ(halvex_open_file(nullptr, nullptr, &m, nullptr), HALVEX_ERROR_ARGUMENT);
  EXPECT_EQ(halvex_open_memory(nullptr, 10, nullptr, &m, nullptr), HALVEX_ERROR_ARGUMENT);
  EXPECT_EQ(halvex_open_memory(s3m.data(), s3m.size(), nullptr, nullptr, nullptr), HALVEX_ERROR_ARGUMENT);
  {
    std::ofstream(dir / "song.s3m", std::ios::binary).write(reinterpret_cast<const char*>(s3m.data()),
                                                            static_cast<std::streamsize>(s3m.size()));
    EXPECT_EQ(halvex_open_file((dir / "song.s3m").c_str(), nullptr, &m, nullptr), HALVEX_OK);
    halvex_close(m);
  }
  fs::remove_all(dir);
  // Settings.
  const struct {
    const char* name;
    void (*change)(halvex_settings&);
    int error;
  } settings[] = {
      {"arithmetic", [](halvex_settings& s) { s.arithmetic = 7; }, HALVEX_ERROR_ARGUMENT},
      {"amplification", [](halvex_settings& s) { s.amplification = 255; }, HALVEX_ERROR_ARGUMENT},
      {"separation", [](halvex_settings& s) { s.stereo_separation = 128; }, HALVEX_ERROR_ARGUMENT},
      {"loops", [](halvex_settings& s) { s.loops = 0; }, HALVEX_ERROR_ARGUMENT},
      {"card", [](halvex_settings& s) { s.card = 5; }, HALVEX_ERROR_UNSUPPORTED},
      {"subsong", [](halvex_settings& s) { s.subsong = 1; }, HALVEX_ERROR_RANGE},
      {"size", [](halvex_settings& s) { s.size = 2; }, HALVEX_ERROR_ARGUMENT},
  };
  for (const auto& c : settings) {
    SCOPED_TRACE(c.name);
    halvex_settings s = Settings();
    c.change(s);
    Opened o(s3m, &s);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.m, nullptr);
  }
  // A record from an older caller: what it knows, the rest the defaults.
  halvex_settings old = Settings(HALVEX_ARITHMETIC_AS_BUILT);
  old.loops = 99;  // beyond the size given: not looked at
  old.size = offsetof(halvex_settings, loops);
  Opened older(s3m, &old);
  EXPECT_EQ(older.error, HALVEX_OK);
  // Each code its own message.
  std::set<std::string> messages;
  for (int code = HALVEX_OK; code <= HALVEX_ERROR_LAST; ++code) {
    const std::string message = halvex_error_message(code);
    EXPECT_FALSE(message.empty());
    EXPECT_TRUE(messages.insert(message).second) << code << ": " << message;
  }
  EXPECT_STREQ(halvex_error_message(HALVEX_ERROR_UNKNOWN_FORMAT), "not a module of a known format");
  EXPECT_STREQ(halvex_error_message(-3), "unknown error");
}

TEST(Library, ReadsAtOtherRatesAndInMono) {
  const std::vector<uint8_t> song = libtest::ModSong();
  const halvex_settings s = Settings();
  const std::vector<int16_t> card = RenderAlone(song, s);
  ASSERT_FALSE(card.empty());
  Opened mono(song, &s);
  const std::vector<int16_t> m = ReadAll(mono.m, 1000, 44100, 1);
  ASSERT_EQ(m.size(), card.size() / 2);
  for (size_t i = 0; i < m.size(); i += 997) EXPECT_EQ(m[i], (card[2 * i] + card[2 * i + 1]) / 2) << i;
  Opened half(song, &s);
  const std::vector<int16_t> h = ReadAll(half.m, 777, 22050, 2);
  EXPECT_NEAR(static_cast<double>(h.size()), card.size() / 2.0, 64);
  Opened floats(song, &s);
  std::vector<float> f(2 * 512);
  ASSERT_EQ(halvex_read_float(floats.m, 44100, 2, f.data(), 512), 512);
  for (size_t i = 0; i < f.size(); ++i) EXPECT_FLOAT_EQ(f[i], card[i] / 32768.0f);
  int16_t frame[2];
  EXPECT_EQ(halvex_read_s16(floats.m, 500, 2, frame, 1), -HALVEX_ERROR_RATE);
  EXPECT_EQ(halvex_read_s16(floats.m, 44100, 3, frame, 1), -HALVEX_ERROR_ARGUMENT);
  EXPECT_EQ(halvex_read_s16(nullptr, 44100, 2, frame, 1), -HALVEX_ERROR_ARGUMENT);
}

// In the exact arithmetic a note sounds at its row, as in the trackers: the
// card starts it on the interrupt after its tick (0.8 ms), not on the fifth.
TEST(Library, ExactNotesSoundOnTheInterruptAfterTheirTick) {
  const std::vector<uint8_t> song = libtest::S3mSong();
  const std::vector<int16_t> sound = RenderAlone(song, Settings(HALVEX_ARITHMETIC_EXACT));
  size_t first = 0;
  while (first < sound.size() && std::abs(sound[first]) < 64) ++first;
  ASSERT_LT(first, sound.size());
  // An interrupt at 1250 a second is 35.3 frames; the voice's ramp up and
  // the output stage take about 80 more. Started on the fifth interrupt it
  // would be heard from about frame 260.
  EXPECT_LT(first / 2, 150u) << "the first note is heard from frame " << first / 2;
}

// A seek lands where the sound read from the start would be then.
TEST(Library, SeekLandsOnTheSoundOfTheWholeRead) {
  const std::vector<uint8_t> song = libtest::S3mSong();
  const halvex_settings s = Settings();
  const std::vector<int16_t> whole = RenderAlone(song, s);
  ASSERT_GT(whole.size(), 44100u * 2 * 8);
  // On from a second, back from there, and a second seek back.
  Opened o(song, &s);
  std::vector<int16_t> some(2 * 44100);
  ASSERT_EQ(halvex_read_s16(o.m, 44100, 2, some.data(), 44100), 44100);
  for (double target : {5.0, 2.5, 0.0}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(halvex_seek_seconds(o.m, target), HALVEX_OK);
    halvex_position p;
    ASSERT_EQ(halvex_get_position(o.m, &p), HALVEX_OK);
    EXPECT_GE(p.seconds, target);
    EXPECT_LT(p.seconds, target + 0.02);
    const std::vector<int16_t> rest = ReadAll(o.m, 3000);
    ASSERT_GT(rest.size(), 4096u);
    // Where the rest starts in the whole: within a few milliseconds of the place.
    const long expect = std::lround(p.seconds * 44100);
    long found = -1;
    for (long at = std::max(0L, expect - 441); at < expect + 441 && found < 0; ++at)
      if (std::equal(rest.begin(), rest.begin() + 4096, whole.begin() + 2 * at)) found = at;
    ASSERT_GE(found, 0);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), whole.begin() + 2 * found));
    EXPECT_EQ(rest.size(), whole.size() - 2 * static_cast<size_t>(found));
  }
  EXPECT_EQ(halvex_seek_order(o.m, 1), HALVEX_OK);
  halvex_position p;
  ASSERT_EQ(halvex_get_position(o.m, &p), HALVEX_OK);
  EXPECT_EQ(p.order, 1);
  EXPECT_EQ(p.pattern, 1);
  EXPECT_EQ(halvex_seek_order(o.m, 3), HALVEX_ERROR_RANGE);
  EXPECT_EQ(halvex_seek_seconds(o.m, -1), HALVEX_ERROR_ARGUMENT);
  EXPECT_EQ(halvex_seek_seconds(o.m, NAN), HALVEX_ERROR_ARGUMENT);
  // Past the end: the next read ends.
  ASSERT_EQ(halvex_seek_seconds(o.m, 1000), HALVEX_OK);
  int16_t frame[2];
  EXPECT_EQ(halvex_read_s16(o.m, 44100, 2, frame, 1), 0);
}

// The stereo width in percent, as the player program takes it, on the card's
// separation scale: 0 mono to 100 the outermost positions, out-of-range
// widths held to the ends; a song read at 0 sits far narrower than at 100.
TEST(Library, StereoWidthInPercent) {
  struct Case {
    int percent;
    int separation;
  };
  for (Case c : {Case{0, 0}, Case{50, 64}, Case{100, 127}, Case{-5, 0}, Case{150, 127}})
    EXPECT_EQ(halvex_separation_for_percent(c.percent), c.separation) << c.percent;
  // How far apart the sides are: the side signal's level over the middle's.
  auto width = [](const std::vector<int16_t>& v) {
    double side = 0, mid = 0;
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
      const double l = v[i], r = v[i + 1];
      side += (l - r) * (l - r);
      mid += (l + r) * (l + r);
    }
    return mid > 0 ? std::sqrt(side / mid) : 0.0;
  };
  const std::vector<uint8_t> song = libtest::ModSong();
  std::vector<double> widths;
  for (int percent : {0, 50, 100}) {
    halvex_settings s = Settings();
    s.stereo_separation = halvex_separation_for_percent(percent);
    const std::vector<int16_t> sound = RenderAlone(song, s);
    ASSERT_FALSE(sound.empty()) << percent;
    widths.push_back(width(sound));
  }
  EXPECT_LT(widths[0], 0.15);
  EXPECT_GT(widths[1], widths[0] + 0.1);
  EXPECT_GT(widths[2], widths[1] + 0.1);
}

TEST(Library, LoopsAndMutes) {
  const std::vector<uint8_t> song = libtest::XmSong();
  halvex_settings once = Settings();
  halvex_settings twice = Settings();
  twice.loops = 2;
  const std::vector<int16_t> one = RenderAlone(song, once);
  const std::vector<int16_t> two = RenderAlone(song, twice);
  ASSERT_FALSE(one.empty());
  EXPECT_GT(two.size(), one.size() * 19 / 10);
  EXPECT_LT(two.size(), one.size() * 21 / 10);
  EXPECT_TRUE(std::equal(one.begin(), one.begin() + static_cast<long>(one.size()) - 4096, two.begin()));

  Opened muted(song, &once);
  for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(halvex_set_mute(muted.m, ch, 1), HALVEX_OK);
  EXPECT_EQ(halvex_set_mute(muted.m, 4, 1), HALVEX_ERROR_RANGE);
  const std::vector<int16_t> silence = ReadAll(muted.m);
  EXPECT_EQ(silence.size(), one.size());
  // The card's quietest volume, not a sound.
  auto loudest = [](const std::vector<int16_t>& v) {
    int most = 0;
    for (int16_t x : v) most = std::max(most, std::abs(static_cast<int>(x)));
    return most;
  };
  EXPECT_LT(loudest(silence), 64);
  EXPECT_GT(loudest(one), 2000);

  Opened solo(song, &once);
  ASSERT_EQ(halvex_set_solo(solo.m, 2), HALVEX_OK);
  EXPECT_EQ(halvex_is_muted(solo.m, 1), 1);
  EXPECT_EQ(halvex_is_muted(solo.m, 2), 0);
  const std::vector<int16_t> alone = ReadAll(solo.m);
  EXPECT_NE(alone, one);
  EXPECT_FALSE(std::all_of(alone.begin(), alone.end(), [](int16_t v) { return v == 0; }));
}

// A looped note held at volume 0 sounds nothing as the trackers play, and
// neither do muted channels whose notes move on; the as-built arithmetic
// keeps the original player's quietest card volume, which still sounds
// faintly.
TEST(Library, NotesAtVolumeZeroAndMutedChannelsAreSilentAsTheTrackersPlay) {
  s3m::Module held = libtest::S3mModule();
  for (s3m::Pattern& p : held.patterns) {
    for (std::vector<s3m::Cell>& row : p.rows) {
      for (s3m::Cell& c : row) {
        if (c.note != s3m::kNoNote) c.volume = 0;
      }
    }
  }
  const std::vector<uint8_t> song = s3m::Write(held);
  auto loudest = [](const std::vector<int16_t>& v) {
    int most = 0;
    for (int16_t x : v) most = std::max(most, std::abs(static_cast<int>(x)));
    return most;
  };
  halvex_settings exact = Settings();
  halvex_settings asBuilt = Settings();
  asBuilt.arithmetic = HALVEX_ARITHMETIC_AS_BUILT;
  const std::vector<int16_t> quiet = RenderAlone(song, exact);
  ASSERT_FALSE(quiet.empty());
  EXPECT_EQ(loudest(quiet), 0);
  const std::vector<int16_t> faint = RenderAlone(song, asBuilt);
  EXPECT_GT(loudest(faint), 0);
  EXPECT_LT(loudest(faint), 64);

  const std::vector<uint8_t> tune = libtest::S3mSong();
  EXPECT_GT(loudest(RenderAlone(tune, exact)), 2000);
  Opened muted(tune, &exact);
  for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(halvex_set_mute(muted.m, ch, 1), HALVEX_OK);
  const std::vector<int16_t> none = ReadAll(muted.m);
  ASSERT_FALSE(none.empty());
  EXPECT_EQ(loudest(none), 0);
}

TEST(Library, PositionLevelsAndVoicesWhilePlaying) {
  Opened o(libtest::S3mSong());
  ASSERT_EQ(o.error, HALVEX_OK);
  std::vector<int16_t> buffer(2 * 44100);
  ASSERT_EQ(halvex_read_s16(o.m, 44100, 2, buffer.data(), 44100), 44100);
  halvex_position p;
  ASSERT_EQ(halvex_get_position(o.m, &p), HALVEX_OK);
  EXPECT_DOUBLE_EQ(p.seconds, 1.0);
  EXPECT_EQ(p.order, 0);
  EXPECT_EQ(p.speed, 6);
  EXPECT_EQ(p.tempo, 125);
  EXPECT_GT(p.row, 0);
  int level = 0;
  for (int ch = 0; ch < 4; ++ch) level += halvex_channel_level(o.m, ch);
  EXPECT_GT(level, 0);
  EXPECT_GT(halvex_voices_in_use(o.m), 0);
  EXPECT_EQ(halvex_channel_level(o.m, 40), 0);
}

TEST(Library, RowsListedToTheFirstWrap) {
  Opened o(libtest::S3mSong());
  std::vector<std::pair<int, int>> rows;
  double last = -1;
  bool ordered = true;
  struct Seen {
    std::vector<std::pair<int, int>>* rows;
    double* last;
    bool* ordered;
  } seen{&rows, &last, &ordered};
  ASSERT_EQ(halvex_list_rows(
                o.m,
                [](void* user, double seconds, int order, int row) {
                  auto* s = static_cast<Seen*>(user);
                  if (seconds < *s->last) *s->ordered = false;
                  *s->last = seconds;
                  s->rows->emplace_back(order, row);
                },
                &seen),
            HALVEX_OK);
  ASSERT_EQ(rows.size(), 3u * 64);
  EXPECT_TRUE(ordered);
  EXPECT_EQ(rows.front(), std::make_pair(0, 0));
  EXPECT_EQ(rows.back(), std::make_pair(2, 63));
  EXPECT_GT(halvex_duration(o.m), last);
}

// Two modules on two threads sound as each does alone.
TEST(Library, TwoThreadsGiveTheBytesOfEachAlone) {
  const std::vector<uint8_t> a = libtest::S3mSong(), b = libtest::XmSong();
  const halvex_settings s = Settings();
  const std::vector<int16_t> aloneA = RenderAlone(a, s), aloneB = RenderAlone(b, s);
  ASSERT_FALSE(aloneA.empty());
  ASSERT_FALSE(aloneB.empty());
  std::vector<int16_t> togetherA, togetherB;
  std::thread ta([&] { togetherA = RenderAlone(a, s); });
  std::thread tb([&] { togetherB = RenderAlone(b, s); });
  ta.join();
  tb.join();
  EXPECT_TRUE(togetherA == aloneA);
  EXPECT_TRUE(togetherB == aloneB);
  // And interleaved on one thread, a piece of each in turn.
  Opened oa(a, &s), ob(b, &s);
  std::vector<int16_t> turnA, turnB, buffer(2 * 1000);
  for (;;) {
    const long na = halvex_read_s16(oa.m, 44100, 2, buffer.data(), 1000);
    turnA.insert(turnA.end(), buffer.begin(), buffer.begin() + std::max(0L, na) * 2);
    const long nb = halvex_read_s16(ob.m, 44100, 2, buffer.data(), 1000);
    turnB.insert(turnB.end(), buffer.begin(), buffer.begin() + std::max(0L, nb) * 2);
    if (na <= 0 && nb <= 0) break;
  }
  EXPECT_TRUE(turnA == aloneA);
  EXPECT_TRUE(turnB == aloneB);
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Modules opened and closed leave nothing behind.
TEST(Library, FourHundredOpensLeaveMemoryFlat) {
  const std::vector<uint8_t> song = libtest::S3mSong();
  std::vector<int16_t> buffer(2 * 4096);
  auto openPlayClose = [&] {
    halvex_module* m = nullptr;
    ASSERT_EQ(halvex_open_memory(song.data(), song.size(), nullptr, &m, nullptr), HALVEX_OK);
    ASSERT_EQ(halvex_read_s16(m, 44100, 2, buffer.data(), 4096), 4096);
    halvex_duration(m);
    halvex_close(m);
  };
  for (int i = 0; i < 50; ++i) openPlayClose();
  const long before = ResidentKiB();
  for (int i = 0; i < 400; ++i) openPlayClose();
  const long after = ResidentKiB();
  ASSERT_GT(before, 0);
  // One module's machine is about 3 MiB; 400 kept would be over a gigabyte.
  EXPECT_LT(after - before, 8 * 1024) << before << " KiB, then " << after << " KiB";
}

TEST(Library, CppHeaderThrowsTheCodes) {
  const std::vector<uint8_t> song = libtest::ModSong();
  halvex::Module m = halvex::Module::OpenMemory(song.data(), song.size(), halvex::Settings().Loops(1));
  EXPECT_EQ(m.Title(), "library mod");
  EXPECT_EQ(m.FormatName(), "MOD");
  std::vector<int16_t> frames(2 * 100);
  EXPECT_EQ(m.ReadS16(44100, 2, frames.data(), 100), 100u);
  EXPECT_EQ(m.PatternCell(0, 0, 0).note, "C-3");
  try {
    m.SeekOrder(10);
    ADD_FAILURE() << "no throw";
  } catch (const halvex::Error& e) {
    EXPECT_EQ(e.Code(), HALVEX_ERROR_RANGE);
  }
  const std::string text = "no module";
  EXPECT_THROW(halvex::Module::OpenMemory(text.data(), text.size()), halvex::Error);
}

}  // namespace

namespace {

std::vector<int16_t> WavData(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      std::vector<int16_t> samples(std::min<size_t>(size, bytes.size() - at - 8) / 2);
      std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

// The library's sound is the player program's render, byte for byte, each
// on its default card for the arithmetic.
TEST(Library, SoundsAsThePlayerProgramRenders) {
  const fs::path dir = fs::temp_directory_path() / ("halvex-lib-render-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } songs[] = {{"song.s3m", libtest::S3mSong()}, {"song.mod", libtest::ModSong()}, {"song.xm", libtest::XmSong()}};
  for (const auto& song : songs) {
    for (int arithmetic : {HALVEX_ARITHMETIC_AS_BUILT, HALVEX_ARITHMETIC_EXACT}) {
      SCOPED_TRACE(std::string(song.name) + (arithmetic == HALVEX_ARITHMETIC_EXACT ? " exact" : " as built"));
      const fs::path file = dir / song.name, wav = dir / "out.wav";
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(song.bytes.data()), static_cast<std::streamsize>(song.bytes.size()));
      const std::string command = std::string(HX_BINARY_DIR) + "/host/halvex-play --quiet --force " +
                                  (arithmetic == HALVEX_ARITHMETIC_EXACT ? "--exact " : "--as-built ") + "--render " +
                                  wav.string() + " " + file.string();
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      const std::vector<int16_t> program = WavData(wav);
      const std::vector<int16_t> library = RenderAlone(song.bytes, Settings(arithmetic));
      ASSERT_FALSE(program.empty());
      EXPECT_EQ(library.size(), program.size());
      EXPECT_TRUE(library == program);
      size_t d = 0;
      while (d < library.size() && d < program.size() && library[d] == program[d]) ++d;
      EXPECT_EQ(d, library.size()) << "first difference";
    }
  }
  fs::remove_all(dir);
}

}  // namespace

namespace {

// A caller that stops at a time of its own learns where the song ends when
// that comes first, and that it plays on past otherwise, without the song
// being followed further.
TEST(Library, DurationWithinATimeLimit) {
  const std::vector<uint8_t> song = libtest::S3mSong();
  for (int loops : {1, 2}) {
    SCOPED_TRACE(loops);
    halvex_settings s = Settings();
    s.loops = loops;
    Opened whole(song, &s);
    ASSERT_EQ(whole.error, HALVEX_OK);
    const double end = halvex_duration(whole.m);
    ASSERT_GT(end, 1.0);
    Opened o(song, &s);
    EXPECT_EQ(halvex_duration_within(o.m, end - 0.5), HALVEX_DURATION_NONE);
    EXPECT_DOUBLE_EQ(halvex_duration_within(o.m, end + 0.5), end);
    EXPECT_DOUBLE_EQ(halvex_duration_within(o.m, 10 * end), end);
    // The module still plays from its start afterwards.
    halvex_position place;
    const std::vector<int16_t> sound = ReadAll(o.m);
    ASSERT_EQ(halvex_get_position(o.m, &place), HALVEX_OK);
    EXPECT_NEAR(static_cast<double>(sound.size()) / 2 / 44100, end, 0.03);
  }
  EXPECT_EQ(halvex_duration_within(nullptr, 10), HALVEX_DURATION_NONE);
  Opened o(song);
  EXPECT_EQ(halvex_duration_within(o.m, -1), HALVEX_DURATION_NONE);
  EXPECT_EQ(halvex_duration_within(o.m, NAN), HALVEX_DURATION_NONE);
  static_assert(HALVEX_LARGEST_FILE == 0xFFFFFFFFu, "what DOS can hold");
}

// IT songs use up to 64 channels: the row queries and the mutes reach them
// all, and a cell shows in IT's notation.
TEST(Library, ChannelsAboveThirtyTwoAreShownAndMuted) {
  it::Module m;
  m.name = "wide";
  m.orders = {0};
  m.samples = {it::SquareSample()};
  it::Pattern p;
  p.rows = 16;
  p.cells.resize(16);
  // Every channel in use (the reader keeps only channels that are).
  for (int c = 0; c < 39; ++c) p.cells[0].push_back({c, it::kNoNote, 0, 10});
  p.cells[0].push_back({39, it::Note(5, 0), 1, 40, it::Fx('X'), 0x80});
  m.patterns = {p};
  const std::vector<uint8_t> song = it::Write(m);
  const halvex_settings s = Settings();

  Opened wide(song, &s);
  ASSERT_EQ(wide.error, HALVEX_OK);
  EXPECT_EQ(halvex_used_channels(wide.m), 40);
  // Room for the 65 cells the refused call below is told of (it clears
  // what it is given before it refuses).
  halvex_cell cells[65];
  ASSERT_EQ(halvex_pattern_row(wide.m, 0, 0, cells, 64), HALVEX_OK);
  EXPECT_STREQ(cells[39].note, "C-5");
  EXPECT_STREQ(cells[39].instrument, "01");
  EXPECT_STREQ(cells[39].volume, "v40");
  EXPECT_STREQ(cells[39].effect, "X80");
  EXPECT_STREQ(cells[0].volume, "v10");
  EXPECT_STREQ(cells[38].note, "...");
  EXPECT_EQ(halvex_pattern_row(wide.m, 0, 0, cells, 65), HALVEX_ERROR_RANGE);
  EXPECT_EQ(halvex_pattern_cell(wide.m, 0, 16, 39, cells), HALVEX_ERROR_RANGE);

  auto loudest = [](const std::vector<int16_t>& v) {
    int most = 0;
    for (int16_t x : v) most = std::max(most, std::abs(static_cast<int>(x)));
    return most;
  };
  EXPECT_GT(loudest(ReadAll(wide.m)), 1000) << "channel 40's note sounds";
  Opened quiet(song, &s);
  ASSERT_EQ(halvex_set_mute(quiet.m, 39, 1), HALVEX_OK);
  EXPECT_EQ(halvex_is_muted(quiet.m, 39), 1);
  EXPECT_EQ(halvex_is_muted(quiet.m, 38), 0);
  EXPECT_LT(loudest(ReadAll(quiet.m)), 64) << "and is silent when muted";
  EXPECT_EQ(halvex_set_mute(quiet.m, 40, 1), HALVEX_ERROR_RANGE);
}

}  // namespace

namespace {

// One note of a 16-bit sine at full volume in the middle, beside `silent`
// channels that are used but play nothing, at mixing volume `mixing`.
std::vector<uint8_t> ItLevelSong(int silent, uint8_t mixing) {
  it::Module m;
  m.name = "level";
  m.flags = 0x01 | 0x04 | 0x08;
  m.orders = {0};
  m.mixVolume = mixing;
  it::Pattern p;
  p.rows = 32;
  p.cells.resize(32);
  p.cells[0].push_back({0, it::Note(5, 0), 1, 64});
  for (int c = 1; c <= silent; ++c) p.cells[0].push_back({c, it::kNoNote, 0, 0});
  m.patterns = {p};
  it::Instrument ins;
  ins.name = "sine";
  m.instruments = {ins};
  it::Sample s;
  s.sixteenBit = true;
  for (int i = 0; i < 64 * 100; ++i) s.data.push_back(static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * i / 64))));
  s.loop = true;
  s.loopEnd = static_cast<uint32_t>(s.data.size());
  m.samples = {s};
  return it::Write(m);
}

}  // namespace

// IT's own mix level: a voice sounds at what its volumes give it, scaled by
// the song's mixing volume (the tracker's 48 setting a centred note of full
// volume at 48/128 of the sample, half on each side), whatever the number
// of channels the song uses.
TEST(Library, ItSongsMixAtTheirOwnLevel) {
  auto level = [](const std::vector<uint8_t>& song) {
    const std::vector<int16_t> v = RenderAlone(song, Settings());
    double sum = 0;
    size_t n = 0;
    for (size_t i = 44100; i < v.size() && i < 44100 * 3; ++i, ++n) sum += static_cast<double>(v[i]) * v[i];
    return n != 0 ? 20 * std::log10(std::sqrt(sum / static_cast<double>(n))) : -999.0;
  };
  const double base = level(ItLevelSong(3, 48));
  for (int silent : {0, 7, 15, 31}) EXPECT_NEAR(level(ItLevelSong(silent, 48)), base, 0.1) << silent + 1 << " channels";
  EXPECT_NEAR(level(ItLevelSong(3, 96)) - base, 6.02, 0.2) << "twice the mixing volume";
  // The format's level for it: each side 12000 x 48/128 / 2, an RMS over
  // both of 12000 x 0.1875 / sqrt(2); the card's pan law sounds a centred
  // note a little louder than the format's linear one.
  const double format = 20 * std::log10(12000 * 0.1875 / std::sqrt(2.0));
  EXPECT_NEAR(base, format + 1.0, 1.0);
}
