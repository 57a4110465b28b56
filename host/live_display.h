// halvex-play's live display on a terminal: the song's place and every used
// channel's note, instrument, effect and level, redrawn in place.
#pragma once

#include <string>
#include <vector>

namespace hx {

// The display's lines for the song playing now, without terminal controls.
std::vector<std::string> DisplayLines(const std::string& name, bool paused);

class LiveDisplay {
 public:
  explicit LiveDisplay(bool active) : active_(active) {}
  ~LiveDisplay();
  LiveDisplay(const LiveDisplay&) = delete;
  LiveDisplay& operator=(const LiveDisplay&) = delete;
  void Draw(const std::string& name, bool paused);

 private:
  bool active_;
  int lines_ = 0;
};

}  // namespace hx
