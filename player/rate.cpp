// The nominal rate of the interrupt count.
#include "player/engine/state.h"
#include "player/player.h"

uint16_t GetInterruptRate() { return EngineState.InterruptRate; }
