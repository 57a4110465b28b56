// libFuzzer entry of the playing target; HX_FUZZ_FORMAT=NAME holds it to one
// format ("play-NAME").
#include "tests/fuzz/fuzzer_entry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::ChooseFuzzTarget("play"); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::RunFuzzTarget(data, size); }
