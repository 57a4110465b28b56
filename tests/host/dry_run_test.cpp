// The dry run behind --info, --rows and the song lengths: the song moved from
// tick to tick without the card leaves the player exactly as the timer's
// interrupts do, and the lengths and row lists it gives are pinned on songs
// of every format with loops, delays, jumps, breaks, stops and tempo changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libhalvex/module_setup.h"
#include "libhalvex/row_watcher.h"
#include "machine/machine.h"
#include "player/player.h"
#include "player/state.h"
#include "tests/host/play_run.h"
#include "tests/host/scratch_dir.h"
#include "tools/it/it_writer.h"
#include "tools/mod/mod_writer.h"
#include "tools/s3m/s3m_writer.h"
#include "tools/xm/xm_writer.h"

namespace {

namespace fs = std::filesystem;
using hosttest::ScratchDir;
using hosttest::WriteFile;
using hosttest::CardAnswers;
using hosttest::Outcome;
using hosttest::Play;

// ---------------------------------------------------------------- fixture songs

s3m::Instrument S3mSquare(uint32_t length, bool loop) {
  s3m::Instrument in;
  in.name = "square";
  in.data.resize(length);
  for (uint32_t i = 0; i < length; ++i) in.data[i] = (i / 12) % 2 ? 0xC0 : 0x40;
  in.loop = loop;
  in.loopEnd = loop ? length : 0;
  return in;
}

s3m::Cell S3mCell(int channel, uint8_t note, uint8_t instrument, char command = 0, uint8_t info = 0,
                  uint8_t volume = 255) {
  s3m::Cell c;
  c.channel = channel;
  c.note = note;
  c.instrument = instrument;
  c.command = command ? s3m::Cmd(command) : 0;
  c.info = info;
  c.volume = volume;
  return c;
}

// Six channels that keep the engine busy on every tick: notes with vibrato,
// arpeggio, slides, retrigger, tone portamento, delays, cuts, offsets and
// tremolo, a loop, a pattern delay, tempo and speed changes and a break.
s3m::Module BusyS3m() {
  s3m::Module m(6);
  m.name = "busy";
  m.orders = {0, 1, 0};
  m.instruments = {S3mSquare(3000, true), S3mSquare(900, false)};
  m.patterns.resize(2);
  for (int p = 0; p < 2; ++p) {
    s3m::Pattern& pat = m.patterns[static_cast<size_t>(p)];
    pat.rows.resize(64);
    for (int row = 0; row < 64; ++row) {
      auto& cells = pat.rows[static_cast<size_t>(row)];
      const uint8_t note = s3m::Note(3 + (row / 8) % 3, (row * 5 + p) % 12);
      if (row % 4 == 0) cells.push_back(S3mCell(0, note, 1, 'H', 0x46));
      else cells.push_back(S3mCell(0, s3m::kNoNote, 0, 'H', 0));
      cells.push_back(S3mCell(1, row % 6 == 0 ? note : s3m::kNoNote, row % 6 == 0 ? 1 : 0, 'J', 0x37));
      cells.push_back(S3mCell(2, row % 3 == 0 ? note : s3m::kNoNote, 2, row % 2 ? 'Q' : 'D', row % 2 ? 0x23 : 0x0F));
      cells.push_back(S3mCell(3, note, row % 8 == 0 ? 1 : 0, 'G', 0x10, static_cast<uint8_t>(row % 65)));
      cells.push_back(S3mCell(4, note, 2, 'S', static_cast<uint8_t>(row % 2 ? 0xD2 : 0xC3)));
      cells.push_back(
          S3mCell(5, row % 5 == 0 ? note : s3m::kNoNote, 1, row % 5 == 0 ? 'O' : 'R', row % 5 == 0 ? 0x02 : 0x58));
    }
  }
  m.patterns[0].rows[8].push_back(S3mCell(6, s3m::kNoNote, 0));  // beyond the used channels
  m.patterns[0].rows[10][1] = S3mCell(1, s3m::kNoNote, 0, 'S', 0xB0);
  m.patterns[0].rows[13][1] = S3mCell(1, s3m::kNoNote, 0, 'S', 0xB1);
  m.patterns[0].rows[20][1] = S3mCell(1, s3m::kNoNote, 0, 'S', 0xE2);
  m.patterns[0].rows[30][1] = S3mCell(1, s3m::kNoNote, 0, 'T', 0x96);
  m.patterns[0].rows[40][1] = S3mCell(1, s3m::kNoNote, 0, 'A', 0x03);
  m.patterns[1].rows[5][1] = S3mCell(1, s3m::kNoNote, 0, 'T', 0x5A);
  m.patterns[1].rows[24][1] = S3mCell(1, s3m::kNoNote, 0, 'C', 0x10);
  return m;
}

mod::Sample ModSquare(size_t length, bool loop) {
  mod::Sample s;
  s.name = "square";
  s.data.resize(length);
  for (size_t i = 0; i < length; ++i) s.data[i] = static_cast<int8_t>((i / 10) % 2 ? 60 : -60);
  if (loop) s.loopLength = static_cast<uint32_t>(length);
  return s;
}

mod::Cell ModCell(int channel, uint16_t period, uint8_t sample, uint8_t effect = 0, uint8_t parameter = 0) {
  mod::Cell c;
  c.channel = channel;
  c.period = period;
  c.sample = sample;
  c.effect = effect;
  c.parameter = parameter;
  return c;
}

// Four channels with arpeggio, slides, portamento, vibrato, volume slides and
// set volumes, retrigger, cut, a loop, a delay and a speed and tempo change.
mod::Module BusyMod() {
  mod::Module m;
  m.name = "busy";
  m.orders = {0, 1, 0};
  m.samples = {ModSquare(2000, true), ModSquare(700, false)};
  m.patterns.resize(2);
  for (int p = 0; p < 2; ++p) {
    mod::Pattern& pat = m.patterns[static_cast<size_t>(p)];
    pat.rows.resize(64);
    for (int row = 0; row < 64; ++row) {
      auto& cells = pat.rows[static_cast<size_t>(row)];
      const uint16_t period = mod::Period(1 + (row / 8) % 3, (row * 7 + p) % 12);
      cells.push_back(ModCell(0, row % 4 == 0 ? period : 0, row % 4 == 0 ? 1 : 0, 0x4, 0x38));
      cells.push_back(ModCell(1, row % 3 == 0 ? period : 0, 2, 0x0, 0x47));
      cells.push_back(ModCell(2, period, row % 8 == 0 ? 1 : 0, 0x3, 0x08));
      cells.push_back(ModCell(3, row % 2 ? period : 0, 1, 0xE, static_cast<uint8_t>(row % 4 < 2 ? 0x92 : 0xC2)));
    }
  }
  m.patterns[0].rows[6][3] = ModCell(3, 0, 0, 0xE, 0x60);
  m.patterns[0].rows[9][3] = ModCell(3, 0, 0, 0xE, 0x61);
  m.patterns[0].rows[16][3] = ModCell(3, 0, 0, 0xE, 0xE2);
  m.patterns[0].rows[24][3] = ModCell(3, 0, 0, 0xF, 0x03);
  m.patterns[1].rows[4][3] = ModCell(3, 0, 0, 0xF, 0x8C);
  m.patterns[1].rows[12][3] = ModCell(3, 0, 0, 0xA, 0x04);
  m.patterns[1].rows[40][3] = ModCell(3, 0, 0, 0xD, 0x08);
  return m;
}

xm::Cell XmCell(int channel, uint8_t note, uint8_t instrument, uint8_t volume = xm::kNoVolume, char effect = 0,
                uint8_t param = 0) {
  xm::Cell c;
  c.channel = channel;
  c.note = note;
  c.instrument = instrument;
  c.volume = volume;
  c.effect = effect ? xm::Fx(effect) : 0;
  c.param = param;
  return c;
}

// Instruments with volume and panning envelopes, fade-out and auto-vibrato,
// notes released by key-offs, volume-column commands, linear pitch.
xm::Module BusyXm() {
  xm::Module m;
  m.name = "busy";
  m.channels = 4;
  m.orders = {0, 1};
  xm::Instrument a;
  a.name = "enveloped";
  a.samples = {xm::SquareSample(2000)};
  a.volumeEnvelope.points = {{0, 64}, {8, 20}, {20, 48}, {40, 0}};
  a.volumeEnvelope.flags = xm::kEnvelopeOn | xm::kEnvelopeSustain | xm::kEnvelopeLoop;
  a.volumeEnvelope.sustain = 2;
  a.volumeEnvelope.loopStart = 1;
  a.volumeEnvelope.loopEnd = 2;
  a.panningEnvelope.points = {{0, 0}, {10, 64}, {30, 32}};
  a.panningEnvelope.flags = xm::kEnvelopeOn;
  a.fadeout = 0x400;
  a.vibratoType = 1;
  a.vibratoSweep = 8;
  a.vibratoDepth = 6;
  a.vibratoRate = 20;
  xm::Instrument b;
  b.name = "plain";
  b.samples = {xm::SquareSample(600, true)};
  b.samples[0].loopType = xm::kLoopPingPong;
  m.instruments = {a, b};
  m.patterns.resize(2);
  for (int p = 0; p < 2; ++p) {
    xm::Pattern& pat = m.patterns[static_cast<size_t>(p)];
    pat.rows = p == 0 ? 64 : 48;
    pat.cells.resize(static_cast<size_t>(pat.rows));
    for (int row = 0; row < pat.rows; ++row) {
      auto& cells = pat.cells[static_cast<size_t>(row)];
      const uint8_t note = xm::Note(3 + (row / 8) % 3, (row * 5 + p) % 12);
      if (row % 8 == 0) cells.push_back(XmCell(0, note, 1));
      else if (row % 8 == 5) cells.push_back(XmCell(0, xm::kKeyOff, 0));
      cells.push_back(XmCell(1, row % 3 == 0 ? note : xm::kNoNote, 2, xm::VibratoDepth(4), 'A', 0x02));
      cells.push_back(XmCell(2, note, row % 4 == 0 ? 2 : 0, xm::TonePortamento(8), 'R', 0x32));
      cells.push_back(XmCell(3, row % 2 ? note : xm::kNoNote, 1, xm::PanSlideRight(3), 'E', 0x93));
    }
  }
  m.patterns[0].cells[12].push_back(XmCell(1, xm::kNoNote, 0, xm::kNoVolume, 'F', 0x05));
  m.patterns[0].cells[20].push_back(XmCell(2, xm::kNoNote, 0, xm::kNoVolume, 'E', 0x62));
  m.patterns[0].cells[23].push_back(XmCell(2, xm::kNoNote, 0, xm::kNoVolume, 'E', 0x61));
  m.patterns[0].cells[30].push_back(XmCell(2, xm::kNoNote, 0, xm::kNoVolume, 'F', 0xA0));
  m.patterns[1].cells[10].push_back(XmCell(2, xm::kNoNote, 0, xm::kNoVolume, 'E', 0xE1));
  return m;
}

// ---------------------------------------------------------------- the player's state

// What the engine holds: the used channels' records and the engine's
// variables, the dry run's own flag left out.
struct EngineSnapshot {
  uint32_t count = 0;
  std::vector<uint8_t> bytes;
};

EngineSnapshot Snapshot() {
  EngineSnapshot s;
  s.count = player->EngineState.SyncCounter;
  EngineStateRecord engine = player->EngineState;
  engine.dryRun = 0;
  const size_t channels = player->SongHeader.usedChannels;
  s.bytes.resize(sizeof engine + channels * sizeof(ChannelState));
  std::memcpy(s.bytes.data(), &engine, sizeof engine);
  std::memcpy(s.bytes.data() + sizeof engine, player->Channels, channels * sizeof(ChannelState));
  return s;
}

// Where two snapshots first differ, in words.
std::string FirstDifference(const EngineSnapshot& a, const EngineSnapshot& b) {
  for (size_t i = 0; i < a.bytes.size() && i < b.bytes.size(); ++i) {
    if (a.bytes[i] == b.bytes[i]) continue;
    if (i < sizeof(EngineStateRecord)) return "engine variables, byte " + std::to_string(i);
    const size_t at = i - sizeof(EngineStateRecord);
    return "channel " + std::to_string(at / sizeof(ChannelState)) + ", byte " +
           std::to_string(at % sizeof(ChannelState));
  }
  return a.bytes.size() == b.bytes.size() ? "" : "sizes";
}

struct Runs {
  std::vector<EngineSnapshot> dry;
  std::vector<EngineSnapshot> timed;
};

// The song played twice from its start on machines of their own: once moved
// by RunInterrupts in the cycle of steps given (0: to the next tick), once by
// the card's timer, interrupt by interrupt, looked at at the same counts.
Runs PlayBothWays(const fs::path& file, bool exact, uint32_t interrupts, const std::vector<uint32_t>& steps) {
  Runs runs;
  vpc::MachineConfig config;
  config.dosDirectory = file.parent_path().string();
  const std::string name = file.filename().string();
  {
    vpc::Machine machine(config);
    machine.Run([&] {
      ResetPlayer();
      if (hx::SetUpAndLoad(name, exact).result != kLoadOk) return;
      StartPlayback(0xFF, 0x24, 1);
      EnableDryRun(1);
      for (size_t i = 0; GetSyncCounter() < interrupts; ++i) {
        const uint32_t step = steps[i % steps.size()];
        RunInterrupts(step != 0 ? step : GetInterruptsToTick());
        runs.dry.push_back(Snapshot());
      }
      FreeModule();
    });
  }
  {
    vpc::Machine machine(config);
    machine.Run([&] {
      ResetPlayer();
      if (hx::SetUpAndLoad(name, exact).result != kLoadOk) return;
      StartPlayback(0xFF, 0x24, 1);
      for (const EngineSnapshot& at : runs.dry) {
        while (GetSyncCounter() < at.count) BiosWait(0, 200);
        runs.timed.push_back(Snapshot());
        if (runs.timed.back().count != at.count) break;
      }
      FreeModule();
    });
  }
  return runs;
}

TEST(DryRun, LeavesThePlayerExactlyAsTheTimersInterruptsDo) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("dry-run-state");
  struct Case {
    const char* what;
    std::string file;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"S3M", "busy.s3m", s3m::Write(BusyS3m())},
      {"MOD", "busy.mod", mod::Write(BusyMod())},
      {"XM", "busy.xm", xm::Write(BusyXm())},
  };
  for (const Case& c : cases) {
    WriteFile(scratch.path / c.file, c.bytes);
    // Tick to tick as the row watcher goes, and steps that end everywhere
    // between ticks and across them.
    const std::vector<std::vector<uint32_t>> cycles = {
        {0}, {1, 3, 7, 2, 11, 5, 30, 4, 0, 0, 13, 1, 1, 0, 6}, {17, 9, 23, 4, 41, 2, 19, 96, 8}};
    for (const auto& cycle : cycles) {
      for (bool exact : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (exact ? " exact, steps of " : ", steps of ") + std::to_string(cycle[0]) +
                     "...");
        const Runs runs = PlayBothWays(scratch.path / c.file, exact, 15000, cycle);  // 12 s
        ASSERT_GT(runs.dry.size(), 400u);
        ASSERT_EQ(runs.timed.size(), runs.dry.size());
        for (size_t i = 0; i < runs.dry.size(); ++i) {
          ASSERT_EQ(runs.timed[i].count, runs.dry[i].count);
          ASSERT_TRUE(runs.timed[i].bytes == runs.dry[i].bytes)
              << "after " << runs.dry[i].count << " interrupts: " << FirstDifference(runs.timed[i], runs.dry[i]);
        }
      }
    }
  }
}

