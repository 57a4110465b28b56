// The player's operations for its host: card set-up, loading and release.
#include <cstring>

#include "player/device/card.h"
#include "player/loading/loader.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"

// Passes the host's card settings and load requests on to the shared player state and the loader.
// The setters change CardConfig, whereas GetCardBase reads the port base held in GusPorts.
uint16_t GetCardBase() { return player->GusPorts.base; }
void SetCardIrq(uint8_t irq) { player->CardConfig.irqLine = irq; }
void SetCardDma(uint8_t dma) { player->CardConfig.dmaChannel = dma; }
void SetCardBase(uint16_t base) { player->CardConfig.basePort = base; }

uint8_t LoadModule(const uint8_t* name, uint32_t fileOffset, uint8_t useDma) {
  player->CardConfig.dmaUpload = useDma;
  if (player->CardConfig.dmaChannel == 0) player->CardConfig.dmaUpload = 0;
  player->fileBase = fileOffset;
  char path[256];
  uint8_t length = name != nullptr ? name[0] : 0;
  // The name starts with its length byte; at most 255 characters plus the terminator fill path
  // exactly.
  if (length > 0) std::memcpy(path, name + 1, length);
  path[length] = 0;
  return static_cast<uint8_t>(LoadModuleFile(path));
}

void FreeModule() {
  StopPlayback();
  FreeSongBlocks();
}
