// What the libFuzzer entries share: the target chosen once from the kind
// and the HX_FUZZ_FORMAT environment variable.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fuzz/formats.h"

namespace fuzz {

inline Target& FuzzTarget() {
  static Target target;
  return target;
}

inline int ChooseFuzzTarget(const char* kind) {
  const char* format = std::getenv("HX_FUZZ_FORMAT");
  const std::string name = format != nullptr && *format != 0 ? std::string(kind) + "-" + format : kind;
  if (!ChooseTarget(name, FuzzTarget())) {
    std::fprintf(stderr, "fuzz: no target %s\n", name.c_str());
    std::exit(2);
  }
  return 0;
}

inline int RunFuzzTarget(const uint8_t* data, size_t size) { return RunTarget(FuzzTarget(), data, size); }

}  // namespace fuzz
