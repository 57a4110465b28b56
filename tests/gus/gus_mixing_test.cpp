// The card's fast paths give its plain arithmetic's sound: mixing several
// frames at a time (loads shuffled or gathered, chosen by the step and by
// where the samples lie; a ramp that steps every frame taken in one stroke)
// equals mixing frame by frame, the output stage run
// by a listener of the converter equals the card's own, and a write passed
// over because it changes nothing really changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <vector>

#include "machine/gus_registers.h"
#include "tests/gus/gus_rig.h"

namespace {

using namespace vpc::gf1;
using gus_test::CardConfig;
using gus_test::Rig;

vpc::MachineConfig Config(bool vector, bool lowPass, bool later = false,
                         vpc::Nanos renderInterval = vpc::Gus::kRenderInterval) {
  vpc::MachineConfig c = CardConfig();
  c.vectorMixing = vector;
  c.lowPass = lowPass;
  if (later) c.gusModel = vpc::CardModel::Later;
  c.renderInterval = renderInterval;
  return c;
}

// Where a voice's loop lies: anywhere, against the top of card memory, or
// across the end of a 16-bit voice's 128K-word bank.
enum class Place { Anywhere, TopOfMemory, BankEnd };

// Random notes, ramps and pitch changes on `voices` voices, the same for a
// seed; `seconds` of output. On the later card every note has a fine
// frequency besides, so that its step changes from span to span.
std::vector<int16_t> Play(bool vector, uint32_t seed, int voices, Place place, bool lowPass = false,
                          bool later = false, vpc::Nanos renderInterval = vpc::Gus::kRenderInterval,
                          size_t* longestBlock = nullptr) {
  Rig r(Config(vector, lowPass, later, renderInterval));
  std::mt19937 random(seed);
  auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  auto& dram = r.gus.Dram();
  for (uint8_t& b : dram) b = static_cast<uint8_t>(random());
  r.Start(voices);
  const uint8_t modes[] = {0, kCtlLoop, kCtlLoop | kCtlBidirectional, kCtlLoop | kCtlDownward,
                           kCtlLoop | kCtlBidirectional | kCtlDownward};
  auto note = [&](uint8_t v) {
    const bool sixteen = pick(2) == 0;
    uint32_t start = pick(0xE0000), len = 1 + pick(pick(2) ? 0x80 : 0x4000);
    if (place == Place::TopOfMemory) start = vpc::Gus::kDramSize - 1 - len - pick(40);
    if (place == Place::BankEnd) start = 0x20000 * (1 + pick(6)) - 1 - pick(len + 1);
    // Steps from a small fraction of a sample to many samples a frame.
    const uint32_t sizes[] = {0x400, 0x1000, 0x4000, 0x10000};
    const auto frequency = static_cast<uint16_t>(1 + pick(sizes[pick(4)] - 1));
    r.Voice(v);
    r.Write8(kRegVoiceControl, kCtlHalted);
    r.Address(kRegLoopStartHigh, start, static_cast<uint16_t>(pick(512)));
    r.Address(kRegLoopEndHigh, start + len, static_cast<uint16_t>(pick(512)));
    r.Address(kRegPositionHigh, start + pick(len), static_cast<uint16_t>(pick(512)));
    r.Write16(kRegFrequency, frequency);
    if (later) r.Write8(kRegFineFrequency, static_cast<uint8_t>(pick(256)));
    r.Write16(kRegVolume, static_cast<uint16_t>((0x800 + pick(0x800)) << kVolumeShift));
    r.Write8(kRegPan, static_cast<uint8_t>(pick(16)));
    if (pick(3) == 0) {
      r.Write8(kRegRampRate, static_cast<uint8_t>(pick(256)));
      r.Write8(kRegRampStart, static_cast<uint8_t>(0x40 + pick(0x40)));
      r.Write8(kRegRampEnd, static_cast<uint8_t>(0xC0 + pick(0x3F)));
      r.Write8(kRegRampControl, pick(2) ? kCtlLoop | kCtlBidirectional : kCtlDownward);
    }
    r.Write8(kRegVoiceControl, static_cast<uint8_t>(modes[pick(5)] | (sixteen ? kCtlSixteen : 0)));
  };
  for (int v = 0; v < voices; ++v) note(static_cast<uint8_t>(v));
  std::vector<int16_t> out;
  for (int step = 0; step < 60; ++step) {
    std::vector<int16_t> part = r.Listen(0.0005 + 0.01 * pick(3));
    out.insert(out.end(), part.begin(), part.end());
    const auto v = static_cast<uint8_t>(pick(static_cast<uint32_t>(voices)));
    if (pick(3) == 0) {
      note(v);
    } else {
      r.Voice(v);
      r.Write16(kRegFrequency, static_cast<uint16_t>(1 + pick(0x3000)));
    }
  }
  if (longestBlock) *longestBlock = *std::max_element(r.blocks.begin(), r.blocks.end());
  return out;
}

TEST(GusMixing, SeveralFramesAtATimeSoundAsFrameByFrame) {
  struct Case {
    int voices;
    Place place;
    bool later;
  };
  const Case cases[] = {{14, Place::Anywhere, false},   {32, Place::Anywhere, false}, {20, Place::TopOfMemory, false},
                        {14, Place::BankEnd, false},    {32, Place::BankEnd, false},  {32, Place::Anywhere, true},
                        {20, Place::TopOfMemory, true}};
  for (const Case& c : cases) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      const std::vector<int16_t> plain = Play(false, seed, c.voices, c.place, false, c.later);
      const std::vector<int16_t> fast = Play(true, seed, c.voices, c.place, false, c.later);
      ASSERT_GT(plain.size(), 40000u);
      bool sounding = false;
      for (int16_t s : plain) sounding = sounding || s != 0;
      EXPECT_TRUE(sounding);
      size_t first = 0;
      while (first < plain.size() && first < fast.size() && plain[first] == fast[first]) ++first;
      EXPECT_EQ(plain.size(), fast.size());
      EXPECT_EQ(first, plain.size()) << c.voices << " voices, place " << static_cast<int>(c.place)
                                     << (c.later ? ", later card" : "") << ", seed " << seed
                                     << ": first difference at sample " << first;
    }
  }
}

