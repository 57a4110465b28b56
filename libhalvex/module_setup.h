// A module loaded as a DOS program would do it (the card found and set up,
// then the file read), and the names it holds; for halvex-play and for the
// page's module player.
#pragma once

#include <cstdint>
#include <string>

#include "machine/machine.h"
#include "platform/platform.h"

namespace hx {

// A name of up to `n` characters at `at`: printable ones as they are, others
// as dots, the padding spaces at its end cut.
std::string NameAt(FarPtr at, int n);
// The song's name (28 characters at the most).
std::string SongName();

struct LoadOutcome {
  bool card = true;    // false: no card answered, nothing was loaded
  uint8_t result = 0;  // the player's load result (kLoadOk: loaded)
};

// Finds the card, sets its line, channel and base, and loads `dosName` from
// the DOS folder, in the exact mode or not, telling the player which card of
// the family the machine has (laterCard: the 16 MiB one; the machine must
// have been made with it).
LoadOutcome SetUpAndLoad(const std::string& dosName, bool exact, bool laterCard = false);

// The level of a player program's output for the loaded song, in dB against
// the card's own sum: the headroom the peer players give a song of its
// format and channel count (the card plays every voice at full scale, and
// several voices at once go past it), and the song's own mixing volume
// where it has one (48 is the trackers' usual).
double SongOutputLevelDb();
// The machine's card at that level raised by `gainDb`, its output limited
// softly short of full scale.
void SetSongOutputLevel(vpc::Machine& machine, double gainDb);

}  // namespace hx
