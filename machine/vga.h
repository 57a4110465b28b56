// The VGA: video memory in the machine's memory (A000h and B800h), the DAC,
// input status 1 with retrace timing, the CRT controller and frame composition.
//
// Timing (modes 13h and 03h alike): a 25.175 MHz dot clock, 800 dots a scan
// line, 449 scan lines a frame (70.086 frames a second). Each frame begins
// with its 400 displayed lines (each 640 dots drawn, 160 blanked), then the
// vertical blank; the vertical retrace takes lines 412 and 413. The beam runs
// from power-on, unaffected by mode sets.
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
  // Beam geometry.
  static constexpr uint64_t kDotsPerLine = 800;
  static constexpr uint64_t kLinesPerFrame = 449;
  static constexpr uint64_t kDotsPerFrame = kDotsPerLine * kLinesPerFrame;
  static constexpr uint64_t kDisplayDots = 640;   // drawn dots of a line
  static constexpr uint64_t kDisplayLines = 400;  // drawn lines of a frame
  static constexpr uint64_t kRetraceFirstLine = 412;
  static constexpr uint64_t kRetraceLines = 2;
  // One dot is kDotNumerator / kDotDenominator ns (25.175 MHz).
  static constexpr uint64_t kDotNumerator = 40000;
  static constexpr uint64_t kDotDenominator = 1007;

  // Input status 1 bits.
  static constexpr uint8_t kStatusBlank = 0x01;
  static constexpr uint8_t kStatusRetrace = 0x08;

  explicit Vga(Machine& machine);
  ~Vga() override;
  Vga(const Vga&) = delete;
  Vga& operator=(const Vga&) = delete;
  void Reset();

  // BIOS video service 00h (modes 03h and 13h).
  void SetMode(uint8_t mode);
  uint8_t Mode() const { return mode_; }

  // Called at the start of each frame's display; the frame is composed only
  // when a listener is set and asks for it (`wantFrame` returns true; no
  // filter means every frame).
  using FrameListener = std::function<void(const Frame&)>;
  using FrameFilter = std::function<bool(uint64_t number, Nanos time)>;
  void SetFrameListener(FrameListener listener, FrameFilter wantFrame = nullptr);

  // The picture as it would show now.
  void ComposeNow(Frame& out) const;

  // What a mode 13h picture is made of, kept by a host to compose it later
  // (the same picture ComposeNow gives at the moment it was saved).
  struct GraphicsState {
    std::vector<uint8_t> memory;  // the 64 KiB at A000h
    uint8_t dac[768] = {};
    uint8_t pelMask = 0xFF;
    uint8_t register9 = 0;
  };
  void SaveGraphics(GraphicsState& out) const;
  static void ComposeGraphics(const GraphicsState& state, Frame& out);
  // The same picture a scan line at a time (320 RGB pixels): the colours
  // the DAC gives each index, then any of the 400 scan lines.
  static constexpr uint32_t kGraphicsWidth = 320;
  struct ScanLineColours {
    uint8_t rgb[256][3];
  };
  static void MakeScanLineColours(const uint8_t* dac, uint8_t pelMask, ScanLineColours& out);
  static void ComposeScanLine(const uint8_t* vram, const ScanLineColours& colours, uint8_t register9, int scanLine,
                              uint8_t* rgb);
  // The pixel row a scan line shows with a maximum-scan-line register.
  static uint32_t PixelRowOf(uint8_t register9, int scanLine);

  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;

  // ---- state, for hosts and tests (no time passes)
  uint8_t Register9() const { return crtc_[9]; }
  uint8_t PelMask() const { return pelMask_; }
  uint8_t CrtcRegister(uint8_t index) const { return index < kCrtcCount ? crtc_[index] : 0; }
  uint8_t CrtcIndex() const { return crtcIndex_; }
  // The DAC: 256 entries of red, green, blue, 6 bits each.
  const uint8_t* Dac() const { return dac_; }
  void SetDac(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
  // Input status 1 as it reads at a time (bits 3 and 0).
  static uint8_t StatusAt(Nanos time);
  uint8_t Status() const;
  // Frames whose display has started, counting the one at power-on.
  uint64_t FrameCount() const { return framesStarted_; }
  // Vertical retraces begun at or before a time / now.
  static uint64_t RetracesBefore(Nanos time);
  uint64_t RetraceCount() const;
  // When frame n's display starts and retrace n begins.
  static Nanos FrameStart(uint64_t n);
  static Nanos RetraceStart(uint64_t n);
  // The first time after `time` at which input status 1 changes.
  static Nanos NextStatusChange(Nanos time);
  // The first time at or after `time` at which (status & mask) == want;
  // kNever when it never is.
  static Nanos FirstStatusMatch(Nanos time, uint8_t mask, uint8_t want);
  static constexpr uint16_t kInputStatusPort = 0x3DA;

 private:
  static constexpr uint8_t kCrtcCount = 25;
  static void OnFrameEvent(void* owner, Nanos due);
  void FrameStarted(Nanos due);
  void ComposeGraphics(Frame& out) const;
  static void ComposeGraphics(const uint8_t* vram, const uint8_t* dac, uint8_t pelMask, uint8_t register9, Frame& out);
  void ComposeText(Frame& out) const;
  void LoadDefaultPalette();

  Machine& machine_;
  uint8_t mode_ = 0x03;
  uint8_t dac_[768] = {};
  uint8_t writeIndex_ = 0;
  uint8_t writeComponent_ = 0;
  uint8_t writeLatch_[3] = {};
  uint8_t readIndex_ = 0;
  uint8_t readComponent_ = 0;
  bool dacReadMode_ = false;
  uint8_t pelMask_ = 0xFF;
  uint8_t crtcIndex_ = 0;
  uint8_t crtc_[kCrtcCount] = {};
  uint8_t miscOutput_ = 0x67;
  Event frameEvent_;
  uint64_t nextFrame_ = 0;
  uint64_t framesStarted_ = 0;
  FrameListener listener_;
  FrameFilter filter_;
  Frame frame_;  // reused between frames
};

}  // namespace vpc
