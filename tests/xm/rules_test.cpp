// The tracker's own rules that XM songs lean on, each on a small song that
// isolates it: breaks into shorter patterns, key-off, tremor, global volume,
// panning and the speed command.
#include <gtest/gtest.h>

#include <vector>

#include "player/loading/song.h"
#include "tests/xm/xm_fixture.h"

namespace {

using xmtest::At;
using xmtest::Fx;
using xmtest::Looped;
using xmtest::Rows;
using xmtest::Song;
using xmtest::XmPlayback;

// A break to row 40 of a 32-row pattern starts it at its first row; a break
// to its last row plays that row.
TEST_F(XmPlayback, BreakPastTheNextPatternsLastRowGoesToItsFirst) {
  for (auto [param, row] : {std::pair<uint8_t, int>{0x40, 0}, {0x31, 31}}) {
    SCOPED_TRACE(row);
    xm::Module m = Song({});
    m.patterns = {Rows(4, {{0, Fx(0, 'D', param)}}), Rows(32, {{0, At(1, xm::Note(2, 5), 1)}})};
    m.orders = {0, 1};
    Play(m);
    RunToRow(1);
    EXPECT_EQ(GetCurrentOrder(), 1);
    EXPECT_EQ(GetCurrentRow(), row);
    TearDown();
  }
}

}  // namespace
