// A quick mix of a module, for checking the song's levels and timing without
// the player: notes, volumes and the common effects, mixed at 44.1 kHz.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/s3m/s3m_writer.h"

namespace song {

struct PreviewStats {
  double seconds = 0;    // length rendered
  int peak = 0;          // highest absolute sample value
  uint32_t clipped = 0;  // samples that hit the limits
};

// Renders `seconds` of the module as interleaved stereo 16-bit frames.
std::vector<int16_t> RenderPreview(const s3m::Module& module, double seconds, PreviewStats* stats);

// Writes the frames as a 44.1 kHz stereo WAV file, whole or not at all.
bool WriteWav(const std::string& path, const std::vector<int16_t>& frames, std::string* error);

}  // namespace song
