// Follows a playing song row by row, for halvex-play's --info, --rows and
// the ends of play and render.
#pragma once

#include <cstdint>

namespace hx {

// Songs that never wrap end here.
constexpr double kLongestSong = 3600.0;

// Seconds of playback so far, by the player's sync counter.
double PlayedSeconds();
// The song has wrapped (or stopped) as often as asked.
bool SongDone(int loops);

// Where the subsong playing started, for a seek back, and with several
// subsongs the orders of the one playing: it ends where playback leaves
// them. Each open module keeps its own record and selects it with its
// machine; elsewhere each thread has one.
struct SubsongBounds {
  uint16_t songStart = 0;
  bool bounded = false;
  uint8_t orders[256] = {};
};
// Makes a record the current one on this thread; null: the thread's own.
void SelectSubsongBounds(SubsongBounds* record);

// Starts the loaded song at its subsong `subsong` (0-based, see
// SelectSubsong): the subsong's section becomes the order list and playback
// moves to its first order. False, with nothing started, when the song has
// no such subsong. A seek back starts the subsong again from there.
bool StartSong(uint16_t subsong);
// The same with the amplification and separation given (the library's
// modules have their own).
bool StartSong(uint16_t subsong, uint8_t amplification, int8_t separation);
// The pan separation StartSong and a seek back start playback with (36, as
// the player was built, until set; see StartPlayback).
constexpr int8_t kBuiltStereoSeparation = 0x24;
void SetStereoSeparation(int8_t separation);
// The pan separation for a stereo width in percent, 0 (mono) to 100 (full:
// the channels at the card's outermost positions).
int8_t SeparationForPercent(int percent);
// Playback has left the orders of the subsong started (with several
// subsongs): it has ended. NearSubsongEnd: it may leave them at the next row
// step (a jump or break waits, or the pattern's last row plays), so that
// whoever waits for the end looks often.
bool LeftSubsong();
bool NearSubsongEnd();

// Moves playback to `target` seconds into the song: on by running the song
// without sound, back by starting it again from the top and running it on to
// there. `silent` is set while the sound is to be thrown away; a paused song
// stays paused. The master volume and the mutes start afresh after a move
// back. Returns false when the song wraps or stops on the way.
bool SeekSong(double target, bool paused, bool& silent);

// The song has wrapped as often as asked, or stopped. For "forever" only a
// stop ends it (a stop sets the count to FFh; a wrap reaches FFh only from
// FEh). A wrap made by a jump or a break counts from the row that holds it
// but comes only at the next row step: that last row still plays, to the
// end --info gives (Pending() says to poll finely until then).
class SongEnd {
 public:
  explicit SongEnd(int loops) : loops_(loops) {}
  bool Reached();
  bool Pending() const { return pending_ || NearSubsongEnd(); }

 private:
  bool RowStepped();
  int loops_;
  uint8_t last_ = 0;
  bool pending_ = false;
  uint32_t rows_ = 0;
  int order_ = 0, row_ = 0;
};

// Follows playback row by row until the song first wraps or stops, for a
// song that plays on a machine of its own and that nobody hears: the watcher
// runs its timing itself without the card (a timing dry run: the notes and
// voices stand still), from row step to row step, since order, row and loop
// count change only when a row is stepped. The loop count rises
// either when the row step wraps the order list (the row that starts then
// already belongs to the next pass) or from an effect of the row just started
// (a jump back, or a break on the last order, taking effect at the next row
// step; a set-speed 0 stopping the song on this row).
class RowWatcher {
 public:
  enum Kind { kRow, kEnd, kSilent, kTooLong };
  struct Step {
    Kind kind;
    double seconds;  // when the row started, or when the song wrapped
    int order;
    int row;
  };

  // Playback must be running; the watcher turns the dry run on, and off
  // again when it goes.
  RowWatcher();
  ~RowWatcher();
  RowWatcher(const RowWatcher&) = delete;
  RowWatcher& operator=(const RowWatcher&) = delete;
  Step Next();

 private:
  // On to the next row step, or to the first interrupt past kLongestSong
  // when that comes first. False when playback stands still or ran too long.
  bool Advance();
  // A row starts with every row step the player counts, the same row
  // played again included.
  bool RowStarted();

  uint32_t lastRows_;
  int lastOrder_ = 0;
  int lastRow_ = 0;
  bool standing_ = false;  // no interrupt comes: the service is not running or paused
  bool pendingEnd_ = false;
  bool reportedStop_ = false;
  double endAt_ = 0;
};

// The song just started, followed to its first wrap (or stop): when that
// came, in seconds, or below 0 when playback stood still or ran too long.
double SecondsToFirstWrap();

}  // namespace hx
