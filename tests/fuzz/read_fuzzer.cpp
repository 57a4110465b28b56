// libFuzzer entry of the reader target; HX_FUZZ_FORMAT=NAME holds it to one
// format ("read-NAME").
#include "tests/fuzz/fuzzer_entry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::ChooseFuzzTarget("read"); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::RunFuzzTarget(data, size); }
