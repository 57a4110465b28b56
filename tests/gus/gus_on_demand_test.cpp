// The card synthesises on demand: without a listener its voices move without
// being mixed. A program that reads what the voices do (positions, volumes,
// stop and turn bits, the interrupt source, the status, its interrupts) sees
// the same values at the same times whether or not anyone listens.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "machine/gus_registers.h"
#include "tests/gus/gus_rig.h"

namespace {

using namespace vpc::gf1;
using gus_test::kBase;
using gus_test::Rig;

// Everything the program saw, in order: what it read, when, and when its
// interrupts came.
struct Seen {
  std::vector<std::string> events;
  void Add(vpc::Nanos t, const char* what, uint32_t value) {
    events.push_back(std::to_string(t) + " " + what + " " + std::to_string(value));
  }
};

struct Program {
  Rig& r;
  Seen seen;
  int line = 5;  // interrupt latch code 2

  static void Handler(void* context) {
    auto* p = static_cast<Program*>(context);
    vpc::Machine& m = p->r.m;
    p->seen.Add(m.Now(), "irq status", m.In8(kBase + kPortIrqStatus));
    // Every voice that has something pending, one read each.
    for (int i = 0; i < 33; ++i) {
      m.Out8(kBase + kPortRegisterSelect, kRegVoiceIrqSource | kRegReadOffset);
      const uint8_t source = m.In8(kBase + kPortDataHigh);
      p->seen.Add(m.Now(), "irq source", source);
      if ((source & kIrqSourceNone) == kIrqSourceNone) break;
    }
    m.Out8(0x20, 0x20);
  }

  void Install() {
    vpc::Machine& m = r.m;
    r.Start(20);  // voices held between output frames as well
    m.Out8(kBase + kPortRegisterControl, 0);
    m.Out8(kBase + kPortMixControl, kMixLatchesOn | kMixSelectIrqLatch);
    m.Out8(kBase + kPortLatch, 2);
    m.Out8(kBase + kPortMixControl, kMixLatchesOn | kMixLineInOff);
    r.Write8(kRegReset, kResetMask);
    m.SetVectorEntry(vpc::Pic::VectorOf(line), InterruptVector{&Program::Handler, this});
    m.Out8(0x21, static_cast<uint8_t>(m.In8(0x21) & ~(1u << line)));
    for (uint32_t i = 0; i < 0x4000; ++i) r.gus.Dram()[i] = static_cast<uint8_t>(i * 13);
  }

