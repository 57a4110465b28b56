// A machine with one card at 220h and helpers that drive it through its ports.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "machine/machine.h"

namespace gus_test {

constexpr uint16_t kBase = 0x220;

inline vpc::MachineConfig CardConfig(std::vector<uint16_t> bases = {kBase}) {
  vpc::MachineConfig c;
  c.gusBases = std::move(bases);
  c.lowPass = false;
  return c;
}

struct Rig {
  explicit Rig(vpc::MachineConfig config = CardConfig()) : m(std::move(config)), gus(*m.gus()) {
    m.MakeCurrent();
    gus.SetAudioSink([this](const int16_t* s, size_t n) {
      audio.insert(audio.end(), s, s + 2 * n);
      blocks.push_back(n);
    });
  }

  void Write8(uint8_t reg, uint8_t value) {
    m.Out8(kBase + 0x103, reg);
    m.Out8(kBase + 0x105, value);
  }
  void Write16(uint8_t reg, uint16_t value) {
    m.Out8(kBase + 0x103, reg);
    m.Out16(kBase + 0x104, value);
  }
  uint8_t Read8(uint8_t reg) {
    m.Out8(kBase + 0x103, reg);
    return m.In8(kBase + 0x105);
  }
  uint16_t Read16(uint8_t reg) {
    m.Out8(kBase + 0x103, reg);
    return m.In16(kBase + 0x104);
  }
  void Voice(uint8_t v) { m.Out8(kBase + 0x102, v); }
  void Poke(uint32_t address, uint8_t value) {
    Write16(0x43, static_cast<uint16_t>(address));
    Write8(0x44, static_cast<uint8_t>(address >> 16));
    m.Out8(kBase + 0x107, value);
  }
  uint8_t Peek(uint32_t address) {
    Write16(0x43, static_cast<uint16_t>(address));
    Write8(0x44, static_cast<uint8_t>(address >> 16));
    return m.In8(kBase + 0x107);
  }
  // Voice address registers for a byte address (9-bit fraction below).
  void Address(uint8_t highReg, uint32_t address, uint16_t fraction = 0) {
    Write16(highReg, static_cast<uint16_t>((address >> 7) & 0x1FFF));
    Write16(static_cast<uint8_t>(highReg + 1), static_cast<uint16_t>(((address & 0x7F) << 9) | (fraction & 0x1FF)));
  }
  // Runs the synthesiser with its output on, `voices` active.
  void Start(int voices = 14) {
    Write8(0x4C, 0);
    Write8(0x4C, 3);
    Write8(0x0E, static_cast<uint8_t>((voices - 1) | 0xC0));
    m.Out8(kBase, 0x09);  // line output on, latches enabled
  }
  // A looped voice at full pan `pan` and volume `volume` (12-bit).
  void PlayLoop(uint8_t v, uint32_t start, uint32_t end, uint16_t fc, uint16_t volume, uint8_t pan = 7,
                uint8_t mode = 0x08) {
    Voice(v);
    Write8(0x00, 3);
    Write8(0x0D, 3);
    Address(0x02, start);
    Address(0x04, end);
    Address(0x0A, start);
    Write16(0x01, fc);
    Write16(0x09, static_cast<uint16_t>(volume << 4));
    Write8(0x0C, pan);
    Write8(0x00, mode);
  }
  // Writes an 8-bit register straight to the card, without the port's
  // time; returns the frames rendered before the write took effect.
  uint64_t WriteNow(uint8_t reg, uint8_t value) {
    gus.FlushAudio();  // the card renders when asked: bring the count to the present
    gus.Out8(kBase + 0x103, reg);
    gus.Out8(kBase + 0x105, value);
    return gus.FramesRendered();
  }
  // Lets time pass until exactly `frame` output frames are rendered.
  void RunToFrame(uint64_t frame) {
    m.RunUntil(static_cast<vpc::Nanos>((frame * 1'000'000'000ull + vpc::Gus::kOutputRate - 1) / vpc::Gus::kOutputRate));
    gus.FlushAudio();
  }
  // Lets `seconds` of virtual time pass and returns the frames rendered
  // meanwhile (interleaved left, right).
  std::vector<int16_t> Listen(double seconds) {
    gus.FlushAudio();
    audio.clear();
    m.Spend(static_cast<vpc::Nanos>(seconds * 1e9));
    gus.FlushAudio();
    return audio;
  }

  vpc::Machine m;
  vpc::Gus& gus;
  std::vector<int16_t> audio;
  std::vector<size_t> blocks;
};

// One side of interleaved stereo.
inline std::vector<double> Side(const std::vector<int16_t>& stereo, int side) {
  std::vector<double> out;
  for (size_t i = side; i < stereo.size(); i += 2) out.push_back(stereo[i]);
  return out;
}

// Frequency by upward zero crossings, interpolated, over the whole signal.
inline double Pitch(const std::vector<double>& x, double rate) {
  double first = -1, last = -1;
  int count = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      double t = (i - 1) + (-x[i - 1]) / (x[i] - x[i - 1]);
      if (first < 0) first = t;
      else ++count;
      last = t;
    }
  }
  if (count == 0) return 0;
  return count * rate / (last - first);
}

inline double Rms(const std::vector<double>& x) {
  double s = 0;
  for (double v : x) s += v * v;
  return x.empty() ? 0 : std::sqrt(s / x.size());
}

}  // namespace gus_test
