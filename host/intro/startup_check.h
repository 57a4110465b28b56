// What the host tells the user about the DOS program's start-up, which checks
// nothing itself: settings that name a base port, interrupt line or DMA
// channel where the PC's card is not, and a song in the DOS folder that did
// not load. Messages go to the standard error.
#pragma once

#include <ostream>
#include <string>

#include "machine/machine.h"

namespace hx {

class StartUpCheck {
 public:
  StartUpCheck(vpc::Machine& machine, std::ostream& out) : machine_(machine), out_(out) {}
  // At each frame's start: checks once, when the start-up is over (the
  // program has switched to graphics).
  void Frame();
  // After the run, for a program that ended before (the settings only).
  void Finish();
  bool Done() const { return done_; }

 private:
  // started: the start-up is over (else the program ended during it).
  void CheckSettings(bool started);
  // Says why when a song from the DOS folder did not load.
  bool SongLoaded();
  vpc::Machine& machine_;
  std::ostream& out_;
  bool done_ = false;
};

// The file the DOS program's `name` opens in `folder`, as DOS finds it (the
// exact name first, else the same name in another case); empty when none.
std::string FindDosFile(const std::string& folder, const std::string& name);

}  // namespace hx
