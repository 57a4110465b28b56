// A sound file's samples as 16-bit values, channels interleaved; empty when
// the file cannot be read.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hosttest {

inline std::vector<int16_t> ReadSoundSamples(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return {};
  std::vector<int16_t> samples(static_cast<size_t>(info.frames * info.channels));
  sf_readf_short(f, samples.data(), info.frames);
  sf_close(f);
  return samples;
}

}  // namespace hosttest
