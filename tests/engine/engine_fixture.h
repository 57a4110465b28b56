// Shared pieces of the engine tests: a machine with a card and a module file,
// S3M fixtures, and a decoder of the card traffic in the machine's trace.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "tests/support/player_rig.h"
#include "tools/s3m/s3m_writer.h"

namespace enginetest {

// A looped 8-bit sample of `length` bytes (a square wave of 32 samples a
// cycle, unsigned as the file stores it), at `rate` Hz middle C.
s3m::Instrument LoopedSample(uint32_t length = 1024, uint32_t rate = 8363, uint8_t volume = 64);

// One pattern, one instrument, order list {0}; the cells given.
s3m::Module OnePatternSong(int channels, const std::vector<std::vector<s3m::Cell>>& rows);

// One write to a card register, as the trace shows it.
struct CardWrite {
  vpc::Nanos time;
  uint8_t voice;
  uint8_t reg;
  uint16_t value;
  bool wide;  // a word write through data low
};

// The card register writes among the trace records (base 220h).
std::vector<CardWrite> CardWrites(const std::vector<vpc::TraceRecord>& records, uint16_t base = 0x220);
// Times at which interrupts on a vector were entered.
std::vector<vpc::Nanos> InterruptTimes(const std::vector<vpc::TraceRecord>& records, uint8_t vector);

class EngineTest : public ::testing::Test, public testing_support::PlayerRig {
 protected:
  void TearDown() override { Clear(); }
  // Lets the machine run for a while, interrupts enabled.
  void Run(vpc::Nanos duration) { machine->Spend(duration); }
};

}  // namespace enginetest