// Notes on new note actions that keep background voices going, tempo slides
// down and up, a fine pattern delay, a row delay, a loop, a jump forward and
// a break, speed and tempo set.
it::Module BusyIt() {
  it::Module m;
  m.name = "busy";
  m.flags = 0x01 | 0x04 | 0x08;
  m.orders = {0, 1, 2};
  it::Sample s;
  s.name = "square";
  s.data.resize(1500);
  for (size_t i = 0; i < s.data.size(); ++i) s.data[i] = static_cast<int16_t>((i / 9) % 2 ? 70 : -70);
  s.loop = true;
  s.loopEnd = 1500;
  m.samples = {s};
  it::Instrument in;
  in.name = "continue";
  in.newNoteAction = 1;
  in.fadeout = 64;
  m.instruments = {in};
  m.patterns.resize(3);
  for (int p = 0; p < 3; ++p) {
    it::Pattern& pat = m.patterns[static_cast<size_t>(p)];
    pat.rows = p == 1 ? 32 : 64;
    pat.cells.resize(static_cast<size_t>(pat.rows));
    for (int row = 0; row < pat.rows; ++row) {
      auto& cells = pat.cells[static_cast<size_t>(row)];
      if (row % 3 == 0) cells.push_back({0, it::Note(4 + row % 2, (row * 5) % 12), 1, it::kNoVolume, it::Fx('H'), 0x44});
      if (row % 4 == 1) cells.push_back({1, it::Note(5, row % 12), 1, 40, it::Fx('D'), 0x02});
    }
  }
  auto put = [&](int pattern, int row, char command, uint8_t param) {
    m.patterns[static_cast<size_t>(pattern)].cells[static_cast<size_t>(row)].push_back(
        {2, it::kNoNote, 0, it::kNoVolume, it::Fx(command), param});
  };
  put(0, 4, 'T', 0x04);   // tempo slides down
  put(0, 5, 'T', 0x00);   // and on with its memory
  put(0, 9, 'T', 0x13);   // up
  put(0, 12, 'S', 0x63);  // fine pattern delay
  put(0, 16, 'S', 0xB0);  // loop start
  put(0, 19, 'S', 0xB2);  // loop twice
  put(0, 22, 'S', 0xE3);  // row delay
  put(0, 25, 'A', 0x03);  // speed
  put(0, 30, 'T', 0x60);  // tempo
  put(0, 40, 'B', 0x01);  // jump forward
  put(1, 10, 'C', 0x05);  // break into the next pattern's row 5
  put(2, 20, 'A', 0x05);
  return m;
}

