// halvex-play: the module player's own host program.
#pragma once

#include <string>
#include <vector>

namespace hx {

int HalvexPlayMain(const std::vector<std::string>& args);

}  // namespace hx
