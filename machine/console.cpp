/*
 * Puts each character in two places at once: the machine's text memory, and a line buffer for the
 * host's mirror. Write and NewLine pass characters to Put and line ends to LineFeed, which mirrors
 * the line before it moves down or scrolls. Only those two entry points fill the transcript, so a
 * line break caused by wrapping at the right edge does not appear in it.
 */
#include "machine/console.h"

#include <cstring>

#include "machine/machine.h"

namespace vpc {

namespace {
constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr uint32_t kTextBase = 0xB8000;
// Text colour number to the ANSI colour number.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
}  // namespace

Console::Console(Machine& machine) : machine_(machine) {}

void Console::Reset() {
  row_ = col_ = 0;
  fg_ = 7;
  bg_ = 0;
  transcript_.clear();
  lineText_.clear();
  lineAttr_ = 0xFF;
  lineChars_ = 0;
}

void Console::Home() {
  // The unfinished line goes out first, or text written after the jump would join it in the
  // mirror.
  FlushMirror();
  row_ = col_ = 0;
}

void Console::Write(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    transcript_.push_back(c);
    if (c == '\r') {
      col_ = 0;
    } else if (c == '\n') {
      LineFeed();
    } else {
      Put(c);
    }
  }
}

void Console::NewLine() {
  transcript_.push_back('\n');
  col_ = 0;
  LineFeed();
}

void Console::Put(char c) {
  // Two bytes per cell: row 2, column 5 is cell 165, at B8000h + 330.
  uint8_t* cell = machine_.At(kTextBase + static_cast<uint32_t>(row_ * kColumns + col_) * 2);
  cell[0] = static_cast<uint8_t>(c);
  cell[1] = Attribute();
  // The mirror.
  uint8_t attr = Attribute();
  if (attr != lineAttr_ && machine_.Config().consoleMirrorColours) {
    int f = fg_ & 7, b = bg_ & 7;
    // Bit 3 picks the bright range: colour 12 gives 90 + kAnsi[4] = 91.
    lineText_ += "\x1b[0;" + std::to_string((fg_ & 8 ? 90 : 30) + kAnsi[f]) + ";" +
                 std::to_string((bg_ & 8 ? 100 : 40) + kAnsi[b]) + "m";
    lineAttr_ = attr;
  }
  lineText_.push_back(c);
  ++lineChars_;
  if (++col_ == kColumns) {
    col_ = 0;
    LineFeed();
  }
}

void Console::LineFeed() {
  MirrorLine();
  if (++row_ == kRows) {
    uint8_t* text = machine_.At(kTextBase);
    // Source and destination overlap, hence memmove.
    std::memmove(text, text + kColumns * 2, (kRows - 1) * kColumns * 2);
    uint8_t* last = text + (kRows - 1) * kColumns * 2;
    for (int i = 0; i < kColumns; ++i) {
      last[i * 2] = ' ';
      last[i * 2 + 1] = Attribute();
    }
    row_ = kRows - 1;
  }
}

void Console::MirrorLine() {
  std::FILE* out = machine_.Config().consoleMirror;
  if (out) {
    // Colour is reset before the line end, so it cannot spill into the terminal's next line.
    if (lineAttr_ != 0xFF) lineText_ += "\x1b[0m";
    lineText_.push_back('\n');
    std::fwrite(lineText_.data(), 1, lineText_.size(), out);
    std::fflush(out);
  }
  lineText_.clear();
  lineAttr_ = 0xFF;
  lineChars_ = 0;
}

void Console::FlushMirror() {
  if (lineChars_ > 0) MirrorLine();
}

std::string Console::ScreenText() const {
  std::string out;
  const uint8_t* text = const_cast<Machine&>(machine_).At(kTextBase);
  for (int r = 0; r < kRows; ++r) {
    std::string line;
    for (int c = 0; c < kColumns; ++c) line.push_back(static_cast<char>(text[(r * kColumns + c) * 2]));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\0')) line.pop_back();
    out += line;
    out.push_back('\n');
  }
  return out;
}

}  // namespace vpc
