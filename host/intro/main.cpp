// halvex: the intro on the virtual PC.
#include <string>
#include <vector>

#include "host/intro/halvex.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return hx::HalvexMain(args);
}
