// halvex-play run in the test's own process, for the host tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/play/play.h"
#include "machine/machine.h"
#include "player/player.h"
#include "tools/s3m/s3m_writer.h"

namespace hosttest {

// What a run ended with and wrote.
struct Outcome {
  int code;
  std::string out;
  std::string err;
};

inline Outcome Play(const std::vector<std::string>& args) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = hx::HalvexPlayMain(args);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  return Outcome{code, out, err};
}

// A file of the given bytes.
inline void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A looped square wave of 1000 samples, 20 to a period: the fixture songs'
// instrument.
inline s3m::Instrument LoopedSquare() {
  s3m::Instrument in;
  in.name = "square";
  in.data.resize(1000);
  for (size_t i = 0; i < in.data.size(); ++i) in.data[i] = (i / 10) % 2 ? 0xC0 : 0x40;
  in.loop = true;
  in.loopEnd = 1000;
  return in;
}

// The machine's card answers the player's probe (the tests that need it
// are skipped where it does not).
inline bool CardAnswers() {
  vpc::Machine m{vpc::MachineConfig{}};
  m.MakeCurrent();
  return DetectCard() == 0;
}

}  // namespace hosttest