// The timing dry run moves the song's place and time as the whole dry run
// does, tick by tick: row steps, order, row, speed, tempo, countdown and the
// pending moves, with the notes and voices left standing.
TEST(DryRun, TheTimingRunKeepsThePlaceAndTimeOfTheWholeOne) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("dry-run-timing");
  struct Case {
    const char* what;
    std::string file;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"S3M", "busy.s3m", s3m::Write(BusyS3m())},
      {"MOD", "busy.mod", mod::Write(BusyMod())},
      {"XM", "busy.xm", xm::Write(BusyXm())},
      {"IT", "busy.it", it::Write(BusyIt())},
  };
  struct Place {
    uint32_t count, rows, accumulator, increment;
    uint16_t order, row, speed, countdown, nextOrder, rowCounter;
    uint8_t tempo, loops, breakPending, delayActive, loopPending;
    bool operator==(const Place&) const = default;
  };
  // `mode` from the start, or the whole dry run first and `mode` from tick
  // `switchAt` on (inside a row, with an effect running).
  auto places = [&](const fs::path& file, bool exact, uint8_t mode, size_t switchAt = 0) {
    std::vector<Place> out;
    vpc::MachineConfig config;
    config.dosDirectory = file.parent_path().string();
    vpc::Machine machine(config);
    machine.Run([&] {
      ResetPlayer();
      if (hx::SetUpAndLoad(file.filename().string(), exact).result != kLoadOk) return;
      StartPlayback(0xFF, 0x24, 1);
      EnableDryRun(switchAt > 0 ? kDryRunWhole : mode);
      while (GetSyncCounter() < 40000) {  // 32 s: the song's end and on
        if (switchAt > 0 && out.size() == switchAt) EnableDryRun(mode);
        RunInterrupts(GetInterruptsToTick());
        const EngineStateRecord& e = player->EngineState;
        uint8_t loopPending = e.globalLoopPending;
        for (int n = 0; n < kMaxChannels; ++n) loopPending = static_cast<uint8_t>(loopPending | player->Channels[n].loopPending << 1);
        out.push_back({e.SyncCounter, e.rowsStarted, e.TickAccumulator, e.TickIncrement, e.orderIndex, e.currentRow,
                       e.speed, e.tickCountdown, e.nextOrder, e.rowCounter, e.tempo, e.songLoops, e.breakPending,
                       e.delayActive, loopPending});
      }
      FreeModule();
    });
    return out;
  };
  for (const Case& c : cases) {
    WriteFile(scratch.path / c.file, c.bytes);
    for (bool exact : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (exact ? " exact" : " as built"));
      const std::vector<Place> whole = places(scratch.path / c.file, exact, kDryRunWhole);
      ASSERT_GT(whole.size(), 1000u);
      for (size_t switchAt : {size_t{0}, size_t{27}, size_t{33}, size_t{301}}) {
        SCOPED_TRACE("timing from tick " + std::to_string(switchAt));
        const std::vector<Place> timing = places(scratch.path / c.file, exact, kDryRunTiming, switchAt);
        for (size_t i = 0; i < whole.size() && i < timing.size(); ++i)
          ASSERT_TRUE(timing[i] == whole[i]) << "tick " << i << ", order " << whole[i].order << " row " << whole[i].row
                                             << " (timing run: order " << timing[i].order << " row " << timing[i].row
                                             << ", tempo " << +timing[i].tempo << " against " << +whole[i].tempo << ")";
        EXPECT_EQ(timing.size(), whole.size());
      }
      EXPECT_GT(whole.back().rows, 150u);
    }
  }
}

