// The song compiler's outputs from a score: the module, the timeline of its
// orders and the samples as sound files.
#pragma once

#include <string>

#include "tools/s3m/s3m_writer.h"
#include "tools/song/score.h"

namespace song {

// Plays the order list through speeds, tempos, breaks, jumps and loops and
// prints where each order starts.
void PrintTimeline(const Score& score);
// Writes each instrument's sample as an 8-bit WAV file in `dir`.
bool WriteSampleFiles(const s3m::Module& m, const std::string& dir, std::string* error);
// The module of a score, samples synthesised; throws ScoreError.
s3m::Module BuildModule(const Score& score);

}  // namespace song
