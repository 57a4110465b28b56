// The one rig of the player's tests: a machine with its card and a song on
// offer, the song loaded and played, the run stepped by tick, by row or to a
// time. The player is at power-on for each rig and returned to it when the
// rig goes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "tests/support/fake_card.h"
#include "tools/s3m/s3m_writer.h"

namespace testing_support {

struct RigOptions {
  // Base ports of the machine's own cards; empty: none.
  std::vector<uint16_t> cards{0x220};
  // A register-recording stand-in at this port instead (0: none).
  uint16_t fakeCard = 0;
  bool lowPass = false;
  std::string dosDirectory = "/nonexistent-dos-directory";
  std::map<std::string, std::vector<uint8_t>> files;  // offered in the DOS directory
  std::vector<std::string> arguments;                 // the DOS program's
  // Gives the machine a player state of its own, current whenever the
  // machine is (the host's hx::GiveOwnPlayer); null: the built-in state.
  std::function<bool(vpc::Machine&)> givePlayer;
  // Hands the player the card's port, line 0 and channel 0; off, the player
  // stays at power-on for a program to set it up.
  bool setCard = true;
};

class PlayerRig {
 public:
  PlayerRig() = default;
  ~PlayerRig();
  PlayerRig(const PlayerRig&) = delete;
  PlayerRig& operator=(const PlayerRig&) = delete;

  // Frees the song, returns the player to power-on and drops the machine.
  void Clear();

  // Builds the machine, makes it current, returns the player to power-on and
  // gives it its card at the first card's port (220h without one), line 0,
  // channel 0.
  vpc::Machine& Boot(RigOptions options = {});
  // Boots with `module` offered as TEST.S3M and loads it.
  uint8_t Load(const s3m::Module& module, RigOptions options = {});
  // Boots with `bytes` offered under `name` and loads that file.
  uint8_t LoadBytes(std::vector<uint8_t> bytes, const std::string& name = "TEST.S3M", RigOptions options = {});
  // LoadModule on the booted machine, with a length-prefixed copy of the name.
  uint8_t LoadFile(const std::string& name, uint32_t offset = 0, uint8_t useDma = 0);

  // Loads and starts on the PC timer with gain 1 and separation 24h (the
  // load must succeed and the service be installed).
  void Play(const s3m::Module& module, int8_t separation = 0x24);
  // StartPlayback on what is loaded, remembering when it started.
  void Start(uint8_t amplification = 0x30, int8_t separation = 0x24, uint8_t useCardTimer = 0);

  // Runs until the next tick has been processed (stops right after the
  // interrupt that ran it). False when no tick comes within a second.
  bool NextTick();
  void RunTicks(int n);
  // Whether the tick just processed was a row tick.
  static bool RowTick();
  // Runs until the next row tick has been processed.
  void NextRow();
  // Runs to row tick `row` of the song (counting from the first row, 0).
  void RunToRow(int row);

  // The state at time t: runs the machine until `t` after playback started
  // (after boot when nothing was started).
  void RunTo(vpc::Nanos t);

  std::unique_ptr<vpc::Machine> machine;
  std::unique_ptr<FakeCard> fake;
  vpc::Nanos startTime = 0;
};

// Cells for the writer, one order of arguments for all: channel, note,
// instrument (1-based, 0 none), command letter (0 none), parameter, volume
// (255 none).
s3m::Cell At(int channel, uint8_t note, uint8_t instrument, char command = 0, uint8_t info = 0, uint8_t volume = 255);
// Only an effect.
s3m::Cell Fx(int channel, char command, uint8_t info);
// Only a volume-column value.
s3m::Cell Vol(int channel, uint8_t volume);

}  // namespace testing_support
