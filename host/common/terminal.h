// Terminal helpers for the hosts: a progress line on standard error that
// the console mirror's lines do not garble, and raw key input.
#pragma once

#include <cstdio>
#include <string>

namespace hx {

class ProgressLine {
 public:
  explicit ProgressLine(bool active) : active_(active) {}
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  bool Active() const { return active_; }
  // A stream that writes to `target`, first taking the progress line away.
  std::FILE* WrapMirror(std::FILE* target);
  void Show(double done, double total, const char* unit);
  // A bar of `width` characters instead of figures only.
  void ShowBar(double done, double total, const char* label);
  // Any one line of text.
  void ShowText(const std::string& text);
  void Clear();

 private:
  static long WriteCookie(void* self, const char* data, unsigned long size);
  bool active_;
  bool shown_ = false;
  std::FILE* target_ = nullptr;
  std::FILE* wrapped_ = nullptr;
};

// Keys beyond single bytes.
constexpr int kKeyUp = 0x101;
constexpr int kKeyDown = 0x102;
constexpr int kKeyRight = 0x103;
constexpr int kKeyLeft = 0x104;

// Keys from a terminal without echo or line buffering, for as long as the
// object lives. Does nothing when standard input is not a terminal.
class RawKeys {
 public:
  RawKeys();
  ~RawKeys();
  RawKeys(const RawKeys&) = delete;
  RawKeys& operator=(const RawKeys&) = delete;
  bool Active() const { return active_; }
  // The next key, or -1 when none is waiting: a byte, or one of the kKey
  // codes for the arrows' escape sequences.
  int Poll();
  // The terminal's own modes back while the program is stopped (Ctrl-Z),
  // and the raw ones again when it continues.
  void Suspend();
  void Resume();

 private:
  int Byte(int waitMs);
  bool active_ = false;
  char saved_[128] = {};
};

// Notes SIGWINCH for as long as the object lives.
class ResizeWatch {
 public:
  ResizeWatch();
  ~ResizeWatch();
  ResizeWatch(const ResizeWatch&) = delete;
  ResizeWatch& operator=(const ResizeWatch&) = delete;
  // The terminal's size changed since the last call.
  static bool Resized();
};

// The terminal's columns and rows on a file descriptor; false when it is
// not a terminal or does not say.
bool TerminalSize(int fd, int& columns, int& rows);

}  // namespace hx
