// The reader target: arbitrary bytes as a module file, loaded through the
// machine's DOS (by DMA or programmed I/O, as the size says). What the
// load leaves must be walkable, the file closed, and releasing the song must
// give back all memory.
#include "player/loading/song.h"
#include "player/player.h"
#include "tests/fuzz/rig.h"
#include "tests/fuzz/targets.h"

namespace fuzz {

int ReadTarget(const uint8_t* data, size_t size) {
  const bool dma = UploadsByDma(data, size);
  vpc::Machine& m = Begin(data, size);
  const uint16_t before = m.dos().LargestFree();
  const uint8_t result = LoadInput(dma);
  Check(result == kLoadOk || result == kLoadOutOfMemory || result == kLoadUnknownFormat || result == kLoadReadFailed ||
            result == kLoadDamagedSample || result == kLoadInContainer,
        "unexpected load result");
  Check(m.dos().OpenFiles() == 0, "file left open");
  if (result != kLoadOk) Check(GetModuleBytes() == 0, "failed load reports module bytes");
  if (result == kLoadOutOfMemory || result == kLoadUnknownFormat || result == kLoadDamagedSample ||
      result == kLoadInContainer)
    Check(m.dos().LargestFree() == before, "failed load kept memory");
  CheckSong();
  FreeModule();
  Check(m.dos().LargestFree() == before, "memory not given back");
  return 0;
}

}  // namespace fuzz
