#include "host/web/audio_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Frame i of a test signal: left and right differ, and every frame is its own.
int16_t LeftOf(size_t i) { return static_cast<int16_t>(static_cast<int>(i % 30000) + 1); }
int16_t RightOf(size_t i) { return static_cast<int16_t>(-static_cast<int>(i % 30000) - 2); }

std::vector<int16_t> Signal(size_t from, size_t frames) {
  std::vector<int16_t> stereo;
  for (size_t i = from; i < from + frames; ++i) {
    stereo.push_back(LeftOf(i));
    stereo.push_back(RightOf(i));
  }
  return stereo;
}

TEST(AudioRing, LeftAndRightComeOutOnTheirOwnSidesInOrderAcrossTheWrap) {
  hx::AudioRing ring(100);
  size_t written = 0, taken = 0;
  std::vector<float> left(64), right(64);
  // Uneven writes and takes, so that both cross the ring's end many times.
  for (int round = 0; round < 200; ++round) {
    const size_t want = 1 + (round * 37) % 60;
    const std::vector<int16_t> chunk = Signal(written, std::min(want, ring.Space()));
    written += ring.Write(chunk.data(), chunk.size() / 2);
    const size_t max = 1 + (round * 23) % 64;
    // Every other take as the 16-bit frames the ring holds.
    if (round % 2) {
      std::vector<int16_t> stereo(2 * max);
      const size_t n = ring.Take(stereo.data(), max);
      for (size_t i = 0; i < n; ++i, ++taken) {
        ASSERT_EQ(stereo[2 * i], LeftOf(taken)) << "frame " << taken;
        ASSERT_EQ(stereo[2 * i + 1], RightOf(taken)) << "frame " << taken;
      }
      continue;
    }
    const size_t n = ring.Take(left.data(), right.data(), max);
    for (size_t i = 0; i < n; ++i, ++taken) {
      ASSERT_EQ(left[i] * 32768.0f, LeftOf(taken)) << "frame " << taken;
      ASSERT_EQ(right[i] * 32768.0f, RightOf(taken)) << "frame " << taken;
    }
  }
  EXPECT_GT(taken, 1000u);
  EXPECT_EQ(ring.Written(), written);
  EXPECT_EQ(ring.Taken(), taken);
  EXPECT_EQ(ring.Refused(), 0u);
}

TEST(AudioRing, AFullRingRefusesTheRestAndKeepsWhatWaits) {
  hx::AudioRing ring(8);
  const std::vector<int16_t> first = Signal(0, 6);
  EXPECT_EQ(ring.Write(first.data(), 6), 6u);
  const std::vector<int16_t> more = Signal(6, 5);
  EXPECT_EQ(ring.Write(more.data(), 5), 2u);  // two fit, three are refused
  EXPECT_EQ(ring.Space(), 0u);
  EXPECT_EQ(ring.Refused(), 3u);
  std::vector<float> left(16), right(16);
  ASSERT_EQ(ring.Take(left.data(), right.data(), 16), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(left[i] * 32768.0f, LeftOf(i));
    EXPECT_EQ(right[i] * 32768.0f, RightOf(i));
  }
  EXPECT_EQ(ring.Take(left.data(), right.data(), 16), 0u);
}

TEST(AudioRing, ExtremesConvertExactlyAndADropForgetsOnlyWhatWaits) {
  hx::AudioRing ring(4);
  const int16_t stereo[] = {-32768, 32767, 0, -1};
  ring.Write(stereo, 2);
  float left[2], right[2];
  ASSERT_EQ(ring.Take(left, right, 1), 1u);
  EXPECT_EQ(left[0], -1.0f);
  EXPECT_EQ(right[0], 32767.0f / 32768.0f);
  ring.Drop();
  EXPECT_EQ(ring.Available(), 0u);
  EXPECT_EQ(ring.Space(), 4u);
  const int16_t next[] = {5, 6};
  ring.Write(next, 1);
  ASSERT_EQ(ring.Take(left, right, 2), 1u);
  EXPECT_EQ(left[0] * 32768.0f, 5.0f);
  EXPECT_EQ(right[0] * 32768.0f, 6.0f);
}

}  // namespace
