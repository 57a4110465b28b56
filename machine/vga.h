// The VGA: video memory in the machine's memory (A000h and B800h), the DAC,
// input status 1 with retrace timing, the CRT controller and frame composition.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "machine/io.h"
#include "machine/scheduler.h"

namespace vpc {

class Machine;

// A displayed picture: 8-bit RGB, row after row. 320 x 400 in mode 13h
// (one pixel per VGA pixel of each scan line), 720 x 400 in text mode.
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  uint64_t number = 0;  // frames since power-on
  Nanos time = 0;       // start of its display
  bool textMode = false;
};

class Vga : public IoDevice {
 public:
  explicit Vga(Machine& machine);
  void Reset();

  // BIOS video service 00h (modes 03h and 13h).
  void SetMode(uint8_t mode);
  uint8_t Mode() const { return mode_; }

  // Called at the start of each frame's display; the frame is composed only
  // when a listener is set and asks for it (`wantFrame` returns true).
  using FrameListener = std::function<void(const Frame&)>;
  using FrameFilter = std::function<bool(uint64_t number, Nanos time)>;
  void SetFrameListener(FrameListener listener, FrameFilter wantFrame = nullptr);

  // The picture as it would show now.
  void ComposeNow(Frame& out) const;

  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;

 private:
  Machine& machine_;
  uint8_t mode_ = 0x03;
};

}  // namespace vpc