// The card renders its output in blocks as long as the machine asks, from
// the shortest to a whole chunk; the sound is the same.
TEST(GusMixing, LongerRenderBlocksGiveTheSameSound) {
  for (const bool later : {false, true}) {
    for (const int voices : {14, 32}) {
      size_t shortBlocks = 0, longBlocks = 0, shortestBlocks = 0;
      const std::vector<int16_t> usual =
          Play(true, 5, voices, Place::Anywhere, true, later, vpc::Gus::kRenderInterval, &shortBlocks);
      const std::vector<int16_t> longer =
          Play(true, 5, voices, Place::Anywhere, true, later, vpc::Gus::kLongestRenderInterval, &longBlocks);
      const std::vector<int16_t> shortest =
          Play(true, 5, voices, Place::Anywhere, true, later, 0, &shortestBlocks);
      ASSERT_GT(usual.size(), 40000u);
      EXPECT_EQ(usual, longer) << voices << " voices" << (later ? ", later card" : "");
      EXPECT_EQ(usual, shortest) << voices << " voices" << (later ? ", later card" : "");
      // 5 ms is 220.5 frames; the longest is a chunk; 0 stands for the shortest, 0.1 ms.
      EXPECT_LE(shortBlocks, 221u);
      EXPECT_GT(longBlocks, 221u);
      EXPECT_LE(longBlocks, vpc::Gus::kChunkFrames);
      EXPECT_LE(shortestBlocks, 5u);
    }
  }
}

