// Songs whose samples do not fit the card as the file holds them: every
// instrument still sounds, reduced to 8-bit or to half its rate on the first
// card, as it is on the later one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "machine/machine.h"
#include "player/device/card.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"
#include "tools/xm/xm_writer.h"

namespace {

constexpr int kCycle = 64;  // samples of one cycle of each tone
// One 16-bit sample longer than a 256 KiB bank and five 8-bit ones: more
// than 1 MiB in all. On the later card the fifth 8-bit one lies past the
// first MiB (its voice is given the upper address).
constexpr uint32_t kLongFrames = 160000;
constexpr uint32_t kFillerFrames = 230000;
constexpr int kFillers = 5;
constexpr int kRowsAfterLong = 9;

xm::Sample Tone(uint32_t frames, bool sixteen) {
  xm::Sample s;
  s.sixteenBit = sixteen;
  s.data.resize(frames);
  const double amplitude = sixteen ? 20000 : 100;
  for (uint32_t i = 0; i < frames; ++i)
    s.data[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::acos(-1.0) * i / kCycle)));
  return s;
}

// Row k plays filler k, row kFillers the long 16-bit sample, each at C-6
// (four times 8363 Hz); the rows after it leave the long one to play on.
xm::Module OversizedSong() {
  xm::Module m;
  m.name = "oversized";
  m.channels = 1;
  m.orders = {0};
  m.speed = 31;  // 0.62 s a row at tempo 125
  m.tempo = 125;
  xm::Pattern p;
  p.rows = kFillers + 1 + kRowsAfterLong;
  p.cells.resize(static_cast<size_t>(p.rows));
  for (int k = 0; k <= kFillers; ++k)
    p.cells[static_cast<size_t>(k)].push_back(xm::Cell{0, xm::Note(6, 0), static_cast<uint8_t>(k + 1)});
  m.patterns.push_back(p);
  for (int k = 0; k < kFillers; ++k) {
    xm::Instrument ins;
    ins.name = "filler";
    ins.samples.push_back(Tone(kFillerFrames, false));
    m.instruments.push_back(ins);
  }
  xm::Instrument ins;
  ins.name = "long";
  ins.samples.push_back(Tone(kLongFrames, true));
  m.instruments.push_back(ins);
  return m;
}

struct Mode {
  const char* name;
  uint8_t exact;
  vpc::CardModel card;
};

void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

class Fitting : public ::testing::TestWithParam<Mode> {
 protected:
  void TearDown() override {
    if (machine) {
      machine->MakeCurrent();
      StopPlayback();
      FreeModule();
    }
    ResetPlayer();
    machine.reset();
  }

  uint8_t Load(const xm::Module& module) {
    vpc::MachineConfig config;
    config.gusBases = {0x220};
    config.gusModel = GetParam().card;
    config.lowPass = false;
    config.builtinFiles["TEST.XM"] = xm::Write(module);
    machine = std::make_unique<vpc::Machine>(config);
    machine->MakeCurrent();
    ResetPlayer();
    SetExactMode(GetParam().exact);
    SetCardModel(GetParam().card == vpc::CardModel::Later ? 1 : 0);
    SetCardBase(0x220);
    SetCardIrq(7);
    SetCardDma(1);
    static const uint8_t kName[] = "\x07TEST.XM";
    return LoadModule(kName, 0, 1);
  }

  std::unique_ptr<vpc::Machine> machine;
};

double Rms(const std::vector<int16_t>& left, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to && i < left.size(); ++i) sum += static_cast<double>(left[i]) * left[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0;
}

int Crossings(const std::vector<int16_t>& left, size_t from, size_t to) {
  int n = 0;
  for (size_t i = from + 1; i < to && i < left.size(); ++i) n += (left[i - 1] < 0) != (left[i] < 0) ? 1 : 0;
  return n;
}

