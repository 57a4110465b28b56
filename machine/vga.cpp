#include "machine/vga.h"

#include <cstring>

#include "machine/machine.h"
#include "machine/textfont.h"

namespace vpc {

namespace {

constexpr uint32_t kGraphicsBase = 0xA0000;
constexpr uint32_t kTextBase = 0xB8000;
constexpr int kTextColumns = 80;
constexpr int kTextRows = 25;
constexpr int kCellWidth = 9;
constexpr int kCellHeight = 16;

// CRT controller registers as the BIOS programs them.
constexpr uint8_t kCrtcMode13[25] = {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x9C, 0x0E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF};
constexpr uint8_t kCrtcMode03[25] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
                                     0x00, 0x00, 0x00, 0x9C, 0x0E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};

// The 16 text colours (6-bit components).
constexpr uint8_t kTextColours[16][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
    {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};

constexpr uint8_t kGreyRamp[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};

// The five steps of each of the nine hue runs: three intensities, each at
// three saturations.
constexpr uint8_t kHueSteps[9][5] = {{0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
                                     {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
                                     {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};

// The 24 hues, blue over magenta, red, yellow, green and cyan back to blue,
// as step numbers of red, green and blue.
constexpr uint8_t kHues[24][3] = {{0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3},
                                  {4, 0, 2}, {4, 0, 1}, {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0},
                                  {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0}, {0, 4, 0}, {0, 4, 1},
                                  {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};

inline uint8_t Widen(uint8_t c) { return static_cast<uint8_t>((c << 2) | (c >> 4)); }

// The dot the beam is on at a time (the dot whose interval holds it).
inline uint64_t DotAt(Nanos t) {
  uint64_t q = t / Vga::kDotNumerator;
  uint64_t r = t % Vga::kDotNumerator;
  return q * Vga::kDotDenominator + r * Vga::kDotDenominator / Vga::kDotNumerator;
}

// The first time at which the beam is on a dot.
inline Nanos DotStart(uint64_t dot) {
  uint64_t q = dot / Vga::kDotDenominator;
  uint64_t r = dot % Vga::kDotDenominator;
  return q * Vga::kDotNumerator + (r * Vga::kDotNumerator + Vga::kDotDenominator - 1) / Vga::kDotDenominator;
}

inline uint8_t StatusOfDot(uint64_t dot) {
  uint64_t line = (dot / Vga::kDotsPerLine) % Vga::kLinesPerFrame;
  uint64_t x = dot % Vga::kDotsPerLine;
  uint8_t s = 0;
  if (line >= Vga::kDisplayLines || x >= Vga::kDisplayDots) s |= Vga::kStatusBlank;
  if (line >= Vga::kRetraceFirstLine && line < Vga::kRetraceFirstLine + Vga::kRetraceLines) s |= Vga::kStatusRetrace;
  return s;
}

}  // namespace

Vga::Vga(Machine& machine) : machine_(machine) {
  frameEvent_.callback = &Vga::OnFrameEvent;
  frameEvent_.owner = this;
}

Vga::~Vga() { machine_.Clock().Disarm(frameEvent_); }

void Vga::Reset() {
  mode_ = 0x03;
  std::memcpy(crtc_, kCrtcMode03, sizeof crtc_);
  crtcIndex_ = 0;
  writeIndex_ = writeComponent_ = readIndex_ = readComponent_ = 0;
  dacReadMode_ = false;
  pelMask_ = 0xFF;
  miscOutput_ = 0x67;
  LoadDefaultPalette();
  // The beam runs from power-on: the next frame to start is the one due
  // at or after the present moment.
  Nanos now = machine_.Clock().Now();
  uint64_t n = now / FrameStart(1);
  while (FrameStart(n) < now) ++n;
  nextFrame_ = n;
  framesStarted_ = n;
  machine_.Clock().Arm(frameEvent_, FrameStart(nextFrame_));
}

void Vga::LoadDefaultPalette() {
  for (int i = 0; i < 16; ++i)
    SetDac(static_cast<uint8_t>(i), kTextColours[i][0], kTextColours[i][1], kTextColours[i][2]);
  for (int i = 0; i < 16; ++i) SetDac(static_cast<uint8_t>(16 + i), kGreyRamp[i], kGreyRamp[i], kGreyRamp[i]);
  for (int run = 0; run < 9; ++run) {
    for (int h = 0; h < 24; ++h) {
      const uint8_t* steps = kHueSteps[run];
      SetDac(static_cast<uint8_t>(32 + run * 24 + h), steps[kHues[h][0]], steps[kHues[h][1]], steps[kHues[h][2]]);
    }
  }
  for (int i = 248; i < 256; ++i) SetDac(static_cast<uint8_t>(i), 0, 0, 0);
}

void Vga::SetDac(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  dac_[index * 3 + 0] = red & 0x3F;
  dac_[index * 3 + 1] = green & 0x3F;
  dac_[index * 3 + 2] = blue & 0x3F;
}

void Vga::SetMode(uint8_t mode) {
  if (mode == 0x13) {
    std::memset(machine_.At(kGraphicsBase), 0, 0x10000);
    std::memcpy(crtc_, kCrtcMode13, sizeof crtc_);
    miscOutput_ = 0x63;
  } else if (mode == 0x03) {
    uint8_t* text = machine_.At(kTextBase);
    for (int i = 0; i < 0x4000; ++i) {
      text[2 * i] = 0x20;
      text[2 * i + 1] = 0x07;
    }
    std::memcpy(crtc_, kCrtcMode03, sizeof crtc_);
    miscOutput_ = 0x67;
    machine_.console().Home();
  } else {
    return;  // the BIOS ignores modes it does not know
  }
  mode_ = mode;
  writeIndex_ = writeComponent_ = readIndex_ = readComponent_ = 0;
  dacReadMode_ = false;
  pelMask_ = 0xFF;
  LoadDefaultPalette();
}

void Vga::SetFrameListener(FrameListener listener, FrameFilter wantFrame) {
  listener_ = std::move(listener);
  filter_ = std::move(wantFrame);
}

// ---------------------------------------------------------------- timing

Nanos Vga::FrameStart(uint64_t n) { return DotStart(n * kDotsPerFrame); }

Nanos Vga::RetraceStart(uint64_t n) { return DotStart(n * kDotsPerFrame + kRetraceFirstLine * kDotsPerLine); }

uint8_t Vga::StatusAt(Nanos time) { return StatusOfDot(DotAt(time)); }

uint8_t Vga::Status() const { return StatusAt(machine_.Now()); }

uint64_t Vga::RetracesBefore(Nanos time) {
  uint64_t line = DotAt(time) / kDotsPerLine;
  uint64_t frame = line / kLinesPerFrame;
  return frame + ((line % kLinesPerFrame) >= kRetraceFirstLine ? 1 : 0);
}

uint64_t Vga::RetraceCount() const { return RetracesBefore(machine_.Now()); }

Nanos Vga::NextStatusChange(Nanos time) {
  uint64_t dot = DotAt(time);
  uint8_t now = StatusOfDot(dot);
  uint64_t lineStart = dot - dot % kDotsPerLine;
  uint64_t candidate = dot % kDotsPerLine < kDisplayDots ? lineStart + kDisplayDots : lineStart + kDotsPerLine;
  for (uint64_t i = 0; i < 2 * kLinesPerFrame + 2; ++i) {
    if (StatusOfDot(candidate) != now) return DotStart(candidate);
    uint64_t x = candidate % kDotsPerLine;
    candidate = x < kDisplayDots ? candidate - x + kDisplayDots : candidate - x + kDotsPerLine;
  }
  return DotStart(candidate);
}

namespace {

// The first dot at or after `dot` whose status, masked, is `want`; kNever
// when there is none. The status runs in stretches: each displayed line is
// drawn (0) for 640 dots and blanked (1) for 160; below them the lines are
// blanked, the two retrace lines read 9.
uint64_t FirstMatchingDot(uint64_t dot, uint8_t mask, uint8_t want) {
  constexpr uint8_t kDrawn = 0;
  constexpr uint8_t kBlanked = Vga::kStatusBlank;
  constexpr uint8_t kRetrace = Vga::kStatusBlank | Vga::kStatusRetrace;
  auto matches = [&](uint8_t status) { return (status & mask) == want; };
  if (!matches(kDrawn) && !matches(kBlanked)) {
    if (!matches(kRetrace)) return kNever;
    // Only the retrace: straight to this frame's or the next one's.
    const uint64_t frame = dot - dot % Vga::kDotsPerFrame;
    const uint64_t first = frame + Vga::kRetraceFirstLine * Vga::kDotsPerLine;
    const uint64_t last = first + Vga::kRetraceLines * Vga::kDotsPerLine;
    if (dot < first) return first;
    if (dot < last) return dot;
    return first + Vga::kDotsPerFrame;
  }
  // A drawn or a blanked stretch is never more than four stretches away.
  for (int i = 0; i < 8; ++i) {
    if (matches(StatusOfDot(dot))) return dot;
    const uint64_t frame = dot - dot % Vga::kDotsPerFrame;
    const uint64_t line = (dot - frame) / Vga::kDotsPerLine;
    const uint64_t lineStart = frame + line * Vga::kDotsPerLine;
    if (line < Vga::kDisplayLines)
      dot = dot - lineStart < Vga::kDisplayDots ? lineStart + Vga::kDisplayDots : lineStart + Vga::kDotsPerLine;
    else if (line < Vga::kRetraceFirstLine)
      dot = frame + Vga::kRetraceFirstLine * Vga::kDotsPerLine;
    else if (line < Vga::kRetraceFirstLine + Vga::kRetraceLines)
      dot = frame + (Vga::kRetraceFirstLine + Vga::kRetraceLines) * Vga::kDotsPerLine;
    else
      dot = frame + Vga::kDotsPerFrame;
  }
  return kNever;
}

}  // namespace

Nanos Vga::FirstStatusMatch(Nanos time, uint8_t mask, uint8_t want) {
  // Other bits of the port always read 0.
  if ((want & ~mask) != 0 || (want & ~(kStatusBlank | kStatusRetrace)) != 0) return kNever;
  const uint64_t dot = DotAt(time);
  const uint64_t found = FirstMatchingDot(dot, mask, want);
  if (found == kNever) return kNever;
  return found == dot ? time : DotStart(found);
}

void Vga::OnFrameEvent(void* owner, Nanos due) { static_cast<Vga*>(owner)->FrameStarted(due); }

void Vga::FrameStarted(Nanos due) {
  uint64_t number = nextFrame_++;
  framesStarted_ = nextFrame_;
  machine_.Clock().Arm(frameEvent_, FrameStart(nextFrame_));
  if (listener_ && (!filter_ || filter_(number, due))) {
    ComposeNow(frame_);
    frame_.number = number;
    frame_.time = due;
    listener_(frame_);
  }
  machine_.FrameStarted();
}

// ---------------------------------------------------------------- ports

uint8_t Vga::In8(uint16_t port) {
  switch (port) {
    case 0x3DA: return Status();
    case 0x3C6: return pelMask_;
    case 0x3C7: return dacReadMode_ ? 0x03 : 0x00;
    case 0x3C8: return writeIndex_;
    case 0x3C9: {
      uint8_t v = dac_[readIndex_ * 3 + readComponent_];
      if (++readComponent_ == 3) {
        readComponent_ = 0;
        ++readIndex_;
      }
      return v;
    }
    case 0x3CC: return miscOutput_;
    case 0x3D4: return crtcIndex_;
    case 0x3D5: return crtcIndex_ < kCrtcCount ? crtc_[crtcIndex_] : 0xFF;
    default: return 0xFF;
  }
}

void Vga::Out8(uint16_t port, uint8_t value) {
  switch (port) {
    case 0x3C6: pelMask_ = value; break;
    case 0x3C7:
      readIndex_ = value;
      readComponent_ = 0;
      dacReadMode_ = true;
      break;
    case 0x3C8:
      writeIndex_ = value;
      writeComponent_ = 0;
      dacReadMode_ = false;
      break;
    case 0x3C9:
      // The card collects red, green and blue and writes the entry with the
      // third.
      writeLatch_[writeComponent_] = value & 0x3F;
      if (++writeComponent_ == 3) {
        writeComponent_ = 0;
        SetDac(writeIndex_, writeLatch_[0], writeLatch_[1], writeLatch_[2]);
        ++writeIndex_;
      }
      break;
    case 0x3D4: crtcIndex_ = value & 0x1F; break;
    case 0x3D5:
      if (crtcIndex_ < kCrtcCount) crtc_[crtcIndex_] = value;
      break;
    default: break;
  }
}

// ---------------------------------------------------------------- pictures

void Vga::ComposeNow(Frame& out) const {
  if (mode_ == 0x13) {
    ComposeGraphics(out);
  } else {
    ComposeText(out);
  }
  out.number = framesStarted_ == 0 ? 0 : framesStarted_ - 1;
  out.time = machine_.Clock().Now();
}

void Vga::ComposeGraphics(Frame& out) const {
  ComposeGraphics(machine_.Memory() + kGraphicsBase, dac_, pelMask_, crtc_[9], out);
}

void Vga::SaveGraphics(GraphicsState& out) const {
  const uint8_t* vram = machine_.Memory() + kGraphicsBase;
  out.memory.assign(vram, vram + 0x10000);
  std::memcpy(out.dac, dac_, sizeof dac_);
  out.pelMask = pelMask_;
  out.register9 = crtc_[9];
}

void Vga::ComposeGraphics(const GraphicsState& state, Frame& out) {
  if (state.memory.size() < 0x10000) {
    out = Frame{};
    return;
  }
  ComposeGraphics(state.memory.data(), state.dac, state.pelMask, state.register9, out);
}

void Vga::ComposeGraphics(const uint8_t* vram, const uint8_t* dac, uint8_t pelMask, uint8_t register9, Frame& out) {
  constexpr int kHeight = static_cast<int>(kDisplayLines);
  out.width = static_cast<int>(kGraphicsWidth);
  out.height = kHeight;
  out.textMode = false;
  out.rgb.resize(static_cast<size_t>(kGraphicsWidth) * kHeight * 3);
  ScanLineColours colours;
  MakeScanLineColours(dac, pelMask, colours);
  for (int s = 0; s < kHeight; ++s)
    ComposeScanLine(vram, colours, register9, s, out.rgb.data() + static_cast<size_t>(s) * kGraphicsWidth * 3);
}

void Vga::MakeScanLineColours(const uint8_t* dac, uint8_t pelMask, ScanLineColours& out) {
  for (int i = 0; i < 256; ++i) {
    int e = (i & pelMask) * 3;
    out.rgb[i][0] = Widen(dac[e]);
    out.rgb[i][1] = Widen(dac[e + 1]);
    out.rgb[i][2] = Widen(dac[e + 2]);
  }
}

uint32_t Vga::PixelRowOf(uint8_t register9, int scanLine) {
  uint32_t linesPerRow = (register9 & 0x1Fu) + 1;
  if (register9 & 0x80) linesPerRow *= 2;
  return static_cast<uint32_t>(scanLine) / linesPerRow;
}

void Vga::ComposeScanLine(const uint8_t* vram, const ScanLineColours& colours, uint8_t register9, int scanLine,
                          uint8_t* rgb) {
  const uint32_t offset = PixelRowOf(register9, scanLine) * static_cast<uint32_t>(kGraphicsWidth);
  for (uint32_t x = 0; x < kGraphicsWidth; ++x) {
    const uint8_t* c = colours.rgb[vram[(offset + x) & 0xFFFF]];
    *rgb++ = c[0];
    *rgb++ = c[1];
    *rgb++ = c[2];
  }
}

void Vga::ComposeText(Frame& out) const {
  constexpr int kWidth = kTextColumns * kCellWidth;
  constexpr int kHeight = kTextRows * kCellHeight;
  out.width = kWidth;
  out.height = kHeight;
  out.textMode = true;
  out.rgb.resize(static_cast<size_t>(kWidth) * kHeight * 3);

  uint8_t colours[16][3];
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 3; ++j) colours[i][j] = Widen(kTextColours[i][j]);

  const uint8_t* text = machine_.Memory() + kTextBase;
  for (int row = 0; row < kTextRows; ++row) {
    for (int col = 0; col < kTextColumns; ++col) {
      uint8_t ch = text[(row * kTextColumns + col) * 2];
      uint8_t attr = text[(row * kTextColumns + col) * 2 + 1];
      // Attribute bit 7 is taken as the background's intensity, not as
      // blinking: the console offers all 16 background colours.
      const uint8_t* fg = colours[attr & 0x0F];
      const uint8_t* bg = colours[attr >> 4];
      bool lineGraphics = ch >= 0xC0 && ch <= 0xDF;
      const uint8_t* glyph = TextFont8x16 + ch * kCellHeight;
      for (int y = 0; y < kCellHeight; ++y) {
        uint8_t bits = glyph[y];
        uint8_t* dst = out.rgb.data() + ((static_cast<size_t>(row) * kCellHeight + y) * kWidth + col * kCellWidth) * 3;
        for (int x = 0; x < kCellWidth; ++x) {
          bool on = x < 8 ? (bits & (0x80 >> x)) != 0 : (lineGraphics && (bits & 0x01));
          const uint8_t* c = on ? fg : bg;
          dst[0] = c[0];
          dst[1] = c[1];
          dst[2] = c[2];
          dst += 3;
        }
      }
    }
  }
}

}  // namespace vpc
