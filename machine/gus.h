// The sound card: GF1 synthesiser with 32 voices and 1 MiB of DRAM.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "machine/dma.h"
#include "machine/io.h"
#include "machine/scheduler.h"

namespace vpc {

class Machine;

class Gus : public IoDevice, public DmaClient {
 public:
  Gus(Machine& machine, uint16_t base);
  void Reset();  // power-on state
  uint16_t Base() const { return base_; }

  // Output: interleaved stereo 16-bit frames at 44 100 Hz, delivered in
  // blocks as virtual time passes.
  static constexpr int kOutputRate = 44100;
  using AudioSink = std::function<void(const int16_t* stereo, size_t frames)>;
  void SetAudioSink(AudioSink sink);
  void SetLowPass(bool on);
  void FlushAudio();  // renders everything up to the current time

  // Card memory, for tests and tools.
  std::vector<uint8_t>& Dram() { return dram_; }

  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;
  void Out16(uint16_t port, uint16_t value) override;

  void DmaWrite(const uint8_t* data, uint32_t bytes) override;
  void DmaTerminalCount() override;

 private:
  Machine& machine_;
  uint16_t base_;
  std::vector<uint8_t> dram_;
};

}  // namespace vpc