// Each card holds every sample; the first card only with the long one as
// 8-bit and some at half their rate, the later one as the file holds them.
// Every note sounds, at its pitch, the long one to its end.
TEST_P(Fitting, EveryNoteSoundsWhenTheSamplesExceedTheCard) {
  ASSERT_EQ(Load(OversizedSong()), kLoadOk);
  const bool later = GetParam().card == vpc::CardModel::Later;
  EXPECT_EQ(GetCardMemorySize(), later ? 0x1000000u : 0x100000u);
  EXPECT_GT(GetCardMemoryNeeded(), 0x100000u);
  EXPECT_LE(GetCardMemoryUsed(), GetCardMemorySize());
  int halved = 0;
  for (uint16_t i = 0; i <= kFillers; ++i) {
    const uint32_t reduction = GetSampleReduction(i, 0);
    EXPECT_GT(GetSampleEnd(i, 0), 0u) << i;
    if (later) {
      EXPECT_EQ(reduction, 0u) << i;
    }
    halved += (reduction & 0x0F) != 0 ? 1 : 0;
  }
  if (!later) {
    EXPECT_NE(GetSampleReduction(kFillers, 0) & 0x80, 0u) << "the long 16-bit sample is stored as 8-bit";
    EXPECT_EQ(GetSample16Bit(kFillers, 0), 0);
    EXPECT_GT(halved, 0);
  } else {
    EXPECT_EQ(GetSample16Bit(kFillers, 0), 1);
    EXPECT_EQ(GetSampleEnd(kFillers, 0), 2 * kLongFrames);
    const auto* fifth = reinterpret_cast<const SampleHeader*>(FarToHost(GetSampleHeader(kFillers - 1, 0)));
    EXPECT_EQ(+fifth->cardAddress, 0x100000u);
  }

  std::vector<int16_t> left;
  machine->gus()->SetAudioSink([&](const int16_t* stereo, size_t frames) {
    for (size_t i = 0; i < frames; ++i) left.push_back(stereo[2 * i]);
  });
  StartPlayback(0x30, 0x24, 1);
  // Where each note starts in the output.
  std::vector<size_t> noteStart;
  uint16_t lastInstrument = 0xFFFF;
  const vpc::Nanos step = 1'000'000;
  for (vpc::Nanos t = 0; t < 10'000'000'000; t += step) {
    machine->Spend(step);
    const uint16_t instrument = GetChannelInstrument(0);
    if (instrument != lastInstrument && instrument <= kFillers && noteStart.size() <= kFillers) {
      machine->gus()->FlushAudio();
      noteStart.push_back(left.size());
      lastInstrument = instrument;
    }
  }
  machine->gus()->FlushAudio();
  machine->gus()->SetAudioSink(nullptr);
  ASSERT_EQ(noteStart.size(), static_cast<size_t>(kFillers + 1));
  const size_t rate = vpc::Gus::kOutputRate;
  for (int k = 0; k < kFillers; ++k) {
    const size_t from = noteStart[static_cast<size_t>(k)] + rate / 10;
    EXPECT_GT(Rms(left, from, from + rate / 4), 500.0) << "filler " << k;
    // At the same pitch, whatever its rate on the card.
    const size_t firstFrom = noteStart[0] + rate / 10;
    EXPECT_NEAR(Crossings(left, from, from + rate / 4), Crossings(left, firstFrom, firstFrom + rate / 4), 4) << k;
  }
  // The long one plays 160000 samples at 33452 Hz, 4.78 s; cut at a bank it
  // would stop after 131071 of them, at 3.92 s.
  const size_t longFrom = noteStart[kFillers];
  EXPECT_GT(Rms(left, longFrom + rate / 10, longFrom + rate / 2), 500.0);
  EXPECT_GT(Rms(left, longFrom + rate * 410 / 100, longFrom + rate * 460 / 100), 500.0) << "sounds to its end";
  EXPECT_LT(Rms(left, longFrom + rate * 500 / 100, longFrom + rate * 530 / 100), 50.0) << "and ends there";
}

INSTANTIATE_TEST_SUITE_P(Modes, Fitting,
                         ::testing::Values(Mode{"Default", 1, vpc::CardModel::Later},
                                           Mode{"AsBuilt", 0, vpc::CardModel::First}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return info.param.name; });

}  // namespace
