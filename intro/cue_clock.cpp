// The cue clock: the player's interrupt count, or the BIOS clock when no
// music plays.
#include <cstdint>

#include "intro/intro.h"
#include "platform/platform.h"
#include "player/player.h"

namespace {

// BIOS clock: 1193182 / 65536 = 18.2065 ticks a second; the player counts
// 1250 a second. counts = ticks x 1250 x 10000 / 182065.
constexpr int64_t kCountsPerTickNumerator = 12500000;
constexpr int64_t kCountsPerTickDenominator = 182065;
// One second of BIOS time without a move of the count means no playback.
constexpr uint32_t kStallTicks = 19;
// How long one poll of the BIOS clock waits, in microseconds.
constexpr uint16_t kBiosPollMicros = 1000;
// The BIOS count starts again from 0 at midnight, after this many ticks.
constexpr uint32_t kBiosTicksPerDay = 0x1800B0;

// BIOS ticks from one reading of the count to a later one, over midnight too.
uint32_t TicksSince(uint32_t from, uint32_t now) { return now >= from ? now - from : now + (kBiosTicksPerDay - from); }

struct CueClockState {
  bool onBios = false;
  uint32_t lastCount = 0;     // the player's count when last seen moving
  uint32_t lastMoveTick = 0;  // BIOS tick at which it was seen so
};
CueClockState CueClock;

// The cues count the card timer's 1250 interrupts a second. On the PC timer
// the player counts 1000 a second, so its count is scaled to keep every scene
// on the music's beat.
constexpr uint32_t kCueRate = 1250;
int32_t CueCounts(uint32_t count) {
  const uint16_t rate = GetInterruptRate();
  if (rate != 0 && rate != kCueRate) {
    return static_cast<int32_t>(static_cast<uint64_t>(count) * kCueRate / rate);
  }
  return static_cast<int32_t>(count);
}

int32_t BiosCounts() {
  uint32_t elapsed = TicksSince(CueClock.lastMoveTick, BiosTickCount());
  int64_t counts = static_cast<int64_t>(elapsed) * kCountsPerTickNumerator / kCountsPerTickDenominator;
  return static_cast<int32_t>(static_cast<int64_t>(CueCounts(CueClock.lastCount)) + counts);
}

}  // namespace

void StartCueClock() {
  CueClock = CueClockState{};
  CueClock.onBios = CardPresent == 0;
  CueClock.lastMoveTick = BiosTickCount();
}

bool CueClockOnBios() { return CueClock.onBios; }

int32_t CueClockNow() {
  if (CueClock.onBios) return BiosCounts();
  uint32_t count = GetSyncCounter();
  uint32_t tick = BiosTickCount();
  if (count != CueClock.lastCount) {
    CueClock.lastCount = count;
    CueClock.lastMoveTick = tick;
  } else if (TicksSince(CueClock.lastMoveTick, tick) >= kStallTicks) {
    // The count has stood still: the music is not playing. Carry on from
    // where it stopped, timed by the BIOS clock.
    CueClock.onBios = true;
    return BiosCounts();
  }
  return CueCounts(count);
}

void WaitCue(int32_t limit) {
  for (;;) {
    if (CueClockNow() > limit) return;
    // The BIOS clock moves only as time passes; the player's count is read
    // through calls that take time themselves.
    if (CueClock.onBios) BiosWait(0, kBiosPollMicros);
  }
}
