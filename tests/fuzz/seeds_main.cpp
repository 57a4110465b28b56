// Writes the fuzz targets' seed modules into a directory.
#include <cstdio>
#include <string>

#include "tests/fuzz/seeds.h"

// Stores each seed module as its own file in the directory given, which must already exist. A
// failed open ends the run; a failed write or close is reported and the remaining seeds still
// follow. Buffered bytes may fail only at fclose.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (const fuzz::Seed& s : fuzz::MakeSeeds()) {
    const std::string path = std::string(argv[1]) + "/" + s.name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
      std::perror(path.c_str());
      return 1;
    }
    const bool written = std::fwrite(s.bytes.data(), 1, s.bytes.size(), f) == s.bytes.size();
    if (std::fclose(f) != 0 || !written) {
      std::fprintf(stderr, "%s: write failed\n", path.c_str());
      status = 1;
    }
  }
  return status;
}
