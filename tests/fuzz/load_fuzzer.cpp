// Loads arbitrary bytes as a module file through the machine's DOS (by DMA
// or programmed I/O), then checks that the song it leaves can be walked and that
// releasing it gives back all memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/machine.h"
#include "player/device/card.h"
#include "player/device/upload.h"
#include "player/loading/loader.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "load_fuzzer: %s\n", what);
    std::abort();
  }
}

// Every packed pattern holds 64 row ends inside the pattern bytes.
void WalkPatterns() {
  if (player->SongHeader.patternCount == 0) return;
  uint32_t start = FarToLinear(player->SongHeader.patternTable[0]);
  for (uint16_t p = 0; p < player->SongHeader.patternCount; ++p) {
    FarPtr ptr = player->SongHeader.patternTable[p];
    if (ptr.segment == 0) continue;
    Check(ptr.offset < 16, "pattern pointer not normalised");
    const uint8_t* data = FarToHost(ptr);
    uint32_t limit = start + player->SongHeader.patternBytes - FarToLinear(ptr);
    uint32_t pos = 0;
    for (int row = 0; row < 64; ++row) {
      for (;;) {
        Check(pos < limit, "packed pattern runs past its block");
        uint8_t lead = data[pos++];
        if (lead == 0) break;
        if (lead & kPackNoteInstrument) pos += 2;
        if (lead & kPackEffect) {
          Check(pos < limit, "effect byte past the block");
          uint8_t e = data[pos++];
          Check((e & kPackEffectMask) <= 0x26 || (e & kPackEffectMask) == kNoEffect, "unknown effect code");
          if (e & kPackParameter) ++pos;
        }
        if (lead & kPackVolume) ++pos;
      }
    }
  }
  Check(player->SongHeader.usedChannels <= 32, "usedChannels above 32");
  Check(player->SongHeader.songLength <= 256, "songLength above 256");
}

void WalkSamples() {
  for (uint16_t i = 0; i < player->SongHeader.instrumentCount; ++i) {
    InstrumentRecord* r = InstrumentAt(i);
    Check(r != nullptr, "instrument record missing");
    for (uint8_t j = 0; j < r->sampleCount; ++j) {
      const SampleHeader& h = SamplesOf(r)[j];
      Check(h.cardAddress + h.sampleEnd < kCardMemorySize || h.sampleEnd == 0, "sample beyond the card");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Odd sizes upload by DMA, even ones by programmed I/O.
  {
    uint8_t useDma = size & 1;
    vpc::MachineConfig config;
    config.gusBases = {0x220};
    config.dosDirectory = "/nonexistent-dos-directory";
    config.builtinFiles["FUZZ.S3M"] = std::vector<uint8_t>(data, data + size);
    vpc::Machine m(config);
    m.MakeCurrent();
    ClearSong();
    player->CardConfig.basePort = 0x220;
    player->CardConfig.dmaChannel = 1;
    player->CardConfig.irqLine = 5;
    player->CardConfig.dmaPrimed = 0;
    player->patternBlock = 0;
    uint16_t before = m.dos().LargestFree();
    const uint8_t name[] = {8, 'F', 'U', 'Z', 'Z', '.', 'S', '3', 'M'};
    uint8_t result = LoadModule(name, 0, useDma);
    Check(result == 0 || result == 3 || result == 4 || result == 6, "unexpected load result");
    Check(m.dos().OpenFiles() == 0, "file left open");
    WalkPatterns();
    WalkSamples();
    FreeModule();
    Check(m.dos().LargestFree() == before, "memory not given back");
  }
  return 0;
}