TEST(DryRun, TheTimerCountsNothingWhileTheHostMovesTheSong) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("dry-run-switch");
  WriteFile(scratch.path / "busy.s3m", s3m::Write(BusyS3m()));
  vpc::MachineConfig config;
  config.dosDirectory = scratch.path.string();
  vpc::Machine machine(config);
  machine.Run([&] {
    ResetPlayer();
    ASSERT_EQ(hx::SetUpAndLoad("busy.s3m", false).result, kLoadOk);
    EnableDryRun(1);  // not before the start
    RunInterrupts(10);
    EXPECT_EQ(GetSyncCounter(), 0u);
    StartPlayback(0xFF, 0x24, 1);
    // Tempo 125: 25 increments fall 21 short of a tick, so it comes on the 26th.
    EXPECT_EQ(GetInterruptsToTick(), 26u);
    RunInterrupts(10);
    EXPECT_EQ(GetSyncCounter(), 0u);  // no dry run yet: the timer's own
    EnableDryRun(1);
    BiosWait(0, 20000);
    EXPECT_EQ(GetSyncCounter(), 0u);
    RunInterrupts(25);
    EXPECT_EQ(GetInterruptsToTick(), 1u);
    RunInterrupts(1);
    EXPECT_EQ(GetSyncCounter(), 26u);
    EXPECT_EQ(GetTickCountdown(), 5u);  // the first tick
    EXPECT_EQ(GetInterruptsToTick(), 25u);
    TogglePause();
    RunInterrupts(100);
    EXPECT_EQ(GetSyncCounter(), 26u);
    TogglePause();
    EnableDryRun(0);  // the timer's again
    BiosWait(0, 8000);
    EXPECT_EQ(GetSyncCounter(), 36u);
    EnableDryRun(1);
    StopPlayback();
    StartPlayback(0xFF, 0x24, 1);  // a fresh start plays on the timer
    BiosWait(0, 8000);
    EXPECT_EQ(GetSyncCounter(), 10u);
    FreeModule();
  });
}

