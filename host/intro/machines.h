// Several machines in one process, each with a player of its own.
#pragma once

#include "machine/machine.h"

namespace hx {

// Gives the machine a player of its own: a player state made current with the
// machine and released with it. Returns false when memory runs out.
bool GiveOwnPlayer(vpc::Machine& machine);

}  // namespace hx
