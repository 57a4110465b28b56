// The fuzz targets' entry functions. Each takes one input, runs it on the
// shared machine and aborts with a message on the first broken invariant;
// the libFuzzer programs and the replay program call them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Loads the bytes as a module file and checks the song the readers leave.
int ReadTarget(const uint8_t* data, size_t size);
// Loads the bytes, then plays a few seconds through the engine and the card.
int PlayTarget(const uint8_t* data, size_t size);

}  // namespace fuzz