// ---------------------------------------------------------------- lengths and row lists

// FNV-1a, 64 bits.
uint64_t Digest(const std::string& text) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

struct Effect {
  int pattern;
  int row;
  int channel;
  char command;
  uint8_t info;
};

// One note on row 0, then only the effects given, on two channels.
s3m::Module S3mStructure(std::vector<uint8_t> orders, int patterns, const std::vector<Effect>& effects,
                         uint8_t speed = 6, uint8_t tempo = 125) {
  s3m::Module m(2);
  m.name = "structure";
  m.orders = std::move(orders);
  m.initialSpeed = speed;
  m.initialTempo = tempo;
  m.instruments = {S3mSquare(1000, true)};
  m.patterns.resize(static_cast<size_t>(patterns));
  for (s3m::Pattern& p : m.patterns) p.rows.resize(64);
  m.patterns[0].rows[0].push_back(S3mCell(0, s3m::Note(4, 0), 1));
  for (const Effect& e : effects) {
    auto& cells = m.patterns[static_cast<size_t>(e.pattern)].rows[static_cast<size_t>(e.row)];
    cells.push_back(S3mCell(e.channel, s3m::kNoNote, 0, e.command, e.info));
  }
  return m;
}

mod::Module ModStructure(std::vector<uint8_t> orders, int patterns, const std::vector<Effect>& effects) {
  mod::Module m;
  m.name = "structure";
  m.orders = std::move(orders);
  m.samples = {ModSquare(1000, true)};
  m.patterns.resize(static_cast<size_t>(patterns));
  for (mod::Pattern& p : m.patterns) p.rows.resize(64);
  m.patterns[0].rows[0].push_back(ModCell(0, mod::Period(2, 0), 1));
  for (const Effect& e : effects) {
    auto& cells = m.patterns[static_cast<size_t>(e.pattern)].rows[static_cast<size_t>(e.row)];
    const uint8_t effect = static_cast<uint8_t>(e.command <= '9' ? e.command - '0' : e.command - 'A' + 10);
    cells.push_back(ModCell(e.channel, 0, 0, effect, e.info));
  }
  return m;
}

