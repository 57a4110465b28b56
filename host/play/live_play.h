// halvex-play's play mode: the files in turn on the audio device, each
// through the player library, paced by the device (or by the clock without
// one), with the live display and the keys on a terminal.
#pragma once

#include "host/play/describe.h"
#include "host/play/play_options.h"

namespace hx {

// Plays every file of the options in turn (shuffled, repeated, as they
// ask); 0, 1 when any file failed, or the exit code of a stop signal.
int PlayAll(const PlayOptions& o, const InputNames& inputs);

}  // namespace hx