// A listener of the converter that runs the stage itself, with the card
// reset, the low-pass switched and the listener changed on the way.
TEST(GusMixing, TheOutputStageRunByTheListenerGivesTheCardsOwnSamples) {
  auto run = [](bool outside) {
    Rig r(Config(true, true));
    std::vector<int16_t> heard;
    vpc::Gus::OutputStage stage;
    auto listen = [&] {
      if (!outside) return;  // the rig's own sink: the card's stage
      r.gus.SetConverterSink([&](const int16_t* s, size_t n, vpc::Gus::StageNote note) {
        std::vector<int16_t> out(2 * n);
        stage.Run(s, out.data(), n, note);
        r.audio.insert(r.audio.end(), out.begin(), out.end());
      });
    };
    listen();
    auto& dram = r.gus.Dram();
    for (uint32_t i = 0; i < 0x10000; ++i) dram[i] = static_cast<uint8_t>((i * 37) ^ (i >> 3));
    r.Start(14);
    for (uint8_t v = 0; v < 6; ++v)
      r.PlayLoop(v, 0x100 * v, 0x100 * v + 0x3000, static_cast<uint16_t>(0x300 + 0x150 * v), 0xE00, 3 * v);
    auto take = [&](double seconds) {
      std::vector<int16_t> part = r.Listen(seconds);
      heard.insert(heard.end(), part.begin(), part.end());
    };
    take(0.05);
    r.gus.SetLowPass(false);
    take(0.02);
    r.gus.SetLowPass(true);
    take(0.03);
    // Nobody listens for a while, then the listener comes back: the stage
    // starts from rest.
    r.gus.SetAudioSink(nullptr);
    r.m.Spend(10'000'000);
    if (outside) listen();
    else r.gus.SetAudioSink([&](const int16_t* s, size_t n) { r.audio.insert(r.audio.end(), s, s + 2 * n); });
    take(0.04);
    return heard;
  };
  const std::vector<int16_t> own = run(false);
  const std::vector<int16_t> outside = run(true);
  ASSERT_GT(own.size(), 10000u);
  EXPECT_EQ(own, outside);
}

// The output stage cuts long blocks into pieces that run side by side; the
// frames are still those of the low-pass run frame by frame, whatever the
// block lengths, in place or not, across restarts, and where sound stops
// (the filter then takes long to come to rest, and a piece's start has to
// be found again from the piece before).
TEST(GusMixing, TheOutputStageGivesTheFrameByFrameLowPassInBlocksOfAnyLength) {
  std::mt19937 random(7);
  std::vector<int16_t> input;
  auto add = [&](size_t frames, auto sample) {
    for (size_t k = 0; k < frames; ++k) {
      input.push_back(static_cast<int16_t>(sample(k, 0)));
      input.push_back(static_cast<int16_t>(sample(k, 1)));
    }
  };
  auto noise = [&](int32_t level) {
    return [&random, level](size_t, int) { return static_cast<int32_t>(random() % (2 * level + 1)) - level; };
  };
  for (int round = 0; round < 6; ++round) {
    add(3000, noise(32767));
    add(700 + 97 * round, [](size_t, int) { return 0; });  // loud, then silence
    add(2500, [](size_t k, int side) { return static_cast<int32_t>(9000 * std::sin(0.01 * k * (side + 1))); });
    add(400, [](size_t k, int) { return (k / 37) % 2 ? 32767 : -32768; });
    add(1500, noise(3));  // barely above silence
    add(900, [](size_t k, int side) { return k % 300 == 0 ? 20000 - 40000 * side : 0; });
    add(600, [](size_t, int side) { return side ? -1234 : 31000; });
  }
  const size_t frames = input.size() / 2;
  const size_t lengths[] = {1, 2, 100, 159, 160, 161, 199, 220, 221, 1023, 1024, 1025, 2049, 4800};
  // Frame by frame, as the filter is defined.
  const float alpha = static_cast<float>(1.0 - std::exp(-2.0 * std::acos(-1.0) * 8000.0 / vpc::Gus::kOutputRate));
  for (int pass = 0; pass < 3; ++pass) {
    const bool inPlace = pass == 1;
    std::vector<size_t> cuts;
    std::vector<bool> restarts;
    for (size_t at = 0; at < frames;) {
      const size_t n = std::min(frames - at, pass == 2 ? 1 + random() % 3000 : lengths[random() % std::size(lengths)]);
      cuts.push_back(n);
      restarts.push_back(random() % 25 == 0);
      at += n;
    }
    std::vector<int16_t> want(input.size()), got(input.size());
    float left = 0, right = 0;
    size_t at = 0;
    for (size_t c = 0; c < cuts.size(); ++c) {
      if (restarts[c]) left = right = 0;
      for (size_t k = at; k < at + cuts[c]; ++k) {
        left += alpha * (static_cast<float>(input[2 * k]) - left);
        right += alpha * (static_cast<float>(input[2 * k + 1]) - right);
        want[2 * k] = static_cast<int16_t>(std::clamp<long>(std::lrintf(left), -32768, 32767));
        want[2 * k + 1] = static_cast<int16_t>(std::clamp<long>(std::lrintf(right), -32768, 32767));
      }
      at += cuts[c];
    }
    vpc::Gus::OutputStage stage;
    if (inPlace) got = input;
    at = 0;
    for (size_t c = 0; c < cuts.size(); ++c) {
      const int16_t* from = inPlace ? got.data() + 2 * at : input.data() + 2 * at;
      stage.Run(from, got.data() + 2 * at, cuts[c], vpc::Gus::StageNote{restarts[c], true});
      at += cuts[c];
    }
    size_t first = 0;
    while (first < want.size() && want[first] == got[first]) ++first;
    EXPECT_EQ(first, want.size()) << "pass " << pass << ": first difference at sample " << first;
  }
}