xm::Module XmStructure(std::vector<uint8_t> orders, std::vector<int> rows, const std::vector<Effect>& effects,
                       uint16_t restart = 0) {
  xm::Module m;
  m.name = "structure";
  m.channels = 2;
  m.orders = std::move(orders);
  m.restart = restart;
  xm::Instrument in;
  in.name = "square";
  in.samples = {xm::SquareSample(1000)};
  m.instruments = {in};
  for (int n : rows) {
    xm::Pattern p;
    p.rows = n;
    p.cells.resize(static_cast<size_t>(n));
    m.patterns.push_back(p);
  }
  m.patterns[0].cells[0].push_back(XmCell(0, xm::Note(4, 0), 1));
  for (const Effect& e : effects) {
    m.patterns[static_cast<size_t>(e.pattern)].cells[static_cast<size_t>(e.row)].push_back(
        XmCell(e.channel, xm::kNoNote, 0, xm::kNoVolume, e.command, e.info));
  }
  return m;
}

struct Pinned {
  const char* what;
  std::string file;
  std::vector<uint8_t> bytes;
  // --info's duration line and the rows --rows lists with their digest, as
  // built and in the exact mode.
  const char* duration;
  size_t rows;
  uint64_t digest;
  const char* exactDuration;
  size_t exactRows;
  uint64_t exactDigest;
};