  // A long run of random register writes, waits and reads, the same for
  // every seed's run.
  void Run(uint32_t seed, int steps) {
    std::mt19937 random(seed);
    auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    vpc::Machine& m = r.m;
    const uint8_t modes[] = {0,
                             kCtlLoop,
                             kCtlLoop | kCtlBidirectional,
                             kCtlLoop | kCtlDownward,
                             kCtlLoop | kCtlBidirectional | kCtlDownward,
                             kCtlDownward};
    const uint8_t rampModes[] = {0, kCtlDownward, kCtlLoop, kCtlLoop | kCtlBidirectional, kCtlHalted};
    for (int step = 0; step < steps; ++step) {
      const uint8_t v = static_cast<uint8_t>(pick(22));  // some beyond the 20 active
      m.Out8(kBase + kPortVoiceSelect, v);
      switch (pick(8)) {
        case 0: {  // a fresh note: loop, position, pitch, mode
          uint32_t start = pick(0x3000), len = pick(4) == 0 ? pick(4) : 2 + pick(0x400);
          uint16_t frequency = static_cast<uint16_t>(pick(4) == 0 ? pick(0x10000) : pick(0x1000));
          // Now and then whole samples a step and a loop of whole steps, so
          // that steps land exactly on the boundaries.
          const bool exact = pick(3) == 0;
          if (exact) {
            const uint32_t samples = 1 + pick(3);
            frequency = static_cast<uint16_t>(samples << (kFractionBits + kFrequencyShift));
            len = samples * (1 + pick(40));
          }
          auto fraction = [&] { return static_cast<uint16_t>(exact ? 0 : pick(512)); };
          r.Write8(kRegVoiceControl, kCtlHalted);
          r.Address(kRegLoopStartHigh, start, fraction());
          r.Address(kRegLoopEndHigh, start + len, fraction());
          r.Address(kRegPositionHigh, start + (exact ? 0 : pick(len + 8)), fraction());
          r.Write16(kRegFrequency, frequency);
          r.Write16(kRegVolume, static_cast<uint16_t>(pick(0x1000) << kVolumeShift));
          r.Write8(kRegPan, static_cast<uint8_t>(pick(16)));
          r.Write8(kRegVoiceControl, static_cast<uint8_t>(modes[pick(6)] | (pick(3) == 0 ? kCtlIrqEnable : 0) |
                                                          (pick(5) == 0 ? kCtlSixteen : 0)));
          break;
        }
        case 1: {  // a ramp
          r.Write8(kRegRampRate, static_cast<uint8_t>(pick(256)));
          uint8_t a = static_cast<uint8_t>(pick(256)), b = static_cast<uint8_t>(pick(256));
          r.Write8(kRegRampStart, std::min(a, b));
          r.Write8(kRegRampEnd, std::max(a, b));
          r.Write8(kRegRampControl, static_cast<uint8_t>(rampModes[pick(5)] | (pick(3) == 0 ? kCtlIrqEnable : 0)));
          break;
        }
        case 2:  // the position moved under a playing voice
          r.Address(kRegPositionHigh, pick(0x3000), static_cast<uint16_t>(pick(512)));
          break;
        case 3: r.Write16(kRegFrequency, static_cast<uint16_t>(pick(0x2000))); break;
        case 4: {  // what the program reads back
          const uint8_t regs[] = {kRegVoiceControl, kRegRampControl, kRegVolume, kRegPositionHigh, kRegPositionLow};
          const uint8_t reg = regs[pick(5)];
          uint32_t value = IsWordRegister(reg) ? r.Read16(static_cast<uint8_t>(reg | kRegReadOffset))
                                               : r.Read8(static_cast<uint8_t>(reg | kRegReadOffset));
          seen.Add(m.Now(), "voice register",
                   (static_cast<uint32_t>(v) << 24) | (static_cast<uint32_t>(reg) << 16) | value);
          break;
        }
        case 5: seen.Add(m.Now(), "status", m.In8(kBase + kPortIrqStatus)); break;
        case 6:  // the interrupt bits off again, for a while
          r.Write8(kRegVoiceControl, static_cast<uint8_t>(r.Read8(kRegVoiceControl | kRegReadOffset) & ~kCtlIrqEnable));
          break;
        default: break;
      }
      m.Spend(static_cast<vpc::Nanos>(pick(4) == 0 ? pick(40'000'000) : pick(400'000)));
    }
    r.gus.FlushAudio();
    for (int n = 0; n < vpc::Gus::kVoices; ++n) {
      const vpc::Gus::Voice& voice = r.gus.VoiceState(n);
      seen.Add(m.Now(), "final", static_cast<uint32_t>(n) << 24 | voice.control);
      seen.Add(m.Now(), "final position", voice.position);
      seen.Add(m.Now(), "final volume", voice.volume | static_cast<uint32_t>(voice.rampControl) << 16);
      seen.Add(m.Now(), "final ramp count",
               voice.rampCounter | (voice.wavePending ? 1u << 16 : 0) | (voice.rampPending ? 1u << 17 : 0));
    }
  }
};

Seen RunProgram(bool listening, uint32_t seed) {
  Rig r;
  if (!listening) r.gus.SetAudioSink(nullptr);
  Program p{r, {}};
  p.Install();
  p.Run(seed, 1500);
  return p.seen;
}

TEST(GusOnDemand, AProgramSeesTheSameVoicesWhetherOrNotAnyoneListens) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    Seen heard = RunProgram(true, seed);
    Seen unheard = RunProgram(false, seed);
    int interrupts = 0;
    for (const std::string& e : heard.events) interrupts += e.find("irq status") != std::string::npos;
    EXPECT_GT(interrupts, 20) << "the voices' interrupts should come";
    ASSERT_EQ(heard.events.size(), unheard.events.size());
    for (size_t i = 0; i < heard.events.size(); ++i) ASSERT_EQ(heard.events[i], unheard.events[i]) << "event " << i;
  }
}

TEST(GusOnDemand, AListenerAttachedLaterHearsWhatAListenerAllAlongHears) {
  // A looped voice playing for a second unheard, then heard: after the
  // output stage has settled, the sound is the one heard all along.
  std::vector<int16_t> sound[2];
  for (int late = 0; late < 2; ++late) {
    Rig r;
    if (late) r.gus.SetAudioSink(nullptr);
    r.Start();
    for (uint32_t i = 0; i < 0x400; ++i) r.gus.Dram()[0x1000 + i] = static_cast<uint8_t>(i * 7);
    r.PlayLoop(0, 0x1000, 0x1333, 0x0A37, 0xE00, 3);
    r.Write8(kRegRampRate, 0x41);
    r.Write8(kRegRampStart, 0x40);
    r.Write8(kRegRampEnd, 0xF0);
    r.Write8(kRegRampControl, kCtlLoop | kCtlBidirectional);
    r.m.Spend(1'000'000'000);
    r.gus.SetAudioSink([&](const int16_t* s, size_t n) { sound[late].insert(sound[late].end(), s, s + 2 * n); });
    const size_t before = sound[late].size();
    r.m.Spend(200'000'000);
    r.gus.FlushAudio();
    sound[late].erase(sound[late].begin(), sound[late].begin() + static_cast<std::ptrdiff_t>(before));
  }
  ASSERT_EQ(sound[0].size(), sound[1].size());
  ASSERT_GT(sound[0].size(), 8000u);
  EXPECT_EQ(sound[0], sound[1]);  // without the low-pass nothing remembers the unheard stretch
}

}  // namespace
