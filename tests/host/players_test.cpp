// Two machines in one process, each with its own card, song and player.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/intro/machines.h"
#include "machine/machine.h"
#include "player/player.h"
#include "tests/support/playback_fixture.h"
#include "tests/support/player_rig.h"
#include "tools/s3m/s3m_writer.h"

namespace {

using playertest::At;
using playertest::Fx;
using playertest::MakePattern;
using playertest::MakeSong;

// A song that walks its orders quickly, so order and row tell songs apart.
s3m::Module FirstSong() {
  s3m::Module m = MakeSong(
      {MakePattern({{0, {At(0, 0x40, 1)}}, {1, {Fx(0, 'C', 0x00)}}}), MakePattern({{0, {At(1, 0x47, 1, 'D', 0x02)}}})},
      {0, 1, 0}, 4, 3, 150);
  m.name = "first of two";
  return m;
}

s3m::Module SecondSong() {
  s3m::Module m =
      MakeSong({MakePattern({{0, {At(0, 0x32, 1), At(2, 0x35, 1)}}, {8, {Fx(2, 'E', 0x08)}}})}, {0}, 4, 5, 100);
  m.instruments[0] = playertest::SquareSample(3000, 48, 11025);
  m.name = "second of two";
  return m;
}

struct Player : testing_support::PlayerRig {
  Player(const s3m::Module& song, uint8_t useCardTimer, uint8_t irq, bool own) {
    testing_support::RigOptions options;
    options.dosDirectory = "/nonexistent-dos-directory";
    if (own) options.givePlayer = hx::GiveOwnPlayer;
    EXPECT_EQ(Load(song, options), kLoadOk);
    machine->gus()->SetAudioSink(
        [this](const int16_t* stereo, size_t frames) { audio.insert(audio.end(), stereo, stereo + 2 * frames); });
    SetCardIrq(irq);
    Start(0x30, 0x24, useCardTimer);
  }

  ~Player() { machine->gus()->SetAudioSink(nullptr); }

  struct Place {
    std::string name;
    uint16_t order;
    uint8_t row;
    uint32_t count;
  };
  Place Where() {
    machine->MakeCurrent();
    return Place{reinterpret_cast<const char*>(FarToHost(GetSongName())), GetCurrentOrder(), GetCurrentRow(),
                 GetSyncCounter()};
  }

  std::vector<int16_t> audio;
};

constexpr vpc::Nanos kSlice = 7'000'000;
constexpr int kSlices = 300;  // 2.1 seconds

TEST(Players, TwoMachinesEachPlayTheirOwnSong) {
  PlayerState* const builtIn = CurrentPlayerState();
  // Each song alone, on the player's built-in state.
  std::vector<Player::Place> alonePlaces[2];
  std::vector<int16_t> aloneAudio[2];
  for (int which = 0; which < 2; ++which) {
    ResetPlayer();
    Player p(which == 0 ? FirstSong() : SecondSong(), which == 0 ? 1 : 0, 5, false);
    for (int i = 0; i < kSlices; ++i) {
      p.RunTo((i + 1) * kSlice);
      if (i % 10 == 9) alonePlaces[which].push_back(p.Where());
    }
    p.machine->gus()->FlushAudio();
    aloneAudio[which] = p.audio;
  }
  ResetPlayer();
  ASSERT_NE(alonePlaces[0].back().name, alonePlaces[1].back().name);
  ASSERT_NE(alonePlaces[0].back().count, alonePlaces[1].back().count);

  // Both at once, stepped in turns.
  {
    Player a(FirstSong(), 1, 5, true);
    Player b(SecondSong(), 0, 5, true);
    for (int i = 0; i < kSlices; ++i) {
      a.RunTo((i + 1) * kSlice);
      b.RunTo((i + 1) * kSlice);
      if (i % 10 == 9) {
        const int k = i / 10;
        const Player::Place pa = a.Where();
        const Player::Place pb = b.Where();
        SCOPED_TRACE(k);
        EXPECT_EQ(pa.name, "first of two");
        EXPECT_EQ(pb.name, "second of two");
        EXPECT_EQ(pa.order, alonePlaces[0][k].order);
        EXPECT_EQ(pa.row, alonePlaces[0][k].row);
        EXPECT_EQ(pa.count, alonePlaces[0][k].count);
        EXPECT_EQ(pb.order, alonePlaces[1][k].order);
        EXPECT_EQ(pb.row, alonePlaces[1][k].row);
        EXPECT_EQ(pb.count, alonePlaces[1][k].count);
      }
    }
    a.machine->MakeCurrent();
    a.machine->gus()->FlushAudio();
    b.machine->MakeCurrent();
    b.machine->gus()->FlushAudio();
    EXPECT_TRUE(a.audio == aloneAudio[0]) << "first song's render differs";
    EXPECT_TRUE(b.audio == aloneAudio[1]) << "second song's render differs";
    EXPECT_GT(a.audio.size(), 44100u);
  }
  // The built-in state is current again once the machines are gone.
  EXPECT_EQ(CurrentPlayerState(), builtIn);
}

}  // namespace
