#include "host/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace hx {

static_assert(sizeof(termios) <= 128, "terminal state fits the saved buffer");

ProgressLine::~ProgressLine() {
  Clear();
  if (wrapped_) std::fclose(wrapped_);
}

long ProgressLine::WriteCookie(void* self, const char* data, unsigned long size) {
  auto* p = static_cast<ProgressLine*>(self);
  p->Clear();
  if (!p->target_) return static_cast<long>(size);
  size_t n = std::fwrite(data, 1, size, p->target_);
  std::fflush(p->target_);
  return static_cast<long>(n);
}

std::FILE* ProgressLine::WrapMirror(std::FILE* target) {
  target_ = target;
  if (!target) return nullptr;
  cookie_io_functions_t io{};
  io.write = [](void* self, const char* data, size_t size) -> ssize_t {
    return WriteCookie(self, data, size);
  };
  wrapped_ = fopencookie(this, "w", io);
  if (!wrapped_) return target;
  std::setvbuf(wrapped_, nullptr, _IONBF, 0);
  return wrapped_;
}

void ProgressLine::Show(double done, double total, const char* unit) {
  if (!active_) return;
  std::fprintf(stderr, "\r\x1b[K %.0f of %.0f %s", done, total, unit);
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::ShowBar(double done, double total, const char* label) {
  if (!active_) return;
  constexpr int kWidth = 40;
  double part = total > 0 ? done / total : 0;
  if (part < 0) part = 0;
  if (part > 1) part = 1;
  int filled = static_cast<int>(part * kWidth + 0.5);
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = '\0';
  std::fprintf(stderr, "\r\x1b[K %s [%s] %3.0f%%", label, bar, part * 100);
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::Clear() {
  if (!shown_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

RawKeys::RawKeys() {
  if (!isatty(STDIN_FILENO)) return;
  termios t;
  if (tcgetattr(STDIN_FILENO, &t) != 0) return;
  std::memcpy(saved_, &t, sizeof t);
  t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) return;
  active_ = true;
}

RawKeys::~RawKeys() {
  if (!active_) return;
  termios t;
  std::memcpy(&t, saved_, sizeof t);
  tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

int RawKeys::Poll() {
  if (!active_) return -1;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return -1;
  unsigned char c;
  if (read(STDIN_FILENO, &c, 1) != 1) return -1;
  return c;
}

}  // namespace hx
