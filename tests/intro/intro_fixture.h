// Runs the intro's parts on a machine and reads back the text screen.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "intro/intro.h"
#include "machine/machine.h"
#include "player/engine/state.h"
#include "player/player.h"
#include "player/state.h"
#include "tests/support/fake_card.h"
#include "tests/support/player_rig.h"

namespace introtest {

// One text row: characters and attributes of its 80 cells.
struct TextRow {
  std::string chars;
  std::vector<uint8_t> attrs;
};

inline TextRow Row(vpc::Machine& m, int row) {
  TextRow out;
  const uint8_t* cell = m.At(0xB8000 + static_cast<uint32_t>(row) * 160);
  for (int c = 0; c < 80; ++c) {
    out.chars.push_back(static_cast<char>(cell[c * 2]));
    out.attrs.push_back(cell[c * 2 + 1]);
  }
  return out;
}

inline std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// The text of a row up to its last non-blank, and whether each written
// character has the given attribute.
inline void ExpectRow(vpc::Machine& m, int row, const std::string& text, uint8_t attr) {
  TextRow r = Row(m, row);
  EXPECT_EQ(Trimmed(r.chars), text) << "row " << row;
  for (size_t c = 0; c < text.size() && c < 80; ++c) EXPECT_EQ(r.attrs[c], attr) << "row " << row << " column " << c;
}

// A scene's boundaries as the timeline marked them.
struct SceneMarks {
  int64_t startCount = -1;  // the player's count when the scene began
  int64_t endCount = -1;
  vpc::Nanos startTime = -1;
  vpc::Nanos endTime = -1;
};

class IntroTest : public ::testing::Test, public testing_support::PlayerRig {
 protected:
  void TearDown() override { Clear(); }

  // A machine with the given card ports (empty: none) and DOS arguments.
  // With `song`, the built-in song is offered as plim.s3m.
  vpc::Machine& Make(std::vector<uint16_t> cards, std::vector<std::string> args = {}, bool song = false) {
    return Boot(Options(std::move(cards), std::move(args), song));
  }

  // A machine whose only card is the register-recording stand-in at 220h.
  vpc::Machine& MakeWithFakeCard(std::vector<std::string> args = {}) {
    testing_support::RigOptions options = Options({}, std::move(args), false);
    options.fakeCard = 0x220;
    return Boot(std::move(options));
  }

  static testing_support::RigOptions Options(std::vector<uint16_t> cards, std::vector<std::string> args, bool song) {
    testing_support::RigOptions options;
    options.cards = std::move(cards);
    options.arguments = std::move(args);
    options.dosDirectory = HX_BINARY_DIR;  // holds no plim.s3m
    if (song) options.files["plim.s3m"] = std::vector<uint8_t>(BuiltinSong, BuiltinSong + BuiltinSongSize);
    options.setCard = false;
    return options;
  }

  // Whether the machine's own card answers the player's probe and the song
  // is there to play.
  bool CardAndSong() {
    machine->MakeCurrent();
    return DetectCard() == 0 && BuiltinSongSize > 0;
  }

  // Records the scene markers while the whole presentation runs.
  int RunPresentation() {
    marks.assign(kSceneCount + 1, SceneMarks{});
    order.clear();
    machine->onMarker = [this](uint32_t value) {
      auto count = static_cast<int64_t>(player->EngineState.SyncCounter);
      vpc::Nanos now = machine->Now();
      if (value >= kSceneMarker && value <= kSceneMarker + kSceneCount) {
        marks[value - kSceneMarker].endCount = count;
        marks[value - kSceneMarker].endTime = now;
        order.push_back(static_cast<int>(value - kSceneMarker));
      } else if (value >= kSceneStartMarker && value <= kSceneStartMarker + kSceneCount) {
        marks[value - kSceneStartMarker].startCount = count;
        marks[value - kSceneStartMarker].startTime = now;
      }
      if (alsoOnMarker) alsoOnMarker(value);
    };
    return machine->Run([] { RunTimeline(); });
  }

  std::vector<SceneMarks> marks;
  std::vector<int> order;                      // scenes in the order they ended
  std::function<void(uint32_t)> alsoOnMarker;  // called after each marker is recorded
};

}  // namespace introtest
