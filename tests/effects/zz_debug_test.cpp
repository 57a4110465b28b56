/*
 * Plays two small songs through the playback fixture without expectations of its own, and prints
 * engine and channel state of the second before and after row 0.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include "player/loading/song.h"
#include "tests/support/playback_fixture.h"
using namespace playertest;
class Dbg : public PlaybackTest {};
TEST_F(Dbg, A) {
  // Break digits are read as decimal, so 0x70 names row 70, past a pattern's 64 rows.
  Play(MakeSong({MakePattern({{0, {Fx(0, 'C', 0x70)}}}), MakePattern({{63, {At(0, s3m::Note(4,0), 1)}}})}, {0, 1}));
  RunToRow(2);
}
TEST_F(Dbg, Q) {
  Play(MakeSong({MakePattern({{0, {At(0, s3m::Note(4,0), 1, 'Q', 0x61)}}})}, {0}));
  printf("bp %d br %d bo %d bg %d er %d order %d\n", EngineState.breakPending, EngineState.breakRow, EngineState.breakOrder, EngineState.breakGuard, EngineState.entryRow, EngineState.orderIndex);
  RunToRow(0);
  printf("eff %x par %x vol %d note %x ins %d rowvol %x row %d order %d\n", Channels[0].effect, Channels[0].effectParam, Channels[0].volume, Channels[0].rowNote, Channels[0].instrument, Channels[0].rowVolume, GetCurrentRow(), GetCurrentOrder());
}
