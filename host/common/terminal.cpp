#include "host/common/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "host/common/stop_signals.h"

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
  io.write = [](void* self, const char* data, size_t size) -> ssize_t { return WriteCookie(self, data, size); };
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

void ProgressLine::ShowText(const std::string& text) {
  if (!active_) return;
  std::fprintf(stderr, "\r\x1b[K%s", text.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::Clear() {
  if (!shown_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

namespace {

// The modes to give back if a second signal ends the program at once.
termios hardStopModes;
volatile std::sig_atomic_t hardStopArmed = 0;

void RestoreModesAtHardStop() {
  if (hardStopArmed) tcsetattr(STDIN_FILENO, TCSANOW, &hardStopModes);
}

}  // namespace

RawKeys::RawKeys() {
  if (!isatty(STDIN_FILENO)) return;
  termios t;
  if (tcgetattr(STDIN_FILENO, &t) != 0) return;
  std::memcpy(saved_, &t, sizeof t);
  t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  std::memcpy(&hardStopModes, saved_, sizeof t);
  hardStopArmed = 1;
  StopSignals::OnHardStop(RestoreModesAtHardStop);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) {
    hardStopArmed = 0;
    StopSignals::Forget(RestoreModesAtHardStop);
    return;
  }
  active_ = true;
}

RawKeys::~RawKeys() {
  if (!active_) return;
  hardStopArmed = 0;
  StopSignals::Forget(RestoreModesAtHardStop);
  termios t;
  std::memcpy(&t, saved_, sizeof t);
  tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

void RawKeys::Suspend() {
  if (!active_) return;
  termios t;
  std::memcpy(&t, saved_, sizeof t);
  tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

void RawKeys::Resume() {
  if (!active_) return;
  termios t;
  // The terminal's modes may have changed while the program was stopped:
  // they are the ones to give back at the end (unless they are still the
  // raw ones, when it was stopped without being asked).
  if (tcgetattr(STDIN_FILENO, &t) == 0 && (t.c_lflag & ICANON) != 0) {
    std::memcpy(saved_, &t, sizeof t);
    std::memcpy(&hardStopModes, saved_, sizeof t);
  } else {
    std::memcpy(&t, saved_, sizeof t);
  }
  t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

int RawKeys::Byte(int waitMs) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, waitMs) <= 0) return -1;
  unsigned char c;
  if (read(STDIN_FILENO, &c, 1) != 1) return -1;
  return c;
}

int RawKeys::Poll() {
  if (!active_) return -1;
  int c = Byte(0);
  if (c != 0x1B) return c;
  // An arrow comes as ESC [ A (or ESC O A); its bytes arrive together.
  int second = Byte(20);
  if (second != '[' && second != 'O') return second < 0 ? 0x1B : second;
  int final = Byte(20);
  while (final >= '0' && final <= '9') final = Byte(20);  // modifiers: ESC [ 1 ; 5 C
  if (final == ';') {
    do final = Byte(20);
    while (final >= '0' && final <= '9');
  }
  switch (final) {
    case 'A': return kKeyUp;
    case 'B': return kKeyDown;
    case 'C': return kKeyRight;
    case 'D': return kKeyLeft;
    default: return -1;
  }
}

namespace {

volatile std::sig_atomic_t resized = 0;
struct sigaction savedWinch;
int watching = 0;

extern "C" void OnResize(int) { resized = 1; }

}  // namespace

ResizeWatch::ResizeWatch() {
  if (watching++ > 0) return;
  struct sigaction a {};
  a.sa_handler = OnResize;
  sigemptyset(&a.sa_mask);
  a.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &a, &savedWinch);
}

ResizeWatch::~ResizeWatch() {
  if (--watching > 0) return;
  sigaction(SIGWINCH, &savedWinch, nullptr);
}

bool ResizeWatch::Resized() {
  if (!resized) return false;
  resized = 0;
  return true;
}

bool TerminalSize(int fd, int& columns, int& rows) {
  winsize w{};
  if (ioctl(fd, TIOCGWINSZ, &w) != 0 || w.ws_col == 0 || w.ws_row == 0) return false;
  columns = w.ws_col;
  rows = w.ws_row;
  return true;
}

}  // namespace hx
