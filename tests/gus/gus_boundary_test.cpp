// The voices exactly on their boundaries: a ping-pong turn whose overshoot
// is the loop's whole length, a ramp step that lands on its bound, and the
// rounding of a gain that falls on one half.
#include <gtest/gtest.h>

#include "tests/gus/gus_rig.h"

namespace {

using gus_test::kBase;
using gus_test::Rig;

constexpr uint8_t kModeLoop = 0x08;
constexpr uint8_t kModeBidirectional = 0x10;
constexpr uint8_t kModeIrq = 0x20;
constexpr uint8_t kModeDown = 0x40;
constexpr uint8_t kStatusRamp = 0x40;

TEST(GusBoundary, PingPongTurnsWhenTheOvershootIsTheLoopsLength) {
  // Loop 100h..110h (16 bytes), 32 bytes a step (FC 8000h: 4000h / 512).
  // Upward from 100h the first step reaches 120h, 16 past the end: turned
  // round at the end it comes back to 100h, now moving down. The next step,
  // to E0h, is 32 under the start: turned round there and back 32 it is at
  // 100h again, moving up. Downward from 110h it is the same turn at the start.
  struct Case {
    const char* what;
    uint32_t from;
    bool down;
    uint32_t at;  // where every frame leaves it
    bool downAfter1, downAfter2;
  };
  const Case cases[] = {
      {"turn at the end", 0x100, false, 0x100, true, false},
      {"turn at the start", 0x110, true, 0x110, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.Start();
    r.PlayLoop(0, 0x100, 0x110, 0x8000, 0, 7, 0x03);
    r.Address(0x0A, c.from);
    const uint8_t mode = kModeLoop | kModeBidirectional | kModeIrq | (c.down ? kModeDown : 0);
    const uint64_t first = r.WriteNow(0x00, mode);
    const vpc::Gus::Voice& v = r.gus.VoiceState(0);
    EXPECT_EQ(v.position >> 9, c.from);
    r.RunToFrame(first + 1);
    EXPECT_EQ(r.gus.VoiceState(0).position >> 9, c.at);
    EXPECT_EQ((v.control & kModeDown) != 0, c.downAfter1);
    EXPECT_EQ((v.control & 0x01), 0) << "a looping voice never stops";
    EXPECT_TRUE(v.wavePending) << "a turn is a boundary reached";
    r.RunToFrame(first + 2);
    EXPECT_EQ(r.gus.VoiceState(0).position >> 9, c.at);
    EXPECT_EQ((v.control & kModeDown) != 0, c.downAfter2);
    r.RunToFrame(first + 3);
    EXPECT_EQ(r.gus.VoiceState(0).position >> 9, c.at);
    EXPECT_EQ((v.control & kModeDown) != 0, c.downAfter1);
  }
}

TEST(GusBoundary, ARampLandingOnItsBoundStopsThereAsAnyOther) {
  // Range 400h..F00h (B00h wide), one step every output sample. A step of 10h
  // lands on the bound after exactly B00h / 10h = 176 steps; a step of 15h
  // passes it on step 135 (134 x 15h = AFEh, 2 short). Either way the step
  // that reaches the bound is the one that ends the ramp: held at the bound
  // and stopped, or with the loop on sent to the other bound, and in every
  // case the ramp's interrupt is pending from that step, not before.
  struct Case {
    const char* what;
    bool down;
    bool loop;
    uint8_t step;
    int steps;          // the step that reaches the bound
    uint16_t landedAt;  // the volume that step leaves
  };
  const Case cases[] = {
      {"upward, exactly on the end", false, false, 0x10, 176, 0xF00},
      {"upward, past the end", false, false, 0x15, 135, 0xF00},
      {"downward, exactly on the start", true, false, 0x10, 176, 0x400},
      {"downward, past the start", true, false, 0x15, 135, 0x400},
      {"looping upward, exactly on the end", false, true, 0x10, 176, 0x400},
      {"looping downward, exactly on the start", true, true, 0x10, 176, 0xF00},
  };
  // Looking at the voice one step short splits the frames there; left
  // alone, the frames up to the landing go in one run.
  for (bool playing : {false, true})
    for (bool lookShort : {true, false})
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (playing ? ", voice playing" : ", voice stopped") +
                     (lookShort ? ", looked at one step short" : ""));
        Rig r;
        r.Start();
        if (playing) {
          // A byte a step, far from the loop's end: the ramp alone meets a bound.
          for (int i = 0; i < 0x1010; ++i) r.gus.Dram()[i] = 0x40;
          r.PlayLoop(0, 0, 0x1000, 0x400, c.down ? 0xF00 : 0x400, 0);
        }
        r.Voice(0);
        r.Write8(0x06, c.step);
        r.Write8(0x07, 0x40);
        r.Write8(0x08, 0xF0);
        r.Write16(0x09, c.down ? 0xF000 : 0x4000);
        const uint8_t mode = kModeIrq | (c.down ? kModeDown : 0) | (c.loop ? kModeLoop : 0);
        const uint64_t first = r.WriteNow(0x0D, mode);
        const vpc::Gus::Voice& v = r.gus.VoiceState(0);
        if (lookShort) {
          r.RunToFrame(first + c.steps - 1);
          const int before = c.down ? 0xF00 - c.step * (c.steps - 1) : 0x400 + c.step * (c.steps - 1);
          EXPECT_EQ(r.gus.VoiceState(0).volume, before);
          EXPECT_EQ(v.rampControl & 0x01, 0) << "still running one step short";
          EXPECT_FALSE(v.rampPending);
        }
        r.RunToFrame(first + c.steps);
        EXPECT_EQ(r.gus.VoiceState(0).volume, c.landedAt);
        EXPECT_EQ(v.rampControl & 0x01, c.loop ? 0 : 0x01);
        EXPECT_TRUE(v.rampPending);
        EXPECT_EQ(r.m.In8(kBase + 0x006) & kStatusRamp, kStatusRamp);
        if (!c.loop) {
          r.RunToFrame(first + c.steps + 20);
          EXPECT_EQ(r.gus.VoiceState(0).volume, c.landedAt) << "a stopped ramp stays at its bound";
        }
      }
}

TEST(GusBoundary, GainsRoundHalvesUp) {
  // At pan 0 the left gain is the volume's amplitude itself, 1.0 = 65536:
  // 2^e x (256 + m) / 256 for exponent e and mantissa m, so the small volumes
  // fall on quarters and halves, which round to the nearest with halves up.
  struct Case {
    uint16_t volume;
    int32_t gain;
  };
  const Case cases[] = {
      {0x040, 1},  // 320 / 256 = 1.25
      {0x080, 2},  // 384 / 256 = 1.5
      {0x0C0, 2},  // 448 / 256 = 1.75
      {0x140, 3},  // 2 x 320 / 256 = 2.5
      {0x180, 3},  // 2 x 384 / 256 = 3
      {0x1C0, 4},  // 2 x 448 / 256 = 3.5
      {0x220, 5},  // 4 x 288 / 256 = 4.5
      {0xF00, 32768},
  };
  for (const Case& c : cases) {
    Rig r;
    r.Start();
    r.PlayLoop(0, 0, 0x10, 0x400, c.volume, 0);
    const vpc::Gus::Voice& v = r.gus.VoiceState(0);
    EXPECT_EQ(v.gainLeft, c.gain) << std::hex << c.volume;
    EXPECT_EQ(v.gainRight, 0) << std::hex << c.volume;
  }
}

}  // namespace
