// Seed modules for the fuzz targets, built with the fixture writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

struct Seed {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<Seed> MakeSeeds();

}  // namespace fuzz
