// Dry runs: the song moved by the host instead of the timer, without the card.
#include "player/engine/service.h"
#include "player/engine/state.h"
#include "player/player.h"
#include "player/state.h"

void EnableDryRun(uint8_t flag) {
  EngineStateRecord& e = player->EngineState;
  e.dryRun = e.installed && (flag == kDryRunWhole || flag == kDryRunTiming) ? flag : kDryRunOff;
  // Any channel may hold a timing effect's tick part until the next row
  // step counts them.
  if (e.dryRun == kDryRunTiming) e.timingTickChannels = 0xFFFF;
}

uint32_t GetInterruptsToTick() { return InterruptsToTick(); }

void RunInterrupts(uint32_t count) {
  const EngineStateRecord& e = player->EngineState;
  if (e.dryRun == kDryRunOff || e.installed != 1 || e.paused == 1) return;
  player->cardDetached = 1;
  if (e.dryRun == kDryRunTiming) PassTimingInterrupts(count);
  else PassInterrupts(count);
  player->cardDetached = 0;
}

void RunInterruptsToRowStep(uint32_t count) {
  const EngineStateRecord& e = player->EngineState;
  if (e.dryRun != kDryRunTiming || e.installed != 1 || e.paused == 1) return;
  player->cardDetached = 1;
  PassTimingInterrupts(count, true);
  player->cardDetached = 0;
}
