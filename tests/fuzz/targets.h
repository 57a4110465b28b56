// The fuzz targets' entry functions. Each takes one input, runs it on the
// shared machine and aborts with a message on the first broken invariant;
// the libFuzzer programs and the replay program call them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Loads the bytes as a module file and checks the song the readers leave.
int ReadTarget(const uint8_t* data, size_t size);
// Loads the bytes, then plays them through the engine and the card for a
// fraction of a second or until the song wraps or falls silent (the fuzzer's
// pace), or as set below.
int PlayTarget(const uint8_t* data, size_t size);
// The longest a play lasts, in virtual nanoseconds, and whether it ends
// early at the song's wrap or silence.
void SetPlayTime(int64_t nanoseconds, bool untilWrapOrSilence);

}  // namespace fuzz
