// The player's state record, its power-on values, and the choice of the
// current one.
#include "player/state.h"

#include <new>

#include "player/player.h"

namespace {

constinit PlayerState builtInState = PowerOnPlayerState();

}  // namespace

constinit thread_local PlayerState* player = &builtInState;

void ResetPlayer() { *player = PowerOnPlayerState(); }

PlayerState* NewPlayerState() { return new (std::nothrow) PlayerState(PowerOnPlayerState()); }

void DeletePlayerState(PlayerState* state) {
  if (state == nullptr) return;
  if (player == state) player = &builtInState;
  delete state;
}

void SelectPlayerState(PlayerState* state) { player = state != nullptr ? state : &builtInState; }

PlayerState* CurrentPlayerState() { return player; }
