// Subsongs: the parts of a song that play apart. The order list falls into
// sections at its end markers (where the format keeps them); inside a
// section, a subsong is what playback reaches from its first order by
// following the orders, the pattern breaks and the position jumps, and the
// next subsong begins at the first order none of the earlier ones reached.
#include <cstdint>
#include <cstring>

#include "player/loading/effect_codes.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"

namespace {

constexpr uint8_t kOrderSkip = 0xFE;  // "+++" in the file's order list
constexpr uint8_t kOrderEnd = 0xFF;   // "---": the song ends here
constexpr uint16_t kNoSubsong = 0xFFFF;

// The orders of section `section` (0: the first), markers left out; false
// when there is no such section. Without kept file orders the loaded order
// list is the one section.
bool SectionOrders(uint16_t section, uint8_t* orders, uint16_t& count) {
  const SongHeaderRecord& s = player->SongHeader;
  count = 0;
  if (s.fileOrdersKept == 0) {
    if (section != 0) return false;
    std::memcpy(orders, s.orderList, s.songLength);
    count = s.songLength;
    return true;
  }
  uint16_t at = 0;
  for (uint16_t k = 0; k < section; ++k) {
    while (at < s.fileOrdersKept && s.fileOrders[at] != kOrderEnd) ++at;
    if (at >= s.fileOrdersKept) return false;
    ++at;
  }
  if (at >= s.fileOrdersKept && section != 0) return false;
  for (; at < s.fileOrdersKept && s.fileOrders[at] != kOrderEnd; ++at)
    if (s.fileOrders[at] != kOrderSkip) orders[count++] = s.fileOrders[at];
  return true;
}

// Where playback goes after entering `order` at `row`: the first row with a
// break or a jump decides (a jump on the same row as a break takes the
// break's row); without one, the next order's first row. `next` at or past
// `count` is the end of the list.
void FollowPattern(const uint8_t* orders, uint16_t count, uint16_t order, uint16_t row, uint16_t& next,
                   uint16_t& nextRow) {
  next = static_cast<uint16_t>(order + 1);
  nextRow = 0;
  const uint8_t pattern = orders[order];
  uint8_t cells[kMaxSongChannels * sizeof(Cell)];
  // No pattern holds a cell past the song's used channels.
  const uint16_t used = player->SongHeader.usedChannels;
  const int channels = used == 0 ? 1 : (used < kMaxSongChannels ? used : kMaxSongChannels);
  PatternReader reader = StartPatternReader(pattern);
  while (reader.row < row)
    if (ReadPatternCells(reader, cells, channels) == 0) return;
  for (uint16_t r = row; ReadPatternCells(reader, cells, channels) != 0; ++r) {
    bool jump = false, brk = false;
    uint16_t target = 0, breakRow = 0;
    for (int ch = 0; ch < channels; ++ch) {
      const Cell* c = reinterpret_cast<const Cell*>(cells + ch * sizeof(Cell));
      if (c->effect == kFxPositionJump) {
        jump = true;
        target = c->parameter;
      } else if (c->effect == kFxPatternBreak) {
        brk = true;
        breakRow = c->parameter;
      }
    }
    if (jump || brk) {
      next = jump ? (target > count ? count : target) : static_cast<uint16_t>(order + 1);
      nextRow = brk ? breakRow : 0;
      return;
    }
    if (r == kMaxRows - 1) break;
  }
}

// Counts the subsongs; when `wanted` is one of them, gives its section and
// its first order within the section.
uint16_t WalkSubsongs(uint16_t wanted, uint16_t* sectionOut, uint16_t* startOut, uint8_t* wantedOrders = nullptr) {
  uint16_t found = 0;
  uint8_t orders[kMaxOrders];
  uint8_t reached[kMaxOrders];
  uint16_t count = 0;
  for (uint16_t section = 0; SectionOrders(section, orders, count); ++section) {
    std::memset(reached, 0, sizeof reached);
    for (uint16_t first = 0; first < count; ++first) {
      if (reached[first]) continue;
      const bool mine = found == wanted;
      if (mine) {
        *sectionOut = section;
        *startOut = first;
      }
      ++found;
      uint16_t order = first, row = 0;
      while (order < count && !reached[order]) {
        reached[order] = 1;
        if (mine && wantedOrders) wantedOrders[order] = 1;
        uint16_t next = 0, nextRow = 0;
        FollowPattern(orders, count, order, row, next, nextRow);
        order = next;
        row = nextRow;
      }
    }
  }
  return found;
}

// One walk for both: whether the song has subsong `subsong`, and where it is
// (the orders it plays marked in `wantedOrders`, when given).
// The count and the first subsong's place are the loaded song's: the
// sections come from the file's orders (or the loaded list, which choosing a
// subsong then leaves alone) and the patterns, which nothing changes after
// the load. A walk keeps them.
void CountSubsongs() {
  SongHeaderRecord& s = player->SongHeader;
  uint16_t section = 0, start = 0;
  s.subsongsCounted = WalkSubsongs(0, &section, &start);
  s.firstSubsongSection = section;
  s.firstSubsongStart = start;
}

// One walk for both: whether the song has subsong `subsong`, and where it is
// (the orders it plays marked in `wantedOrders`, when given). The first
// subsong's place needs no walk once the song's subsongs are counted.
bool WalkToSubsong(uint16_t subsong, uint16_t* section, uint16_t* start, uint8_t* wantedOrders = nullptr) {
  SongHeaderRecord& s = player->SongHeader;
  if (s.songLength == 0) return false;
  if (subsong == 0 && wantedOrders == nullptr) {
    if (s.subsongsCounted == 0) CountSubsongs();
    if (s.subsongsCounted == 0) return false;
    *section = s.firstSubsongSection;
    *start = s.firstSubsongStart;
    return true;
  }
  return subsong < WalkSubsongs(subsong, section, start, wantedOrders);
}

}  // namespace

uint16_t GetSubsongCount() {
  SongHeaderRecord& s = player->SongHeader;
  if (s.songLength == 0) return 0;
  if (s.subsongsCounted == 0) CountSubsongs();
  return s.subsongsCounted;
}

uint16_t GetSubsongStart(uint16_t subsong) {
  uint16_t section = 0, start = kNoSubsong;
  if (!WalkToSubsong(subsong, &section, &start)) return kNoSubsong;
  return start;
}

uint16_t GetSubsongOrders(uint16_t subsong, uint8_t* orders) {
  std::memset(orders, 0, kMaxOrders);
  uint16_t section = 0, start = kNoSubsong;
  if (!WalkToSubsong(subsong, &section, &start, orders)) return 0;
  uint16_t n = 0;
  for (int i = 0; i < kMaxOrders; ++i) n = static_cast<uint16_t>(n + orders[i]);
  return n;
}

uint16_t SelectSubsong(uint16_t subsong) {
  SongHeaderRecord& s = player->SongHeader;
  uint16_t section = 0, start = kNoSubsong;
  if (!WalkToSubsong(subsong, &section, &start)) return kNoSubsong;
  if (s.fileOrdersKept != 0) {
    // The section's orders become the order list; the first section's are
    // those the reader took.
    uint8_t orders[kMaxOrders];
    uint16_t count = 0;
    SectionOrders(section, orders, count);
    std::memcpy(s.orderList, orders, count);
    s.songLength = count;
    s.restartOrder = 0;
  }
  return start;
}
