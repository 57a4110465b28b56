#include "host/play/live_display.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "host/common/stop_signals.h"
#include "host/common/terminal.h"
#include "host/play/play_options.h"

namespace hx {

namespace {

constexpr int kCellWidth = 14;  // "C-4 01 v64 A06"
constexpr int kRowLabel = 4;    // ">12 "

std::string Fit(std::string s, int width) {
  if (width < 0) width = 0;
  if (static_cast<int>(s.size()) > width) s.resize(static_cast<size_t>(width));
  return s;
}

std::string Pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

}  // namespace

int SongView::RowsOf(int pattern) {
  if (pattern < 0) return 0;
  if (rows_.empty()) rows_.assign(static_cast<size_t>(std::max(0, halvex_pattern_count(module_))), -1);
  if (static_cast<size_t>(pattern) >= rows_.size()) return 0;
  int& rows = rows_[static_cast<size_t>(pattern)];
  if (rows < 0) rows = halvex_pattern_rows(module_, pattern);
  return rows;
}

DisplaySnapshot SongView::Take(const halvex_position& place, int around) {
  DisplaySnapshot s;
  s.title = halvex_title(module_);
  s.elapsed = place.seconds;
  s.order = place.order;
  s.orders = halvex_order_count(module_);
  s.pattern = place.pattern;
  s.row = place.row;
  s.rows = s.orders > 0 ? RowsOf(s.pattern) : 64;
  s.speed = place.speed;
  s.tempo = place.tempo;
  s.volume = halvex_master_volume(module_);
  s.voices = halvex_voices_in_use(module_);
  s.channels = std::min(halvex_used_channels(module_), kMaxChannels);
  for (int ch = 0; ch < s.channels; ++ch) {
    s.level[static_cast<size_t>(ch)] = halvex_channel_level(module_, ch);
    s.muted[static_cast<size_t>(ch)] = halvex_is_muted(module_, ch) != 0;
  }
  s.firstRow = std::max(0, s.row - around);
  const int last = std::min(s.rows - 1, s.row + around);
  for (int r = s.firstRow; r <= last; ++r) {
    PatternRow cells;
    if (halvex_pattern_row(module_, s.pattern, r, cells.data(), kMaxChannels) != HALVEX_OK) cells.fill(kBlankCell);
    s.rowsShown.push_back(cells);
  }
  return s;
}

std::vector<std::string> DisplayLines(const DisplaySnapshot& s, int columns, int rows) {
  std::vector<std::string> lines;
  const int width = std::max(20, columns) - 1;
  const int height = std::max(4, rows) - 1;
  char buf[256];
  std::string title = " ";
  title += s.title;
  if (s.subsongs > 1) title += "   (subsong " + std::to_string(s.subsong + 1) + " of " + std::to_string(s.subsongs) + ")";
  if (s.paused) title += "   [paused]";
  lines.push_back(Fit(title, width));
  if (!s.fileLine.empty()) lines.push_back(Fit(" " + s.fileLine, width));

  // Time and progress bar; the place in the song.
  std::string time = " ";
  time += FormatTime(s.elapsed);
  time += " / ";
  time += s.total >= 0 ? FormatTime(s.total) : "-:--";
  const std::string mode = s.mode.empty() ? std::string() : "  " + s.mode;
  const int barWidth = std::min(width - static_cast<int>(time.size() + mode.size()) - 4, 50);
  if (barWidth >= 10) {
    double part = s.total > 0 ? std::clamp(s.elapsed / s.total, 0.0, 1.0) : 0;
    int filled = static_cast<int>(part * barWidth + 0.5);
    time += "  [";
    time.append(static_cast<size_t>(filled), '#');
    time.append(static_cast<size_t>(barWidth - filled), '.');
    time += ']';
  }
  time += mode;
  lines.push_back(Fit(time, width));
  std::snprintf(buf, sizeof buf, " order %u/%u  pattern %u  row %u  speed %u  tempo %u  volume %u  voices %u/32",
                s.order, s.orders, s.pattern, s.row, s.speed, s.tempo, s.volume, s.voices);
  std::string place = buf;

  // Which channels fit, keeping the chosen one in view.
  const int fit = std::max(1, (width - kRowLabel) / (kCellWidth + 1));
  int first = 0;
  if (s.channels > fit) first = std::clamp(s.cursor - fit / 2, 0, s.channels - fit);
  const int shown = std::min(fit, s.channels - first);

  std::string header = Pad("", kRowLabel);
  for (int ch = first; ch < first + shown; ++ch) {
    std::snprintf(buf, sizeof buf, "%c%2d %c", ch == s.cursor ? '>' : ' ', ch + 1,
                  s.solo == ch ? 'S' : (s.muted[ch] ? 'M' : ' '));
    std::string cell = buf;
    const int meter = kCellWidth - static_cast<int>(cell.size()) - 1;
    const int n = std::clamp(s.level[ch] * meter / 64, 0, meter);
    cell += ' ';
    cell.append(static_cast<size_t>(n), '#');
    header += Pad(cell, kCellWidth);
    header += '|';
  }
  if (first > 0 || first + shown < s.channels) {
    std::snprintf(buf, sizeof buf, " channels %d-%d of %d ", first + 1, first + shown, s.channels);
    place.insert(0, buf);
  }
  // The place wraps between its fields rather than losing its end.
  {
    std::vector<std::string> fields;
    for (size_t at = 0; at < place.size();) {
      while (at < place.size() && place[at] == ' ') ++at;
      if (at >= place.size()) break;
      size_t gap = place.find("  ", at);
      if (gap == std::string::npos) gap = place.size();
      fields.push_back(place.substr(at, gap - at));
      at = gap;
    }
    std::string line;
    for (const std::string& f : fields) {
      if (!line.empty() && static_cast<int>(line.size() + 2 + f.size()) > width) {
        lines.push_back(Fit(line, width));
        line.clear();
      }
      line += line.empty() ? " " + f : "  " + f;
    }
    if (!line.empty()) lines.push_back(Fit(line, width));
  }
  if (s.showMessage) {
    // The message instead of the channels and the pattern.
    lines.push_back(Fit(s.message.empty() ? " (the song has no message; i: the pattern again)"
                                          : " message (i: the pattern again)",
                        width));
    for (size_t i = 0; i < s.message.size() && static_cast<int>(lines.size()) < height; ++i)
      lines.push_back(Fit(" " + s.message[i], width));
    return lines;
  }
  lines.push_back(Fit(header, width));

  // The pattern, the current row in the middle of what fits.
  const int room = height - static_cast<int>(lines.size());
  const int count = static_cast<int>(s.rowsShown.size());
  int from = 0;
  const int current = s.row - s.firstRow;
  if (count > room) from = std::clamp(current - room / 2, 0, count - room);
  for (int i = from; i < count && static_cast<int>(lines.size()) < height; ++i) {
    const int r = s.firstRow + i;
    std::snprintf(buf, sizeof buf, "%c%2d ", r == s.row ? '>' : ' ', r);
    std::string line = buf;
    for (int ch = first; ch < first + shown; ++ch) {
      const halvex_cell& c = s.rowsShown[static_cast<size_t>(i)][static_cast<size_t>(ch)];
      line += c.note;
      line += ' ';
      line += c.instrument;
      line += ' ';
      line += c.volume;
      line += ' ';
      line += c.effect;
      line += '|';
    }
    lines.push_back(Fit(line, width));
  }
  return lines;
}

namespace {

constexpr char kLeaveScreen[] = "\x1b[?25h\x1b[?1049l";  // the cursor back, the main screen
volatile std::sig_atomic_t screenTaken = 0;

// A second signal ends the program at once: the terminal gets its screen back.
void LeaveScreenAtHardStop() {
  if (screenTaken) (void)!write(STDOUT_FILENO, kLeaveScreen, sizeof kLeaveScreen - 1);
}

}  // namespace

LiveDisplay::LiveDisplay(bool active) : active_(active) {}

LiveDisplay::~LiveDisplay() { Close(); }

void LiveDisplay::Draw(const DisplaySnapshot& s) {
  if (!active_) return;
  int columns = 80, rows = 24;
  TerminalSize(STDOUT_FILENO, columns, rows);
  std::string out;
  if (!open_) {
    out += "\x1b[?1049h\x1b[?25l";  // the alternate screen, no cursor
    open_ = true;
    screenTaken = 1;
    StopSignals::OnHardStop(LeaveScreenAtHardStop);
  }
  out += "\x1b[H";
  last_ = DisplayLines(s, columns, rows);
  for (const std::string& line : last_) out += line + "\x1b[K\r\n";
  out += "\x1b[J";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void LiveDisplay::Close() {
  if (!open_) return;
  screenTaken = 0;
  StopSignals::Forget(LeaveScreenAtHardStop);
  std::string out = kLeaveScreen;
  // What was playing and how far it got: the lines above the channels.
  for (const std::string& line : last_) {
    if (line.compare(0, 4, "    ") == 0) break;
    out += line;
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  open_ = false;
}

}  // namespace hx