// Every row step is a row of the list: the first row where it sets speed
// 1, and each repetition of a delayed row at speed 1.
TEST(DryRun, RowsListsEveryRowStarted) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("dry-run-started");
  const fs::path file = scratch.path / "speed1.mod";
  WriteFile(file, mod::Write(ModStructure({0}, 1, {{0, 0, 0, 'F', 0x01}, {0, 2, 0, 'E', 0xE2}})));
  const Outcome r = Play({"--rows", file.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<int> rows;
  std::string seconds;
  int order = 0, row = 0;
  while (lines >> seconds >> order >> row && rows.size() < 6) rows.push_back(row);
  EXPECT_EQ(rows, (std::vector<int>{0, 1, 2, 2, 2, 3}));
}

TEST(DryRun, LengthsAndRowListsStayAsTheyWere) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  const std::vector<Pinned> cases = {
      {"S3M loops, one at a pattern's end", "loops.s3m",
       s3m::Write(S3mStructure(
           {0, 1}, 2, {{0, 2, 0, 'S', 0xB0}, {0, 5, 0, 'S', 0xB2}, {1, 60, 1, 'S', 0xB0}, {1, 63, 1, 'S', 0xB3}})),
       "17.881", 148, 0x5758A6C14CEE68F0ull, "17.761", 148, 0x32ACB178D2BFB691ull},
      {"S3M loops on two channels that hold each other: never wraps", "endless.s3m",
       s3m::Write(S3mStructure(
           {0, 1}, 2, {{0, 2, 0, 'S', 0xB0}, {0, 2, 1, 'S', 0xB0}, {0, 5, 0, 'S', 0xB1}, {0, 6, 1, 'S', 0xB2}})),
       "unknown", 30000, 0x50BFE1DABD39D87Aull, "unknown", 30001, 0x03EE03B20926E252ull},
      {"S3M delays at speed 1 and with a break", "delays.s3m",
       s3m::Write(S3mStructure({0, 1}, 2, {{0, 4, 0, 'S', 0xE3}, {1, 9, 0, 'S', 0xE2}, {1, 9, 1, 'C', 0x05}}, 1)),
       "1.601", 79, 0x77A64A9F132734D5ull, "1.581", 79, 0x425BC113CAA14619ull},
      {"S3M jump back from the last order", "jump.s3m", s3m::Write(S3mStructure({0, 1, 2}, 3, {{2, 10, 1, 'B', 0x01}})),
       "16.801", 139, 0x071E18EF14AC0D95ull, "16.681", 139, 0x00315267342122ECull},
      {"S3M break on the last order, and a break into it", "break.s3m",
       s3m::Write(S3mStructure({0, 1}, 2, {{0, 20, 0, 'C', 0x30}, {1, 40, 1, 'C', 0x00}})), "3.961", 32, 0x041A174615087736ull, "3.841", 32, 0x58F990937559831Full},
      {"S3M speed 0 stops", "stop.s3m", s3m::Write(S3mStructure({0, 0}, 1, {{0, 3, 1, 'A', 0x00}})), "0.481", 4, 0xBE09E628661A8589ull, "0.361", 4, 0x73ADAB2BCC482ECDull},
      {"S3M tempo and speed changes", "tempo.s3m",
       s3m::Write(S3mStructure({0, 1}, 2,
                               {{0, 8, 0, 'T', 0x40},
                                {0, 16, 1, 'T', 0xFF},
                                {0, 24, 0, 'A', 0x01},
                                {0, 32, 0, 'A', 0x1F},
                                {1, 0, 0, 'T', 0x21},
                                {1, 1, 1, 'A', 0x03}})),
       "30.198", 128, 0x9C46D15DF50AAA70ull, "29.762", 128, 0x9E498C20AA48F944ull},
      {"S3M at speed 255", "slow.s3m", s3m::Write(S3mStructure({0, 0, 0}, 1, {}, 255, 32)), "984.301", 192, 0x4F4A87F1687A4095ull, "963.658", 192, 0x0E92C7919F17EFC1ull},
      {"MOD loop, delay, speed, tempo and a jump back", "song.mod",
       mod::Write(ModStructure({0, 1}, 2,
                               {{0, 4, 0, 'E', 0x60},
                                {0, 7, 0, 'E', 0x62},
                                {0, 12, 1, 'E', 0xE3},
                                {0, 20, 0, 'F', 0x03},
                                {0, 30, 0, 'F', 0x96},
                                {1, 16, 1, 'B', 0x00}})),
       "6.990", 92, 0x00820CB8271FD005ull, "6.871", 92, 0x9CF6D07ABD3D409Full},
      {"MOD break into the next order and on the last", "break.mod",
       mod::Write(ModStructure({0, 1}, 2, {{0, 10, 0, 'D', 0x32}, {1, 50, 1, 'D', 0x00}})), "3.721", 30, 0x721CD940BE681AFAull, "3.601", 30, 0x8B239A55BEEDBBFBull},
      {"MOD set-speed 0", "stop.mod", mod::Write(ModStructure({0}, 1, {{0, 9, 0, 'F', 0x00}})), "7.801", 64, 0x2BF42E06416032FEull, "7.681", 64, 0x22B9F04CFF6EBE79ull},
      {"XM loops, delays, BPM, short patterns and a restart", "song.xm",
       xm::Write(XmStructure({0, 1, 0}, {32, 16},
                             {{0, 2, 0, 'E', 0x60},
                              {0, 4, 0, 'E', 0x62},
                              {0, 8, 1, 'E', 0xE2},
                              {0, 12, 1, 'F', 0x04},
                              {0, 20, 1, 'F', 0xB4},
                              {1, 5, 0, 'D', 0x03}},
                             1)),
       "6.216", 83, 0x91C74FFC102A8379ull, "6.094", 83, 0xBA4CCE31FE691020ull},
      {"XM jump back", "jump.xm", xm::Write(XmStructure({0, 1}, {64, 64}, {{1, 30, 0, 'B', 0x00}})), "11.521", 95, 0x1D213A7BF8DC54EDull, "11.401", 95, 0x90519BDB3F21A965ull},
      {"XM speed 0 plays on", "stop.xm", xm::Write(XmStructure({0}, {64}, {{0, 33, 1, 'F', 0x00}})), "7.801", 64, 0x2BF42E06416032FEull, "7.681", 64, 0x22B9F04CFF6EBE79ull},
  };
  ScratchDir scratch("dry-run-pinned");
  for (const Pinned& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = scratch.path / c.file;
    WriteFile(file, c.bytes);
    for (bool exact : {false, true}) {
      std::vector<std::string> info = {"--info", file.string()};
      std::vector<std::string> rows = {"--rows", file.string()};
      info.insert(info.begin(), exact ? "--exact" : "--as-built");
      rows.insert(rows.begin(), exact ? "--exact" : "--as-built");
      const Outcome i = Play(info);
      ASSERT_EQ(i.code, 0) << i.err;
      const size_t at = i.out.find("duration: ");
      ASSERT_NE(at, std::string::npos) << i.out;
      const std::string duration = i.out.substr(at + 10, i.out.find('\n', at) - at - 10);
      const Outcome r = Play(rows);
      ASSERT_EQ(r.code, 0) << r.err;
      const size_t lines = static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
      EXPECT_EQ(duration, exact ? c.exactDuration : c.duration) << (exact ? "exact" : "as built");
      EXPECT_EQ(lines, exact ? c.exactRows : c.rows) << (exact ? "exact" : "as built");
      EXPECT_EQ(Digest(r.out), exact ? c.exactDigest : c.digest) << (exact ? "exact" : "as built");
    }
  }
}

}  // namespace
