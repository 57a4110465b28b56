// halvex-play's live display on a terminal: the song's title, the time
// played and the song's length with a progress bar, the place in the song,
// and the pattern around the current row in tracker notation, for as many
// channels as the terminal is wide. It takes the whole terminal (the
// alternate screen) and follows its size.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "libhalvex/halvex.h"

namespace hx {

// The channels a pattern row has at the most (IT songs use up to 64).
constexpr int kMaxChannels = 64;

// A pattern row's cells in the song's tracker notation.
using PatternRow = std::array<halvex_cell, kMaxChannels>;
// A cell with nothing in it, for rows the song does not have.
constexpr halvex_cell kBlankCell{"...", "..", "...", "..."};

// What the display shows, taken from the library at one moment.
struct DisplaySnapshot {
  std::string title;
  std::string fileLine;  // with several files: "2/5 name.s3m"
  bool paused = false;
  double elapsed = 0;
  double total = -1;  // below 0: not known (or forever)
  int order = 0, orders = 0, pattern = 0, row = 0, rows = 64;
  int speed = 0, tempo = 0, volume = 0;
  int voices = 0;  // card voices sounding, out of 32
  int channels = 0;  // used channels
  int subsong = 0, subsongs = 1;  // the one playing (from 0) and how many the song has (the caller's)
  std::string mode;  // the arithmetic and the card ("exact, later card"); empty: not shown
  std::array<int, kMaxChannels> level{};
  std::array<bool, kMaxChannels> muted{};
  int solo = -1;     // the soloed channel, or -1
  int cursor = 0;    // the channel that m and s act on
  // The song's message in place of the pattern (the i key), as many of its
  // lines as fit.
  bool showMessage = false;
  std::vector<std::string> message;
  int firstRow = 0;  // the pattern row of rowsShown[0]
  std::vector<PatternRow> rowsShown;
};

// What the display shows of an open module: its place as the caller last
// read it, and the pattern rows around it. Each pattern's length is asked
// of the library once.
class SongView {
 public:
  explicit SongView(halvex_module* module) : module_(module) {}
  // The song at `place`, with the pattern rows from `around` before its row
  // to `around` after it.
  DisplaySnapshot Take(const halvex_position& place, int around);

 private:
  int RowsOf(int pattern);
  halvex_module* module_;
  std::vector<int> rows_;  // by pattern; below 0: not asked yet
};

// The display's lines for a terminal of `columns` x `rows`, without
// terminal controls; at most rows - 1 lines, none wider than columns - 1.
std::vector<std::string> DisplayLines(const DisplaySnapshot& s, int columns, int rows);

class LiveDisplay {
 public:
  explicit LiveDisplay(bool active);
  ~LiveDisplay();
  LiveDisplay(const LiveDisplay&) = delete;
  LiveDisplay& operator=(const LiveDisplay&) = delete;
  bool Active() const { return active_; }
  void Draw(const DisplaySnapshot& s);
  // Leaves the display; the last title and time lines stay on the terminal.
  void Close();

 private:
  bool active_;
  bool open_ = false;
  std::vector<std::string> last_;
};

}  // namespace hx
