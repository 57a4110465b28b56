// halvex-play's command line: the modes, the options, the usage text.
#pragma once

#include <string>
#include <vector>

namespace hx {

enum class Mode { Play, Render, Info, Rows };

struct PlayOptions {
  Mode mode = Mode::Play;
  std::string file;
  std::string out;
  double seconds = 0;  // 0: no time limit
  int loops = 0;       // 0: not given
  bool lowPass = true;
  bool help = false;
};

std::string PlayUsage();
// On a bad command line returns false with a message for the user.
bool ParsePlayOptions(const std::vector<std::string>& args, PlayOptions& o, std::string& error);

}  // namespace hx
