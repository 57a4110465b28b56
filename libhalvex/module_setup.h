// A module loaded as a DOS program would do it (the card found and set up,
// then the file read), and the names it holds; for halvex-play and for the
// page's module player.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace hx