// Writes that repeat what a voice held before it moved on by itself (a ramp
// that went on, a voice that stopped at its end) still take: the card
// cannot skip them as writes of what is already there.
TEST(GusMixing, AWriteOfWhatAVoiceHeldBeforeItMovedOnStillTakes) {
  for (bool listening : {true, false}) {
    Rig r;
    if (!listening) r.gus.SetAudioSink(nullptr);
    r.Start();
    for (int i = 0; i < 0x400; ++i) r.gus.Dram()[i] = 0x40;
    // A slow ramp up from 400h, and while it runs the volume it started
    // from written again.
    r.PlayLoop(0, 0, 0x100, 0x400, 0x400);
    r.Voice(0);
    r.Write8(kRegRampRate, 0x41);  // 1 every 8 samples
    r.Write8(kRegRampStart, 0x40);
    r.Write8(kRegRampEnd, 0xF0);
    r.Write8(kRegRampControl, 0);
    r.m.Spend(5'000'000);
    r.Write16(kRegVolume, 0x4000);
    EXPECT_LE(r.Read16(kRegVolume | kRegReadOffset), 0x4010) << listening;
    // A ramp down that reached its bound and stopped: written again as it
    // was given, it runs (until its next step finds the bound again).
    r.Write8(kRegRampRate, 0xFF);  // 63 every 512 samples
    r.Write16(kRegVolume, 0x4800);
    r.Write8(kRegRampControl, kCtlDownward);
    r.m.Spend(40'000'000);
    r.Write8(kRegRampControl, kCtlDownward);
    EXPECT_EQ(r.Read8(kRegRampControl | kRegReadOffset) & kCtlStopped, 0) << listening;
    r.m.Spend(20'000'000);
    EXPECT_EQ(r.Read8(kRegRampControl | kRegReadOffset) & kCtlStopped, kCtlStopped) << listening;
    EXPECT_EQ(r.Read16(kRegVolume | kRegReadOffset), 0x4000) << listening;
    // A voice without a loop that stopped at its end: written as playing
    // again (the value it was given), it plays.
    r.Voice(1);
    r.Write8(kRegVoiceControl, kCtlHalted);
    r.Address(kRegLoopStartHigh, 0);
    r.Address(kRegLoopEndHigh, 0x20);
    r.Address(kRegPositionHigh, 0);
    r.Write16(kRegFrequency, 0x400);
    r.Write8(kRegVoiceControl, 0);
    r.m.Spend(2'000'000);
    r.Write8(kRegVoiceControl, 0);
    EXPECT_EQ(r.Read8(kRegVoiceControl | kRegReadOffset) & kCtlHalted, 0) << listening;
  }
}

}  // namespace
