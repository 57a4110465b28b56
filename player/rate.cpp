// The nominal rate of the interrupt count.
#include "player/engine/state.h"
#include "player/player.h"
#include "player/state.h"

uint16_t GetInterruptRate() { return player->EngineState.InterruptRate; }
