// The DOS console on the text screen: cursor, colours, wrap and scroll, and a
// mirror of each finished line to the host's terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vpc {

class Machine;

class Console {
 public:
  explicit Console(Machine& machine);
  void Reset();
  void Home();  // cursor to the top left (mode set)

  void Write(const char* text, size_t length);
  void NewLine();
  void SetTextColour(uint8_t c) { fg_ = c & 0x0F; }
  void SetBackground(uint8_t c) { bg_ = c & 0x0F; }
  uint8_t Attribute() const { return static_cast<uint8_t>((bg_ << 4) | fg_); }

  // Prints the unfinished line to the mirror, if any.
  void FlushMirror();

  int CursorRow() const { return row_; }
  int CursorColumn() const { return col_; }

  // The text screen as plain text, one line per row, trailing blanks cut.
  std::string ScreenText() const;
  // Everything written since power-on (characters and line ends), plain.
  const std::string& Transcript() const { return transcript_; }

 private:
  void Put(char c);
  void LineFeed();
  void MirrorLine();
  Machine& machine_;
  int row_ = 0;
  int col_ = 0;
  uint8_t fg_ = 7;
  uint8_t bg_ = 0;
  std::string transcript_;
  std::string lineText_;     // the current line as mirrored, with colour codes
  uint8_t lineAttr_ = 0xFF;  // attribute last emitted in lineText_
  size_t lineChars_ = 0;
};

}  // namespace vpc
