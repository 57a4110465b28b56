// The line output's level and its soft limit, and the later card of the
// family: its memory, its voices' rate at any count, its upper addresses and
// its 16-bit data across banks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tests/gus/gus_rig.h"

namespace {

using gus_test::CardConfig;
using gus_test::kBase;
using gus_test::Pitch;
using gus_test::Rig;
using gus_test::Rms;
using gus_test::Side;

constexpr double kPi = 3.14159265358979323846;
constexpr uint16_t kFullVolume = 0xFFF;

void Sine8(Rig& r, uint32_t address, int length, int amplitude) {
  for (int i = 0; i <= length; ++i) {
    const auto s = static_cast<int>(std::lround(amplitude * std::sin(2 * kPi * (i % length) / length)));
    r.gus.Dram()[address + i] = static_cast<uint8_t>(static_cast<int8_t>(s));
  }
}

// Four voices of one loud sine at full volume, in step: far past full scale.
std::vector<int16_t> Loud(double gain, bool softLimit) {
  Rig r;
  r.Start();
  Sine8(r, 0x1000, 64, 127);
  r.gus.SetOutputLevel(gain, softLimit);
  for (int v = 0; v < 4; ++v) r.PlayLoop(static_cast<uint8_t>(v), 0x1000, 0x1040, 0x0400, kFullVolume, 0);
  return r.Listen(0.2);
}

TEST(GusOutputLevel, GainScalesTheSumAndTheSoftLimitStaysShortOfFullScale) {
  // One voice at a quarter of the level: 12 dB down, exactly the sum's quarter.
  Rig plain;
  plain.Start();
  Sine8(plain, 0x1000, 64, 100);
  plain.PlayLoop(0, 0x1000, 0x1040, 0x0400, 0xE00, 0);
  const auto full = plain.Listen(0.2);
  Rig quiet;
  quiet.Start();
  Sine8(quiet, 0x1000, 64, 100);
  quiet.gus.SetOutputLevel(0.25, true);
  quiet.PlayLoop(0, 0x1000, 0x1040, 0x0400, 0xE00, 0);
  const auto low = quiet.Listen(0.2);
  ASSERT_EQ(full.size(), low.size());
  EXPECT_NEAR(Rms(Side(low, 0)) / Rms(Side(full, 0)), 0.25, 0.002);

  // Clipped, the loud sum sits at full scale in runs; limited softly it
  // never reaches it, and keeps its order (a louder input never comes out
  // quieter).
  const auto clipped = Loud(1.0, false);
  const auto soft = Loud(1.0, true);
  const auto countFull = [](const std::vector<int16_t>& x) {
    return std::count_if(x.begin(), x.end(), [](int16_t s) { return s >= 32767 || s <= -32768; });
  };
  EXPECT_GT(countFull(clipped), 1000);
  EXPECT_EQ(countFull(soft), 0);
  for (size_t i = 0; i < soft.size(); i += 2) {
    for (size_t j = i + 2; j < std::min(soft.size(), i + 64); j += 2) {
      if (clipped[i] < clipped[j] && clipped[j] < 32767 && clipped[i] > -32768) {
        ASSERT_LE(soft[i], soft[j]) << i << " " << j;
      }
    }
  }
  // Below the knee the soft limit changes nothing (the scaled sum is
  // rounded to the nearest, the card's own output rounds down).
  for (size_t i = 0; i < soft.size(); ++i) {
    if (std::abs(clipped[i]) <= vpc::Gus::kSoftKnee) {
      ASSERT_NEAR(soft[i], clipped[i], 1) << i;
    }
  }
}

TEST(LaterCard, SixteenMegabytesAndEveryVoiceAtTheOutputRate) {
  vpc::MachineConfig config = CardConfig();
  config.gusModel = vpc::CardModel::Later;
  for (int voices : {14, 32}) {
    Rig r(config);
    EXPECT_EQ(r.gus.Dram().size(), 16u << 20);
    r.Start(voices);
    // A sine past the first MiB, reached through the voice's upper address.
    const uint32_t at = 0x5A1000;
    Sine8(r, at, 64, 100);
    r.Voice(0);
    r.Write8(0x10, static_cast<uint8_t>(at >> 20));
    r.PlayLoop(0, at & 0xFFFFF, (at & 0xFFFFF) + 64, 0x0400, 0xE00, 0);
    const auto out = r.Listen(0.5);
    // (0x400 >> 1) / 512 samples a frame at 44 100 Hz, 64 to a cycle.
    EXPECT_NEAR(Pitch(Side(out, 0), 44100), 44100.0 / 64, 1.0) << voices;
    EXPECT_GT(Rms(Side(out, 0)), 1000);
  }
}

TEST(LaterCard, SixteenBitDataRunAcrossBanksByWords) {
  vpc::MachineConfig config = CardConfig();
  config.gusModel = vpc::CardModel::Later;
  Rig r(config);
  r.Start();
  // A 16-bit sine from byte 0x3FF00, across the first bank's end: word
  // address 0x1FF80, counted from upper address 0.
  const int length = 200;
  for (int i = 0; i <= length; ++i) {
    const auto s = static_cast<int16_t>(std::lround(20000 * std::sin(2 * kPi * (i % length) / length)));
    r.gus.Dram()[0x3FF00 + 2 * i] = static_cast<uint8_t>(s);
    r.gus.Dram()[0x3FF00 + 2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
  }
  const uint32_t word = 0x3FF00 >> 1;
  r.PlayLoop(0, word, word + length, 0x0400, 0xE00, 0, 0x08 | 0x04);
  const auto out = r.Listen(0.5);
  EXPECT_NEAR(Pitch(Side(out, 0), 44100), 44100.0 / length, 0.5);
  // Its part past the bank's end (most of its negative half) plays: the
  // first card's words within a bank would wrap to the bank's start there.
  const auto left = Side(out, 0);
  EXPECT_LT(*std::min_element(left.begin(), left.end()), -4500);
  EXPECT_GT(*std::max_element(left.begin(), left.end()), 4500);
}

// The fine frequency adds its share of a step: the pitch lies between the
// frequency's steps as the share says, and it is the same however often the
// voice is brought up to date meanwhile.
TEST(LaterCard, FineFrequencyPlacesThePitchBetweenSteps) {
  vpc::MachineConfig config = CardConfig();
  config.gusModel = vpc::CardModel::Later;
  const auto play = [&](uint8_t fine, bool busy) {
    Rig r(config);
    r.Start();
    Sine8(r, 0x1000, 64, 100);
    r.Voice(0);
    r.Write8(0x11, fine);
    r.PlayLoop(0, 0x1000, 0x1040, 0x0400, 0xE00, 0);
    if (!busy) return r.Listen(1.0);
    // Reads of the voice's registers bring it up to date every few frames.
    r.gus.FlushAudio();
    r.audio.clear();
    for (int i = 0; i < 1000; ++i) {
      r.m.Spend(1'000'000);
      r.Read16(0x8A);
    }
    r.gus.FlushAudio();
    return r.audio;
  };
  // 0x400 is 512/512 of a sample a frame: 44 100 / 64 Hz; a step (2) more
  // is 513/512.
  const double one = 44100.0 / 64, step = one / 512;
  for (int fine : {0, 64, 128, 255}) {
    const auto out = play(static_cast<uint8_t>(fine), false);
    EXPECT_NEAR(Pitch(Side(out, 0), 44100), one + step * fine / 256, step / 20) << fine;
  }
  const auto quiet = play(77, false), busy = play(77, true);
  ASSERT_GE(busy.size(), quiet.size());
  EXPECT_TRUE(std::equal(quiet.begin(), quiet.end(), busy.begin()));
  // The first card has no fine frequency.
  Rig first;
  first.Start();
  first.Voice(0);
  first.Write8(0x11, 128);
  EXPECT_EQ(first.Read8(0x91), 0);
}

TEST(LaterCard, TheFirstCardHasNoUpperAddress) {
  Rig r;
  r.Start();
  r.Voice(0);
  r.Write8(0x10, 5);
  EXPECT_EQ(r.Read8(0x90), 0);
  EXPECT_EQ(r.gus.Dram().size(), 1u << 20);
}

}  // namespace
