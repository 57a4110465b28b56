// What the voices sound like: pitch, loops, volume and ramps, pan, voice
// rate, muting and the steady delivery of audio.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/gus/gus_rig.h"

namespace {

using gus_test::kBase;
using gus_test::Pitch;
using gus_test::Rig;
using gus_test::Rms;
using gus_test::Side;

constexpr double kPi = 3.14159265358979323846;
constexpr uint16_t kFullVolume = 0xF00;  // 2^15 / 2^16: half scale

// One period of a sine of `length` 8-bit samples at `address`, followed by
// the spare byte (the loop start's value).
void WriteSine8(Rig& r, uint32_t address, int length, int amplitude = 120) {
  for (int i = 0; i <= length; ++i) {
    int s = static_cast<int>(std::lround(amplitude * std::sin(2 * kPi * (i % length) / length)));
    r.gus.Dram()[address + i] = static_cast<uint8_t>(static_cast<int8_t>(s));
  }
}

TEST(GusSound, SustainedVoiceHasTheExpectedPitch) {
  struct Case {
    uint16_t fc;
    int length;
  };
  for (Case c : {Case{0x0400, 64}, Case{0x0D00, 64}, Case{0x0123, 32}, Case{0x2000, 100}}) {
    Rig r;
    r.Start();
    WriteSine8(r, 0x1000, c.length);
    r.PlayLoop(0, 0x1000, 0x1000 + c.length, c.fc, kFullVolume);
    auto out = r.Listen(1.0);
    ASSERT_EQ(out.size(), 2u * 44100);
    double step = (c.fc >> 1) / 512.0;
    double expected = step * 44100 / c.length;
    EXPECT_NEAR(Pitch(Side(out, 0), 44100), expected, expected * 0.002) << std::hex << c.fc;
  }
}

TEST(GusSound, SixteenBitVoicePlaysWordsWithinItsBank) {
  Rig r;
  r.Start();
  // A 16-bit sine at byte address 0x40100: word address 0x40080 in the
  // voice's registers.
  const int length = 50;
  for (int i = 0; i <= length; ++i) {
    auto s = static_cast<int16_t>(std::lround(20000 * std::sin(2 * kPi * (i % length) / length)));
    r.gus.Dram()[0x40100 + 2 * i] = static_cast<uint8_t>(s);
    r.gus.Dram()[0x40100 + 2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
  }
  uint32_t word = 0x40000 | (0x100 >> 1);
  r.PlayLoop(0, word, word + length, 0x0600, kFullVolume, 0, 0x08 | 0x04);
  auto out = r.Listen(0.5);
  double expected = (0x0600 >> 1) / 512.0 * 44100 / length;
  auto left = Side(out, 0);
  EXPECT_NEAR(Pitch(left, 44100), expected, expected * 0.002);
  // Half scale of a 20000 sine: RMS 10000 / sqrt 2.
  EXPECT_NEAR(Rms(left), 10000 / std::sqrt(2.0), 100);
}

// The largest change between successive output samples.
double MaxJump(const std::vector<double>& x) {
  double m = 0;
  for (size_t i = 1; i < x.size(); ++i) m = std::max(m, std::fabs(x[i] - x[i - 1]));
  return m;
}

TEST(GusSound, LoopIsSmoothGivenTheSpareByte) {
  // A fractional step so that the interpolation reads the byte after the end.
  const int length = 40;
  const uint16_t fc = 0x0733;
  double smooth;
  {
    Rig r;
    r.Start();
    WriteSine8(r, 0x200, length);
    r.PlayLoop(0, 0x200, 0x200 + length, fc, kFullVolume, 0);
    auto left = Side(r.Listen(0.2), 0);
    // The steepest slope of the sine, per output sample, with some margin.
    double slope = 120 * 256 * 0.5 * 2 * kPi / length * ((fc >> 1) / 512.0);
    smooth = MaxJump(left);
    EXPECT_LT(smooth, slope * 1.05);
  }
  {
    Rig r;
    r.Start();
    WriteSine8(r, 0x200, length);
    r.gus.Dram()[0x200 + length] = 0x80;  // a wrong spare byte clicks
    r.PlayLoop(0, 0x200, 0x200 + length, fc, kFullVolume, 0);
    auto left = Side(r.Listen(0.2), 0);
    EXPECT_GT(MaxJump(left), smooth * 2);
  }
}

TEST(GusSound, LoopModes) {
  // A voice at 100h..110h moving 3 samples a step. Forward loop wraps,
  // carrying the overshoot; no loop stops at the end; bidirectional turns at
  // the end and at the loop start.
  struct Case {
    uint8_t mode;
    uint32_t after6, after12;
    bool downAfter6, downAfter12, stopped;
  };
  for (Case c : {Case{0x08, 0x102, 0x104, false, false, false}, Case{0x00, 0x110, 0x110, false, false, true},
                 Case{0x18, 0x10E, 0x104, true, false, false},
                 Case{0x48, 0x10E - 6 * 3 + 0x10, 0x10E - 12 * 3 + 0x20, true, true, false}}) {
    Rig r;
    r.Start();
    r.PlayLoop(0, 0x100, 0x110, 0x0C00, 0, 7, 0x03);
    r.Address(0x0A, (c.mode & 0x40) ? 0x10E : 0x100);
    uint64_t first = r.WriteNow(0x00, c.mode);
    r.RunToFrame(first + 6);
    const vpc::Gus::Voice& v = r.gus.VoiceState(0);
    EXPECT_EQ(v.position >> 9, c.after6) << std::hex << int(c.mode);
    EXPECT_EQ((v.control & 0x40) != 0, c.downAfter6);
    EXPECT_EQ((v.control & 0x01) != 0, c.stopped);
    r.RunToFrame(first + 12);
    EXPECT_EQ(v.position >> 9, c.after12) << std::hex << int(c.mode);
    EXPECT_EQ((v.control & 0x40) != 0, c.downAfter12);
  }
}

TEST(GusSound, LoopWrapsShortLoopsAndStepsThatLandOnTheEnd) {
  // Whole-byte steps read the bytes themselves: the positions show in the
  // output sample by sample. The byte after each loop is 0, so a position
  // that runs onto it shows as silence.
  struct Case {
    const char* what;
    std::vector<int> loop;
    uint16_t fc;                 // step = (fc >> 1) / 512 bytes
    std::vector<int> positions;  // loop offsets of the first samples played
  };
  const Case cases[] = {
      {"loop of 2 under a step of 3", {100, -100}, 0x0C00, {0, 1, 0, 1, 0, 1, 0, 1}},
      {"loop of 3 under a step of 5", {100, -100, 50}, 0x1400, {0, 2, 1, 0, 2, 1, 0, 2}},
      {"step of 2 lands on the end of 4", {100, -100, 50, -50}, 0x0800, {0, 2, 0, 2, 0, 2, 0, 2}},
      {"step of 1 lands on every byte", {100, -100, 50}, 0x0400, {0, 1, 2, 0, 1, 2, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.Start();
    const uint32_t start = 0x2000;
    for (size_t i = 0; i < c.loop.size(); ++i)
      r.gus.Dram()[start + i] = static_cast<uint8_t>(static_cast<int8_t>(c.loop[i]));
    r.gus.Dram()[start + c.loop.size()] = 0;
    r.PlayLoop(0, start, start + static_cast<uint32_t>(c.loop.size()), c.fc, kFullVolume);
    const std::vector<double> left = Side(r.Listen(0.01), 0);
    size_t first = 0;
    while (first < left.size() && left[first] == 0) ++first;
    ASSERT_LT(first + c.positions.size(), left.size());
    const double scale = left[first] / c.loop[0];
    ASSERT_GT(scale, 1.0);
    for (size_t k = 0; k < c.positions.size(); ++k)
      EXPECT_NEAR(left[first + k], scale * c.loop[c.positions[k]], 1.0) << "sample " << k;
  }
}

TEST(GusSound, VolumeIsLogarithmic) {
  struct Case {
    uint16_t volume;
    double gain;
  };
  // Constant sample 40h (16384) on the left only.
  for (Case c : {Case{0xF00, 0.5}, Case{0xE00, 0.25}, Case{0xF80, 0.75}, Case{0xC40, 0.0625 * 1.25}, Case{0, 0.0}}) {
    Rig r;
    r.Start();
    for (int i = 0; i < 0x20; ++i) r.gus.Dram()[i] = 0x40;
    r.PlayLoop(0, 0, 0x10, 0x400, c.volume, 0);
    auto out = r.Listen(0.01);
    EXPECT_NEAR(out[100], 16384 * c.gain, 2) << std::hex << c.volume;
    EXPECT_EQ(out[101], 0);
  }
}

TEST(GusSound, PanIsConstantPower) {
  double power[16];
  for (int pan = 0; pan < 16; ++pan) {
    Rig r;
    r.Start();
    for (int i = 0; i < 0x20; ++i) r.gus.Dram()[i] = 0x40;
    r.PlayLoop(0, 0, 0x10, 0x400, kFullVolume, static_cast<uint8_t>(pan));
    auto out = r.Listen(0.01);
    double left = out[100], right = out[101];
    power[pan] = left * left + right * right;
    if (pan == 0) {
      EXPECT_EQ(right, 0);
      EXPECT_NEAR(left, 8192, 1);
    }
    if (pan == 15) {
      EXPECT_EQ(left, 0);
      EXPECT_NEAR(right, 8192, 1);
    }
    if (pan == 7) {
      EXPECT_NEAR(left, right, 1);
      EXPECT_NEAR(left, 8192 / std::sqrt(2.0), 1);
    }
  }
  for (int pan = 0; pan < 16; ++pan) EXPECT_NEAR(power[pan] / power[0], 1.0, 0.001) << pan;
}

TEST(GusSound, RampsMoveTheVolumeAtTheirRate) {
  struct Case {
    uint8_t rate;
    int frames;
    int steps;
  };
  // Step 2 every 1, 8, 64 or 512 voice samples.
  for (Case c : {Case{0x02, 1000, 1000}, Case{0x42, 1000, 125}, Case{0x82, 1280, 20}, Case{0xC2, 5120, 10},
                 Case{0x02, (0xF00 - 0x400) / 2, (0xF00 - 0x400) / 2}}) {
    Rig r;
    r.Start();
    r.Voice(0);
    r.Write8(0x06, c.rate);
    r.Write8(0x07, 0x40);
    r.Write8(0x08, 0xF0);
    r.Write16(0x09, 0x4000);
    uint64_t first = r.WriteNow(0x0D, 0x00);  // upward
    r.RunToFrame(first + c.frames - 1);
    EXPECT_EQ(r.gus.VoiceState(0).volume, 0x400 + 2 * (c.steps - 1)) << std::hex << int(c.rate);
    r.RunToFrame(first + c.frames);
    EXPECT_EQ(r.gus.VoiceState(0).volume, 0x400 + 2 * c.steps) << std::hex << int(c.rate);
  }
}

TEST(GusSound, RampUpAndDownSoundAndStopAtTheirBounds) {
  Rig r;
  r.Start();
  for (int i = 0; i < 0x20; ++i) r.gus.Dram()[i] = 0x40;
  r.PlayLoop(0, 0, 0x10, 0x400, 0x400, 0);
  r.Voice(0);
  r.Write8(0x06, 0x3F);  // 63 a sample: about 43 samples from 400h to F00h
  r.Write8(0x07, 0x40);
  r.Write8(0x08, 0xF0);
  r.Write8(0x0D, 0x00);
  auto up = Side(r.Listen(0.005), 0);
  EXPECT_LT(up[0], 100);
  EXPECT_NEAR(up[60], 8192, 1);
  for (size_t i = 1; i < up.size(); ++i) ASSERT_GE(up[i], up[i - 1]);
  EXPECT_EQ(r.Read8(0x8D) & 0x01, 0x01);  // stopped at the end
  EXPECT_EQ(r.Read16(0x89), 0xF000);
  r.Write8(0x0D, 0x40);  // downward to the start
  auto down = Side(r.Listen(0.005), 0);
  EXPECT_NEAR(down[60], 16384 * std::ldexp(1.0, 4 - 16), 1);
  for (size_t i = 1; i < down.size(); ++i) ASSERT_LE(down[i], down[i - 1]);
  EXPECT_EQ(r.Read16(0x89), 0x4000);
  // A volume outside the range reaches the bound on the first step.
  r.Write16(0x09, 0xFF00);
  r.Write8(0x06, 0x01);
  r.Write8(0x0D, 0x00);
  r.Listen(0.001);
  EXPECT_EQ(r.Read16(0x89), 0xF000);
  // Ramp control 3 stops a ramp at once.
  r.Write8(0x0D, 0x40);
  r.Write8(0x0D, 0x03);
  uint16_t held = r.Read16(0x89);
  r.Listen(0.01);
  EXPECT_EQ(r.Read16(0x89), held);
}

TEST(GusSound, ActiveVoicesSetTheVoiceRate) {
  const uint16_t fc = 0x0800;  // two samples a step
  const int length = 64;
  double pitch[33] = {};
  for (int voices : {14, 16, 24, 32}) {
    Rig r;
    r.Start(voices);
    WriteSine8(r, 0, length);
    r.PlayLoop(0, 0, length, fc, kFullVolume, 0);
    auto left = Side(r.Listen(1.0), 0);
    pitch[voices] = Pitch(left, 44100);
    double expected = vpc::Gus::VoiceRate(voices) * 2 / length;
    EXPECT_NEAR(pitch[voices], expected, expected * 0.002) << voices;
    if (voices > 14) {
      // Held between voice samples: the output changes at most at the
      // voice rate.
      int changes = 0;
      for (size_t i = 1; i < left.size(); ++i) changes += left[i] != left[i - 1];
      EXPECT_LE(changes, vpc::Gus::VoiceRate(voices) + 1);
    }
  }
  EXPECT_NEAR(pitch[16] / pitch[32], 2.0, 0.005);
}

TEST(GusSound, SilentWhenMutedInResetOrWithoutTheConverter) {
  enum Mode { kPlaying, kMuted, kReset, kNoConverter };
  for (Mode mode : {kPlaying, kMuted, kReset, kNoConverter}) {
    Rig r;
    r.Start();
    WriteSine8(r, 0, 64);
    r.PlayLoop(0, 0, 64, 0x400, kFullVolume);
    if (mode == kMuted) r.m.Out8(kBase, 0x0B);
    if (mode == kReset) r.Write8(0x4C, 0);
    if (mode == kNoConverter) r.Write8(0x4C, 1);
    auto out = r.Listen(0.05);
    double rms = Rms(Side(out, 0)) + Rms(Side(out, 1));
    if (mode == kPlaying) EXPECT_GT(rms, 1000);
    else EXPECT_EQ(rms, 0) << mode;
  }
}

TEST(GusSound, VoicesAddAndClipToSixteenBits) {
  Rig r;
  r.Start(14);
  for (int i = 0; i < 0x20; ++i) r.gus.Dram()[i] = 0x7F;
  for (uint8_t v = 0; v < 3; ++v) r.PlayLoop(v, 0, 0x10, 0x400, 0xFFF, 0);
  r.PlayLoop(3, 0, 0x10, 0x400, 0xF00, 15);
  r.PlayLoop(20, 0, 0x10, 0x400, 0xF00, 15);  // not an active voice
  auto out = r.Listen(0.01);
  EXPECT_EQ(out[100], 32767);
  EXPECT_NEAR(out[101], 0x7F00 / 2, 1);
}

TEST(GusSound, AudioArrivesSteadilyWithoutPortTraffic) {
  Rig r;
  r.Start();
  r.gus.FlushAudio();
  r.audio.clear();
  r.blocks.clear();
  uint64_t first = r.gus.FramesRendered();
  r.m.Spend(1'000'000'000);  // nobody touches the card
  EXPECT_GE(r.gus.FramesRendered() - first, 44100u - 221);
  EXPECT_GE(r.blocks.size(), 150u);
  for (size_t n : r.blocks) EXPECT_LE(n, 221u);
}

TEST(GusSound, LowPassSoftensTheTop) {
  auto high = [](bool lowPass) {
    Rig r;
    r.gus.SetLowPass(lowPass);
    r.Start();
    for (int i = 0; i <= 4; ++i) r.gus.Dram()[i] = (i & 1) ? 0x90 : 0x70;  // near Nyquist
    r.PlayLoop(0, 0, 4, 0x400, kFullVolume, 0);
    return Rms(Side(r.Listen(0.1), 0));
  };
  double off = high(false), on = high(true);
  EXPECT_GT(off, 1000);
  EXPECT_LT(on, off * 0.6);
}

TEST(GusSound, SameInputsGiveTheSameSamples) {
  auto render = [] {
    Rig r;
    r.gus.SetLowPass(true);
    r.Start(20);
    WriteSine8(r, 0, 64);
    for (uint8_t v = 0; v < 20; ++v)
      r.PlayLoop(v, 0, 64, static_cast<uint16_t>(0x300 + v * 37), 0xC00 + v * 16, v & 15);
    return r.Listen(0.3);
  };
  EXPECT_EQ(render(), render());
}

TEST(GusSound, ChangesLandOnTheSampleOfTheirTime) {
  Rig r;
  r.Start();
  for (int i = 0; i < 0x20; ++i) r.gus.Dram()[i] = 0x40;
  r.PlayLoop(0, 0, 0x10, 0x400, 0xF00, 0);
  r.Listen(0.01);
  r.gus.FlushAudio();
  const uint64_t first = r.gus.FramesRendered();
  r.audio.clear();
  r.m.RunUntil(r.m.Now() + 1'234'567);
  r.Voice(0);
  r.m.Out8(kBase + 0x103, 0x09);
  const vpc::Nanos when = r.m.Now();  // the time of the data port access below
  r.m.Out16(kBase + 0x104, 0xE000);
  r.m.Spend(10'000'000);
  r.gus.FlushAudio();
  ASSERT_GT(r.audio.size(), 2 * 400u);
  const uint64_t change = when * 44100 / 1'000'000'000;
  for (uint64_t f = first; f < first + r.audio.size() / 2; ++f) {
    int expected = f < change ? 8192 : 4096;
    ASSERT_NEAR(r.audio[2 * (f - first)], expected, 1) << "frame " << f << " change " << change;
  }
}

TEST(GusSound, OutputDoesNotDependOnHowOftenTheCardIsLookedAt) {
  auto render = [](bool often) {
    Rig r;
    r.gus.SetLowPass(true);
    r.Start(20);
    WriteSine8(r, 0, 64);
    for (uint8_t v = 0; v < 20; ++v) {
      r.PlayLoop(v, 0, 64, static_cast<uint16_t>(0x300 + v * 37), 0x800, v & 15, (v & 1) ? 0x18 : 0x08);
      r.Write8(0x06, static_cast<uint8_t>(v * 13));
      r.Write8(0x07, 0x80);
      r.Write8(0x08, 0xF0);
      r.Write8(0x0D, 0x18);
    }
    r.gus.FlushAudio();
    r.audio.clear();
    const vpc::Nanos end = r.m.Now() + 300'000'000;
    if (often) {
      while (r.m.Now() + 100'000 < end) {
        r.m.Spend(97'000);
        r.m.In8(kBase + 6);
      }
    }
    r.m.RunUntil(end);
    r.gus.FlushAudio();
    return r.audio;
  };
  auto rarely = render(false);
  auto often = render(true);
  ASSERT_EQ(rarely.size(), often.size());
  EXPECT_EQ(rarely, often);
}

TEST(GusRobustness, ArbitraryPortTrafficIsHarmless) {
  Rig r;
  size_t frames = 0;
  r.gus.SetAudioSink([&frames](const int16_t*, size_t n) { frames += n; });
  uint32_t x = 12345;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return x >> 8;
  };
  for (int i = 0; i < 200000; ++i) {
    auto port = static_cast<uint16_t>(kBase + ((next() & 1) ? 0x100 : 0) + (next() & 0x0F));
    switch (next() % 4) {
      case 0: r.m.Out8(port, static_cast<uint8_t>(next())); break;
      case 1: r.m.Out16(port, static_cast<uint16_t>(next())); break;
      case 2: r.m.In8(port); break;
      default: r.m.Spend(next() % 5'000); break;
    }
  }
  r.gus.FlushAudio();
  EXPECT_EQ(frames, r.gus.FramesRendered());
}

}  // namespace
