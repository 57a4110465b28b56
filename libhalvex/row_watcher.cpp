#include "libhalvex/row_watcher.h"

#include "player/player.h"

namespace hx {

namespace {

// A thread's own record, for songs played without a record of their own.
thread_local SubsongBounds ownBounds;
thread_local SubsongBounds* bounds = &ownBounds;
constexpr int kFullSeparation = 127;
// The pan separation songs start with, the same for every song and thread.
int8_t separation = kBuiltStereoSeparation;

}  // namespace

void SelectSubsongBounds(SubsongBounds* record) { bounds = record != nullptr ? record : &ownBounds; }

bool StartSong(uint16_t subsong) { return StartSong(subsong, 0xFF, separation); }

bool StartSong(uint16_t subsong, uint8_t amplification, int8_t pan) {
  const uint16_t start = SelectSubsong(subsong);
  if (start == 0xFFFF) return false;
  bounds->bounded = GetSubsongCount() > 1 && GetSubsongOrders(subsong, bounds->orders) > 0;
  StartPlayback(amplification, pan, 1);
  bounds->songStart = start;
  if (start > 0) JumpToOrder(start);
  return true;
}

void SetStereoSeparation(int8_t value) { separation = value; }

int8_t SeparationForPercent(int percent) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  return static_cast<int8_t>((percent * kFullSeparation + 50) / 100);
}

bool LeftSubsong() { return bounds->bounded && bounds->orders[GetOrderIndex() & 0xFF] == 0; }

bool NearSubsongEnd() {
  if (!bounds->bounded) return false;
  return IsJumpPending() == 1 || IsBreakPending() == 1 ||
         GetCurrentRow() + 1 >= GetPatternRows(static_cast<uint16_t>(GetOrderIndex()));
}

double PlayedSeconds() {
  uint16_t rate = GetInterruptRate() ? GetInterruptRate() : 1250;
  return static_cast<double>(GetSyncCounter()) / rate;
}

bool SongDone(int loops) {
  uint8_t n = GetLoopCount();
  return n == 0xFF || n >= loops;
}

bool SeekSong(double target, bool paused, bool& silent) {
  if (target < 0) target = 0;
  if (paused) TogglePause();
  silent = true;
  // Back only for a time before the last interrupt: one read a moment ago
  // is where the song is.
  const double interrupt = 1.0 / (GetInterruptRate() ? GetInterruptRate() : 1250);
  if (target + interrupt < PlayedSeconds()) {
    StopPlayback();
    StartPlayback(0xFF, separation, 1);
    if (bounds->songStart > 0) JumpToOrder(bounds->songStart);
  }
  bool ended = false;
  while (PlayedSeconds() < target) {
    BiosWait(0, 10000);
    if (GetLoopCount() != 0 || LeftSubsong()) {
      ended = true;
      break;
    }
  }
  silent = false;
  if (paused) TogglePause();
  return !ended;
}

bool SongEnd::Reached() {
  if (LeftSubsong()) return true;
  if (pending_) return RowStepped();
  const uint8_t n = GetLoopCount();
  bool done;
  if (loops_ > 255) done = n == 0xFF && last_ != 0xFE;
  else done = SongDone(loops_);
  last_ = n;
  if (done && n != 0xFF && (IsBreakPending() == 1 || IsJumpPending() == 1)) {
    pending_ = true;
    RowStepped();
    return false;
  }
  return done;
}

namespace {

// The row step that leaves a row whose break or jump ends the pass: a
// repetition of that same row (a pattern delay) still plays it.
bool LeavesTheRow(bool stepped, int& order, int& row) {
  const int nowOrder = GetOrderIndex();
  const int nowRow = GetCurrentRow();
  const bool left = stepped && (nowOrder != order || nowRow != row || (IsBreakPending() == 0 && IsJumpPending() == 0));
  order = nowOrder;
  row = nowRow;
  return left;
}

}  // namespace

bool SongEnd::RowStepped() {
  const uint32_t rows = GetRowsStarted();
  const bool stepped = rows != rows_;
  rows_ = rows;
  return LeavesTheRow(stepped, order_, row_);
}

RowWatcher::RowWatcher() : lastRows_(GetRowsStarted()) { EnableDryRun(kDryRunTiming); }

RowWatcher::~RowWatcher() { EnableDryRun(kDryRunOff); }

RowWatcher::Step RowWatcher::Next() {
  for (;;) {
    if (pendingEnd_) {
      // Wait for the row step that leaves the pass.
      if (!Advance()) return Step{standing_ ? kSilent : kTooLong, PlayedSeconds(), 0, 0};
      int order = lastOrder_;
      int row = lastRow_;
      const bool started = RowStarted();
      if (LeavesTheRow(started, order, row)) return Step{kEnd, PlayedSeconds(), 0, 0};
      if (started) return Step{kRow, PlayedSeconds(), lastOrder_, lastRow_};
      continue;
    }
    if (!Advance()) return Step{standing_ ? kSilent : kTooLong, PlayedSeconds(), 0, 0};
    const bool started = RowStarted();
    if (started && LeftSubsong()) return Step{kEnd, PlayedSeconds(), 0, 0};
    if (!SongDone(1)) {
      if (started) return Step{kRow, PlayedSeconds(), lastOrder_, lastRow_};
      continue;
    }
    if (GetLoopCount() == 0xFF) {
      // Stopped on this row (it started on this same tick).
      pendingEnd_ = false;
      if (started && !reportedStop_) {
        reportedStop_ = true;
        endAt_ = PlayedSeconds();
        return Step{kRow, endAt_, lastOrder_, lastRow_};
      }
      return Step{kEnd, reportedStop_ ? endAt_ : PlayedSeconds(), 0, 0};
    }
    const bool byEffect = IsBreakPending() == 1 || IsJumpPending() == 1;
    if (started && byEffect) {
      pendingEnd_ = true;
      return Step{kRow, PlayedSeconds(), lastOrder_, lastRow_};
    }
    return Step{kEnd, PlayedSeconds(), 0, 0};
  }
}

bool RowWatcher::Advance() {
  if (PlayedSeconds() > kLongestSong) return false;
  // Between row steps nothing the watcher looks at changes (order, row, loop
  // count, pending jumps and breaks change only when a row is stepped): the
  // interrupts up to the next one pass in one go. The song runs too long at
  // the first interrupt past kLongestSong, row step or not.
  const uint32_t count = GetSyncCounter();
  const uint16_t rate = GetInterruptRate() ? GetInterruptRate() : 1250;
  const uint32_t room = static_cast<uint32_t>(kLongestSong * rate) + 1 - count;
  RunInterruptsToRowStep(room);
  if (GetSyncCounter() == count) {
    standing_ = true;
    return false;
  }
  return true;
}

bool RowWatcher::RowStarted() {
  const uint32_t rows = GetRowsStarted();
  const bool started = rows != lastRows_;
  lastRows_ = rows;
  lastOrder_ = GetOrderIndex();
  lastRow_ = GetCurrentRow();
  return started;
}

double SecondsToFirstWrap() {
  RowWatcher watch;
  for (;;) {
    const RowWatcher::Step step = watch.Next();
    if (step.kind == RowWatcher::kEnd) return step.seconds;
    if (step.kind != RowWatcher::kRow) return -1;
  }
}

}  // namespace hx
