// One player per machine for hosts that keep several machines.
#include "host/intro/machines.h"
#include "player/player.h"

namespace hx {

namespace {

void SelectMachinePlayer(void* state) { SelectPlayerState(static_cast<PlayerState*>(state)); }

}  // namespace

bool GiveOwnPlayer(vpc::Machine& machine) {
  PlayerState* state = NewPlayerState();
  if (state == nullptr) return false;
  vpc::Machine::SetProgramStateHook(&SelectMachinePlayer);
  machine.programState = std::shared_ptr<void>(state, [](void* s) { DeletePlayerState(static_cast<PlayerState*>(s)); });
  if (vpc::Machine::Current() == &machine) SelectPlayerState(state);
  return true;
}

}  // namespace hx
