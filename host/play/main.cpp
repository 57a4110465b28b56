// halvex-play: the module player on the virtual PC.
#include <string>
#include <vector>

#include "host/play/play.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return hx::HalvexPlayMain(args);
}
