// libFuzzer entry of the playing target.
#include "tests/fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::PlayTarget(data, size); }
